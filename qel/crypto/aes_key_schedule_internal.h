// The AES key expansion: the round keys for encryption, and those of the
// equivalent inverse cipher for decryption, which both block-cipher engines
// share.
//
//   AesKeySchedule schedule(key);            // key: 16, 24 or 32 bytes
//   engine.encryptCbc(schedule.Encryption(), iv, plain, cipher, blockCount);
//
// Round keys are stored as bytes in the standard order, 16 per round, so the
// portable engine reads them as little-endian columns and the hardware
// engine as XMM words. The schedule is wiped when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/memory/span.h"

namespace qel::detail {

inline constexpr int kAesMaxRounds = 14;

struct alignas(16) AesRoundKeys {
  std::uint8_t bytes[kAesMaxRounds + 1][16];
  int rounds;  // 10, 12 or 14
};

class AesKeySchedule {
 public:
  /// Expands `key`. Throws std::invalid_argument("Invalid key size") unless
  /// it holds 16, 24 or 32 bytes; callers check the length first.
  explicit AesKeySchedule(Collection::Span<const std::uint8_t> key);
  AesKeySchedule(const AesKeySchedule&) = delete;
  AesKeySchedule& operator=(const AesKeySchedule&) = delete;
  ~AesKeySchedule();

  [[nodiscard]] static constexpr bool IsValidKeySize(std::size_t size) noexcept {
    return size == 16 || size == 24 || size == 32;
  }

  [[nodiscard]] const AesRoundKeys& Encryption() const noexcept { return m_encryption; }
  /// The round keys of the equivalent inverse cipher (FIPS-197 5.3.5): the
  /// encryption keys in reverse order, the inner ones through InvMixColumns.
  /// Computed on the first call.
  [[nodiscard]] const AesRoundKeys& Decryption() noexcept;

 private:
  AesRoundKeys m_encryption;
  AesRoundKeys m_decryption;
  bool m_hasDecryption = false;
};

}  // namespace qel::detail
