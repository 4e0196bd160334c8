#include "qel/crypto/aes_cbc.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "qel/crypto/aes_cbc_stream.h"
#include "qel/crypto/secure_wipe_internal.h"

namespace qel::Crypto {

namespace {

constexpr std::size_t kBlockSize = 16;
// Lengths are 32-bit quantities in the formats this protects; a longer
// buffer is refused rather than wrapped around.
constexpr std::size_t kMaxLength = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1 - kBlockSize;

}  // namespace

// Both are the stream classes run once over the whole buffer: one piece.

Vector<std::uint8_t> EncryptCBC(const Collection::Span<const std::uint8_t>& data, const Vector<std::uint8_t>& key,
                                const std::array<std::uint8_t, 16>& iv) {
  if (data.size() >= kMaxLength) return {};
  CBCEncryptor encryptor(key, iv);
  if (!encryptor.IsValid()) return {};
  Vector<std::uint8_t> result;
  result.reserve(kBlockSize * (data.size() / kBlockSize + 1));
  (void)encryptor.Update(data, result);
  (void)encryptor.Finish(result);
  return result;
}

Vector<std::uint8_t> DecryptCBC(const Collection::Span<const std::uint8_t>& data, const Vector<std::uint8_t>& key,
                                const std::array<std::uint8_t, 16>& iv) {
  if (data.size() > kMaxLength) return {};
  CBCDecryptor decryptor(key, iv);
  if (!decryptor.IsValid()) return {};
  Vector<std::uint8_t> result;
  result.reserve(data.size());
  (void)decryptor.Update(data, result);
  if (!decryptor.Finish(result)) {
    // No part of a refused plaintext leaves.
    Detail::SecureWipe(result.data(), result.size());
    return {};
  }
  return result;
}

Vector<std::uint8_t> GetKeyFromString(const String& text) {
  if (text.size() != 17 && text.size() != 25 && text.size() != 33) return {};
  return Vector<std::uint8_t>(text.begin(), text.end() - 1);
}

}  // namespace qel::Crypto
