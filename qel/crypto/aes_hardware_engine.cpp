// The hardware engine: the AES round instructions. This file alone is built
// with -maes -msse4.1; nothing here runs unless the processor reported them.
//
// Encryption in CBC mode is one chain, each block waiting for the one before,
// so its speed is the latency of the rounds. Decryption has no such chain:
// eight blocks go through the rounds side by side, which keeps the AES unit
// busy while each instruction's latency passes.
#include <immintrin.h>

#include "qel/crypto/aes_engine_internal.h"

namespace qel::detail {

namespace {

template <int Rounds>
struct RoundKeys {
  __m128i k[Rounds + 1];

  explicit RoundKeys(const AesRoundKeys& keys) noexcept {
    for (int i = 0; i <= Rounds; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(keys.bytes[i]));
  }
  RoundKeys(const RoundKeys&) = delete;
  RoundKeys& operator=(const RoundKeys&) = delete;
  // Copies of the round keys spilled to the stack go with the frame; wipe them.
  ~RoundKeys() {
    for (__m128i& key : k) {
      volatile __m128i* wiped = &key;
      *wiped = _mm_setzero_si128();
    }
  }
};

inline __m128i Load(const std::uint8_t* bytes) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}
inline void Store(__m128i block, std::uint8_t* bytes) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), block);
}

template <int Rounds>
void EncryptCbcRounds(const AesRoundKeys& keys, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blockCount) noexcept {
  const RoundKeys<Rounds> key(keys);
  __m128i chain = Load(iv);
  for (std::size_t i = 0; i < blockCount; ++i, in += 16, out += 16) {
    // The plaintext meets the first round key before the chain arrives.
    chain = _mm_xor_si128(chain, _mm_xor_si128(Load(in), key.k[0]));
    for (int round = 1; round < Rounds; ++round) chain = _mm_aesenc_si128(chain, key.k[round]);
    chain = _mm_aesenclast_si128(chain, key.k[Rounds]);
    Store(chain, out);
  }
}

template <int Rounds>
void DecryptCbcRounds(const AesRoundKeys& keys, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blockCount) noexcept {
  constexpr int kWidth = 8;
  const RoundKeys<Rounds> key(keys);
  const std::uint8_t* previous = iv;
  for (; blockCount >= kWidth; blockCount -= kWidth, in += 16 * kWidth, out += 16 * kWidth) {
    __m128i state[kWidth];
    for (int b = 0; b < kWidth; ++b) state[b] = _mm_xor_si128(Load(in + 16 * b), key.k[0]);
    for (int round = 1; round < Rounds; ++round) {
      for (int b = 0; b < kWidth; ++b) state[b] = _mm_aesdec_si128(state[b], key.k[round]);
    }
    // The last round's key and the previous ciphertext block, read again
    // from the input rather than held in registers, are combined first, so
    // the chaining costs no extra step after the rounds.
    Store(_mm_aesdeclast_si128(state[0], _mm_xor_si128(key.k[Rounds], Load(previous))), out);
    for (int b = 1; b < kWidth; ++b) {
      Store(_mm_aesdeclast_si128(state[b], _mm_xor_si128(key.k[Rounds], Load(in + 16 * (b - 1)))), out + 16 * b);
    }
    previous = in + 16 * (kWidth - 1);
  }
  for (; blockCount != 0; --blockCount, previous = in, in += 16, out += 16) {
    __m128i state = _mm_xor_si128(Load(in), key.k[0]);
    for (int round = 1; round < Rounds; ++round) state = _mm_aesdec_si128(state, key.k[round]);
    Store(_mm_aesdeclast_si128(state, _mm_xor_si128(key.k[Rounds], Load(previous))), out);
  }
}

// The round count picks the unrolled loop whose round keys stay in registers.
template <bool Decrypt>
void Cbc(const AesRoundKeys& keys, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
         std::size_t blockCount) noexcept {
  constexpr auto run = []<int Rounds>(const AesRoundKeys& k, const std::uint8_t* v, const std::uint8_t* i,
                                      std::uint8_t* o, std::size_t n) {
    if constexpr (Decrypt) {
      DecryptCbcRounds<Rounds>(k, v, i, o, n);
    } else {
      EncryptCbcRounds<Rounds>(k, v, i, o, n);
    }
  };
  switch (keys.rounds) {
    case 10: return run.template operator()<10>(keys, iv, in, out, blockCount);
    case 12: return run.template operator()<12>(keys, iv, in, out, blockCount);
    default: return run.template operator()<14>(keys, iv, in, out, blockCount);
  }
}

constexpr AesEngine kHardwareEngine{Cbc<false>, Cbc<true>};

}  // namespace

const AesEngine& HardwareAesEngine() noexcept { return kHardwareEngine; }

}  // namespace qel::detail
