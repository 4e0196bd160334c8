// The divisor of a faulting division on Linux, which reports a zero divisor
// and a quotient too large for its register alike, as FPE_INTDIV (see
// qel/platform/division_fault_internal.h).
#pragma once

#include <sys/ucontext.h>

#include <cstdint>
#include <optional>

namespace qel::Platform::Linux {

/// The divisor of the DIV or IDIV instruction at the instruction pointer of
/// `machine` (the registers of a thread that faulted there, on the calling
/// thread: the handler's own), zero-extended from the operand's width.
/// Empty when the instruction there is no such division, or its bytes or its
/// memory operand cannot be read. Async-signal-safe.
[[nodiscard]] std::optional<std::uint64_t> FaultingDivisor(const mcontext_t& machine) noexcept;

}  // namespace qel::Platform::Linux
