// What ScopeFPEDisabler shares with the floating-point service.
#pragma once

namespace qel::FPE::detail {

/// Whether ActiveFPE has run.
[[nodiscard]] bool IsActive() noexcept;

/// The default status; fixed once the service is active.
[[nodiscard]] unsigned int DefaultStatus() noexcept;

/// Clears the calling thread's pending flags and sets its masks to `status`.
/// The caller holds the library-wide mutex.
void ApplyToThisThread(unsigned int status) noexcept;

}  // namespace qel::FPE::detail
