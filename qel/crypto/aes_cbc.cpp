#include "qel/crypto/aes_cbc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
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
  const std::size_t wholeBlocks = data.size() / kBlockSize;
  const std::size_t tail = data.size() % kBlockSize;
  Vector<std::uint8_t> result(kBlockSize * (wholeBlocks + 1));
  // The data's whole blocks go straight from the caller's buffer; the last
  // block, the tail and its padding, is assembled aside.
  std::uint8_t last[kBlockSize];
  if (tail != 0) std::memcpy(last, data.data() + kBlockSize * wholeBlocks, tail);
  std::memset(last + tail, static_cast<int>(kBlockSize - tail), kBlockSize - tail);
  AesKeySchedule schedule(key);
  const Detail::AesEngine& engine = Detail::CurrentAesEngine();
  engine.encryptCbc(schedule.Encryption(), iv.data(), data.data(), result.data(), wholeBlocks);
  const std::uint8_t* chain = wholeBlocks == 0 ? iv.data() : result.data() + kBlockSize * (wholeBlocks - 1);
  engine.encryptCbc(schedule.Encryption(), chain, last, result.data() + kBlockSize * wholeBlocks, 1);
  Detail::SecureWipe(last);
  return result;
}

Vector<std::uint8_t> DecryptCBC(const Collection::Span<const std::uint8_t>& data, const Vector<std::uint8_t>& key,
                                const std::array<std::uint8_t, 16>& iv) {
  if (!AesKeySchedule::IsValidKeySize(key.size()) || data.empty() || data.size() % kBlockSize != 0 ||
      data.size() > kMaxLength) {
    return {};
  }
  // The vector zeroes what it grows by. Growing it one cache-sized piece at
  // a time and decrypting that piece at once keeps the zeroing in the cache,
  // instead of a separate pass over a large buffer in memory.
  constexpr std::size_t kPieceSize = 16 * 1024;
  Vector<std::uint8_t> result;
  result.reserve(data.size());
  {
    AesKeySchedule schedule(key);
    const Detail::AesRoundKeys& keys = schedule.Decryption();
    const Detail::AesEngine& engine = Detail::CurrentAesEngine();
    for (std::size_t offset = 0; offset < data.size(); offset += kPieceSize) {
      const std::size_t size = std::min(kPieceSize, data.size() - offset);
      result.resize(offset + size);
      const std::uint8_t* chain = offset == 0 ? iv.data() : data.data() + offset - kBlockSize;
      engine.decryptCbc(keys, chain, data.data() + offset, result.data() + offset, size / kBlockSize);
    }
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
