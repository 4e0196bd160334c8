#include "qel/crypto/aes_cbc.h"

#include <cstddef>
#include <limits>

#include "qel/crypto/aes_engine_internal.h"
#include "qel/crypto/aes_key_schedule_internal.h"
#include "qel/crypto/secure_wipe_internal.h"

namespace qel::Crypto {

namespace {

using Detail::AesKeySchedule;

constexpr std::size_t kBlockSize = 16;
// Lengths are 32-bit quantities in the formats this protects; a longer
// buffer is refused rather than wrapped around.
constexpr std::size_t kMaxLength = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1 - kBlockSize;

}  // namespace

Vector<std::uint8_t> EncryptCBC(const Collection::Span<const std::uint8_t>& data, const Vector<std::uint8_t>& key,
                                const std::array<std::uint8_t, 16>& iv) {
  if (!AesKeySchedule::IsValidKeySize(key.size()) || data.size() >= kMaxLength) return {};
  const std::size_t padding = kBlockSize - data.size() % kBlockSize;
  const std::size_t length = data.size() + padding;
  Vector<std::uint8_t> result;
  result.reserve(length);
  result.assign(data.begin(), data.end());
  result.resize(length, static_cast<std::uint8_t>(padding));
  AesKeySchedule schedule(key);
  Detail::CurrentAesEngine().encryptCbc(schedule.Encryption(), iv.data(), result.data(), length / kBlockSize);
  return result;
}

Vector<std::uint8_t> DecryptCBC(const Collection::Span<const std::uint8_t>& data, const Vector<std::uint8_t>& key,
                                const std::array<std::uint8_t, 16>& iv) {
  if (!AesKeySchedule::IsValidKeySize(key.size()) || data.empty() || data.size() % kBlockSize != 0 ||
      data.size() > kMaxLength) {
    return {};
  }
  Vector<std::uint8_t> result(data.begin(), data.end());
  {
    AesKeySchedule schedule(key);
    Detail::CurrentAesEngine().decryptCbc(schedule.Decryption(), iv.data(), result.data(),
                                          result.size() / kBlockSize);
  }
  // The padding is checked over the whole last block, whatever its length
  // byte says, so the time taken does not tell how far the check got.
  const std::uint8_t* last = result.data() + result.size() - kBlockSize;
  const unsigned padding = last[kBlockSize - 1];
  unsigned mismatch = padding > kBlockSize ? 1U : 0U;
  for (unsigned i = 0; i < kBlockSize; ++i) {
    const unsigned inPadding = (kBlockSize - 1 - i) < padding ? 1U : 0U;
    mismatch |= inPadding & (last[i] != padding ? 1U : 0U);
  }
  if (mismatch != 0) {
    Detail::SecureWipe(result.data(), result.size());
    return {};
  }
  // A last byte of 0 passes the check with nothing to remove: the whole
  // plaintext is returned, as data written without padding would expect.
  result.resize(result.size() - padding);
  return result;
}

Vector<std::uint8_t> GetKeyFromString(const String& text) {
  if (text.size() != 17 && text.size() != 25 && text.size() != 33) return {};
  return Vector<std::uint8_t>(text.begin(), text.end() - 1);
}

}  // namespace qel::Crypto
