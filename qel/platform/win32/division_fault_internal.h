// The divisor of a faulting division on Windows. Windows itself tells a zero
// divisor (EXCEPTION_INT_DIVIDE_BY_ZERO) from a quotient too large for its
// register (EXCEPTION_INT_OVERFLOW); Wine raises the first for both, so the
// layer reads the divisor to tell them apart (see
// qel/platform/division_fault_internal.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace qel::Platform::Win32 {

/// The divisor of the DIV or IDIV instruction at the instruction pointer of
/// `context` (the registers of a thread that faulted there, read on that
/// thread: in its exception handler), zero-extended from the operand's
/// width. Empty when the instruction there is no such division, or its bytes
/// or its memory operand cannot be read. Allocates nothing and takes no lock.
[[nodiscard]] std::optional<std::uint64_t> FaultingDivisor(const CONTEXT& context) noexcept;

/// `code` as the system should have raised it for the fault `context` was
/// saved at: EXCEPTION_INT_OVERFLOW for an EXCEPTION_INT_DIVIDE_BY_ZERO whose
/// divisor is not zero, every other code unchanged.
[[nodiscard]] DWORD CorrectedDivisionCode(DWORD code, const CONTEXT& context) noexcept;

}  // namespace qel::Platform::Win32
