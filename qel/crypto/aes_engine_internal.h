// The two block-cipher engines behind the CBC operations, and the choice
// between them. The processor is asked once, at the first use: the hardware
// engine (AES-NI) where it has the instructions, the portable engine
// elsewhere. Both give the same bytes; tests and benchmarks switch engines
// to compare them.
//
//   const AesEngine& engine = CurrentAesEngine();
//   engine.encryptCbc(schedule.Encryption(), iv, plain, cipher, blockCount);
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel/base/export.h"
#include "qel/crypto/aes_key_schedule_internal.h"

namespace qel::detail {

struct AesEngine {
  /// CBC encryption of `blockCount` 16-byte blocks from `in` to `out`,
  /// chained from `iv`. `out` may be `in`, and may not overlap it otherwise.
  void (*encryptCbc)(const AesRoundKeys& keys, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t blockCount) noexcept;
  /// CBC decryption of `blockCount` 16-byte blocks from `in` to `out`, which
  /// do not overlap, chained from `iv`, with the round keys of the
  /// equivalent inverse cipher.
  void (*decryptCbc)(const AesRoundKeys& keys, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t blockCount) noexcept;
};

/// The table-driven engine that runs on every processor.
[[nodiscard]] const AesEngine& PortableAesEngine() noexcept;
/// The engine built on the AES instructions; only for processors that have
/// them (detail::CpuHasAesInstructions).
[[nodiscard]] const AesEngine& HardwareAesEngine() noexcept;

/// The engine the CBC operations use now.
[[nodiscard]] const AesEngine& CurrentAesEngine() noexcept;

enum class AesEngineKind { Portable, Hardware };

/// Makes the CBC operations of the whole process use `kind` from now on.
/// Returns false, changing nothing, when the processor lacks the hardware
/// engine's instructions. Exported for the tests and benchmarks that run
/// both engines; not part of the installed interface.
[[nodiscard]] QEL_API bool UseAesEngine(AesEngineKind kind) noexcept;

/// The kind of engine chosen for this processor when nothing forced one.
[[nodiscard]] QEL_API AesEngineKind PreferredAesEngine() noexcept;

}  // namespace qel::detail
