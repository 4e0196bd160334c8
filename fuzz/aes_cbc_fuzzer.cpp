// AES-CBC on arbitrary input: both block-cipher engines give the same bytes
// when encrypting and when decrypting, encryption undoes itself, and
// decryption of any data either refuses or returns a plaintext that the
// padding rule allows.
//
// The first byte picks the key length (16, 24 or 32, or an unsuitable one),
// then come the key and the 16-byte initialisation vector; the rest is the
// data, decrypted as it is and encrypted as plaintext.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/aes_engine_internal.h"

namespace {

using qel::detail::AesEngineKind;
using Bytes = qel::Vector<std::uint8_t>;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Results {
  Bytes encrypted;
  Bytes decrypted;
  Bytes roundTrip;
};

Results Run(AesEngineKind engine, qel::Collection::Span<const std::uint8_t> data, const Bytes& key,
            const std::array<std::uint8_t, 16>& iv) {
  Check(qel::detail::UseAesEngine(engine));
  Results results;
  results.encrypted = qel::Crypto::EncryptCBC(data, key, iv);
  results.decrypted = qel::Crypto::DecryptCBC(data, key, iv);
  results.roundTrip = qel::Crypto::DecryptCBC(results.encrypted, key, iv);
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::size_t kKeySizes[] = {16, 24, 32, 20};
  const std::size_t keySize = kKeySizes[input[0] % 4];
  if (size < 1 + keySize + 16) return 0;
  const Bytes key(input + 1, input + 1 + keySize);
  std::array<std::uint8_t, 16> iv;
  std::memcpy(iv.data(), input + 1 + keySize, 16);
  const qel::Collection::Span<const std::uint8_t> data(input + 1 + keySize + 16, size - 1 - keySize - 16);

  const Results portable = Run(AesEngineKind::Portable, data, key, iv);
  if (keySize == 20) {
    Check(portable.encrypted.empty() && portable.decrypted.empty());
    return 0;
  }
  Check(portable.encrypted.size() == (data.size() / 16 + 1) * 16);
  Check(portable.roundTrip.size() == data.size() &&
        std::equal(data.begin(), data.end(), portable.roundTrip.begin()));
  if (!portable.decrypted.empty()) Check(data.size() - portable.decrypted.size() <= 16);

  if (qel::detail::UseAesEngine(AesEngineKind::Hardware)) {
    const Results hardware = Run(AesEngineKind::Hardware, data, key, iv);
    Check(hardware.encrypted == portable.encrypted);
    Check(hardware.decrypted == portable.decrypted);
  }
  return 0;
}
