// What ScopeFPEDisabler shares with the floating-point service.
#pragma once

namespace qel::detail {

/// Whether ActiveFPE has run.
[[nodiscard]] bool IsFpeActive() noexcept;

/// The default status; fixed once the service is active.
[[nodiscard]] unsigned int DefaultFpeStatus() noexcept;

/// Clears the calling thread's pending flags and sets its masks to `status`.
/// The caller holds the library-wide mutex.
void ApplyFpeStatusToThisThread(unsigned int status) noexcept;

}  // namespace qel::detail
