#include "qel/crypto/aes_cbc_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "qel/crypto/aes_engine_internal.h"
#include "qel/crypto/aes_key_schedule_internal.h"
#include "qel/crypto/secure_wipe_internal.h"
#include "qel/memory/allocated_object.h"

namespace qel::Crypto {

namespace Detail {

constexpr std::size_t kBlockSize = 16;

// What a stream keeps between calls: the key schedule, the chaining value
// (the last ciphertext block) and the bytes that wait for the next call:
// an unfinished plaintext block when encrypting (0 to 15 bytes), the last
// ciphertext bytes seen when decrypting (1 to 16 once anything came).
struct CBCStreamState : AllocatedObject {
  CBCStreamState(const Vector<std::uint8_t>& key, const std::array<std::uint8_t, 16>& iv) : schedule(key) {
    std::memcpy(chain, iv.data(), kBlockSize);
  }
  CBCStreamState(const CBCStreamState&) = delete;
  CBCStreamState& operator=(const CBCStreamState&) = delete;
  ~CBCStreamState() {
    SecureWipe(chain);
    SecureWipe(waiting);
  }

  AesKeySchedule schedule;  // wipes itself
  std::uint8_t chain[kBlockSize];
  std::uint8_t waiting[kBlockSize] = {};
  std::size_t waitingSize = 0;
};

void CBCStreamStateDeleter::operator()(CBCStreamState* state) const noexcept { delete state; }

namespace {

using StatePointer = std::unique_ptr<CBCStreamState, CBCStreamStateDeleter>;

StatePointer MakeState(const Vector<std::uint8_t>& key, const std::array<std::uint8_t, 16>& iv) {
  if (!AesKeySchedule::IsValidKeySize(key.size())) return nullptr;
  return StatePointer(new CBCStreamState(key, iv));
}

// Grows `output`, whose capacity suffices, by `blockCount` blocks and lets
// `transform(at, first, count)` fill them, `count` blocks from block
// `first` of the run into `at`. The vector zeroes what it grows by: growing
// it one cache-sized piece at a time and filling that piece at once keeps
// the zeroing in the cache instead of a separate pass over a large buffer.
template <class Transform>
void AppendBlocks(Vector<std::uint8_t>& output, std::size_t blockCount, Transform transform) {
  constexpr std::size_t kPieceBlocks = 16 * 1024 / kBlockSize;
  for (std::size_t first = 0; first < blockCount; first += kPieceBlocks) {
    const std::size_t count = std::min(kPieceBlocks, blockCount - first);
    const std::size_t at = output.size();
    output.resize(at + count * kBlockSize);
    transform(output.data() + at, first, count);
  }
}

// Runs the blocks that the waiting bytes and `data` complete through
// `cipher` (the engine's encryptCbc or decryptCbc with its round keys) into
// `output`, keeping back as waiting bytes what `keep` says must wait: the
// tail of an unfinished block, or the last block when decrypting.
// `chainFromOutput` says where the next chaining value comes from: the
// ciphertext written (encryption) or the ciphertext read (decryption).
template <class Cipher>
void RunBlocks(CBCStreamState& state, Collection::Span<const std::uint8_t> data, Vector<std::uint8_t>& output,
               bool holdLastBlock, bool chainFromOutput, Cipher cipher) {
  const std::size_t available = state.waitingSize + data.size();
  // Decryption keeps at least one byte back: the block it belongs to may be
  // the last one, whose padding only Finish can judge.
  const std::size_t blocks = holdLastBlock ? (available == 0 ? 0 : (available - 1) / kBlockSize)
                                           : available / kBlockSize;
  if (blocks == 0) {
    if (!data.empty()) std::memcpy(state.waiting + state.waitingSize, data.data(), data.size());
    state.waitingSize += data.size();
    return;
  }
  // The only step that can fail, exhaustion, comes before any change.
  output.reserve(output.size() + blocks * kBlockSize);
  const std::uint8_t* in = data.data();
  std::size_t directBlocks = blocks;
  if (state.waitingSize != 0) {
    // The waiting bytes and the start of `data` make the first block.
    const std::size_t fill = kBlockSize - state.waitingSize;
    std::memcpy(state.waiting + state.waitingSize, in, fill);
    in += fill;
    --directBlocks;
    AppendBlocks(output, 1, [&](std::uint8_t* at, std::size_t, std::size_t) {
      cipher(state.chain, state.waiting, at, 1);
      std::memcpy(state.chain, chainFromOutput ? at : state.waiting, kBlockSize);
    });
  }
  AppendBlocks(output, directBlocks, [&](std::uint8_t* at, std::size_t first, std::size_t count) {
    const std::uint8_t* from = in + first * kBlockSize;
    cipher(state.chain, from, at, count);
    std::memcpy(state.chain, (chainFromOutput ? at : from) + (count - 1) * kBlockSize, kBlockSize);
  });
  const std::size_t used = static_cast<std::size_t>(in - data.data()) + directBlocks * kBlockSize;
  state.waitingSize = data.size() - used;
  if (state.waitingSize != 0) std::memcpy(state.waiting, data.data() + used, state.waitingSize);
}

}  // namespace

}  // namespace Detail

using Detail::kBlockSize;

CBCEncryptor::CBCEncryptor(const Vector<std::uint8_t>& key, const std::array<std::uint8_t, 16>& iv)
    : m_state(Detail::MakeState(key, iv)) {}

bool CBCEncryptor::IsValid() const noexcept { return m_state != nullptr; }

bool CBCEncryptor::Update(Collection::Span<const std::uint8_t> data, Vector<std::uint8_t>& output) {
  if (!m_state) return false;
  const Detail::AesEngine& engine = Detail::CurrentAesEngine();
  const Detail::AesRoundKeys& keys = m_state->schedule.Encryption();
  Detail::RunBlocks(*m_state, data, output, /*holdLastBlock=*/false, /*chainFromOutput=*/true,
                    [&](const std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
                      engine.encryptCbc(keys, chain, in, out, count);
                    });
  return true;
}

bool CBCEncryptor::Finish(Vector<std::uint8_t>& output) {
  if (!m_state) return false;
  // PKCS#7: p = 16 - (n mod 16) bytes of value p, a whole block of them
  // when the data filled its last block.
  Detail::CBCStreamState& state = *m_state;
  const std::size_t at = output.size();
  output.resize(at + kBlockSize);
  const std::size_t padding = kBlockSize - state.waitingSize;
  std::memset(state.waiting + state.waitingSize, static_cast<int>(padding), padding);
  Detail::CurrentAesEngine().encryptCbc(state.schedule.Encryption(), state.chain, state.waiting, output.data() + at,
                                        1);
  m_state.reset();
  return true;
}

CBCDecryptor::CBCDecryptor(const Vector<std::uint8_t>& key, const std::array<std::uint8_t, 16>& iv)
    : m_state(Detail::MakeState(key, iv)) {}

bool CBCDecryptor::IsValid() const noexcept { return m_state != nullptr; }

bool CBCDecryptor::Update(Collection::Span<const std::uint8_t> data, Vector<std::uint8_t>& output) {
  if (!m_state) return false;
  const Detail::AesEngine& engine = Detail::CurrentAesEngine();
  const Detail::AesRoundKeys& keys = m_state->schedule.Decryption();
  Detail::RunBlocks(*m_state, data, output, /*holdLastBlock=*/true, /*chainFromOutput=*/false,
                    [&](const std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
                      engine.decryptCbc(keys, chain, in, out, count);
                    });
  return true;
}

bool CBCDecryptor::Finish(Vector<std::uint8_t>& output) {
  if (!m_state) return false;
  output.reserve(output.size() + kBlockSize);
  const Detail::StatePointer state = std::move(m_state);
  // Nothing, or a ciphertext that is not whole blocks: the waiting bytes
  // are a block only when everything came in whole blocks.
  if (state->waitingSize != kBlockSize) return false;
  std::uint8_t last[kBlockSize];
  Detail::CurrentAesEngine().decryptCbc(state->schedule.Decryption(), state->chain, state->waiting, last, 1);
  // The padding is checked over the whole last block, whatever its length
  // byte says, so the time taken does not tell how far the check got.
  const unsigned padding = last[kBlockSize - 1];
  unsigned mismatch = padding > kBlockSize ? 1U : 0U;
  for (unsigned i = 0; i < kBlockSize; ++i) {
    const unsigned inPadding = (kBlockSize - 1 - i) < padding ? 1U : 0U;
    mismatch |= inPadding & (last[i] != padding ? 1U : 0U);
  }
  // A last byte of 0 passes the check with nothing to remove: the whole
  // block is plaintext, as data written without padding would expect.
  if (mismatch == 0) output.insert(output.end(), last, last + kBlockSize - padding);
  Detail::SecureWipe(last);
  return mismatch == 0;
}

}  // namespace qel::Crypto
