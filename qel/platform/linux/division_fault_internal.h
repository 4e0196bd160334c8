// Telling the two integer division faults apart. The processor raises one
// exception (#DE) for a zero divisor and for a quotient too large for its
// register (INT_MIN / -1, or an unsigned 128-by-64 division whose high half
// is not below the divisor), and Linux reports both as FPE_INTDIV; only the
// divisor, read from the faulting instruction's operand, says which it was.
#pragma once

#include <sys/ucontext.h>

#include <cstdint>
#include <optional>

namespace qel::Platform::Linux {

/// The divisor of the DIV or IDIV instruction at the instruction pointer of
/// `machine` (the registers of a thread that faulted there), zero-extended
/// from the operand's width. Empty when the instruction there is no such
/// division, or its bytes or its memory operand cannot be read.
/// Async-signal-safe.
[[nodiscard]] std::optional<std::uint64_t> FaultingDivisor(const mcontext_t& machine) noexcept;

}  // namespace qel::Platform::Linux
