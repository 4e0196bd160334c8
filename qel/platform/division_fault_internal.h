// Telling the two integer division faults apart. The processor raises one
// exception (#DE) for a zero divisor and for a quotient too large for its
// register (INT_MIN / -1, or an unsigned 128-by-64 division whose high half
// is not below the divisor). Linux reports both as FPE_INTDIV, and Wine both
// as EXCEPTION_INT_DIVIDE_BY_ZERO; only the divisor, read from the faulting
// instruction's operand, says which it was. The decoding is the processor's,
// the same on every system: each system's layer hands it the faulting
// thread's saved registers through InterruptedThread.
//
//   const std::optional<std::uint64_t> divisor = FaultingDivisor(thread);
//   code = divisor.value_or(0) != 0 ? kIntegerOverflow : kIntegerDivideByZero;
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qel::Platform {

/// A thread stopped at a fault, as the decoder reads it: the registers the
/// system saved, and its process's memory, read without faulting. Each call
/// must be async-signal-safe: the decoder runs in fault handlers.
class InterruptedThread {
 public:
  /// The segment registers whose base an instruction can add to an address.
  enum class Segment { kFs, kGs };

  /// General register `number` in the order of its encoding: rax, rcx, rdx,
  /// rbx, rsp, rbp, rsi, rdi, then r8 to r15.
  [[nodiscard]] virtual std::uint64_t Register(unsigned int number) const noexcept = 0;
  /// The address of the faulting instruction.
  [[nodiscard]] virtual std::uint64_t InstructionPointer() const noexcept = 0;
  /// The base address of `segment` for the thread; empty when the system
  /// cannot tell it.
  [[nodiscard]] virtual std::optional<std::uint64_t> SegmentBase(Segment segment) const noexcept = 0;
  /// Copies up to `size` bytes from address `from` to `to`, stopping at the
  /// first byte that cannot be read; returns how many were copied.
  [[nodiscard]] virtual std::size_t ReadMemory(void* to, std::uintptr_t from, std::size_t size) const noexcept = 0;

 protected:
  InterruptedThread() = default;
  InterruptedThread(const InterruptedThread&) = default;
  InterruptedThread& operator=(const InterruptedThread&) = default;
  ~InterruptedThread() = default;
};

/// The divisor of the DIV or IDIV instruction at the instruction pointer of
/// `thread`, zero-extended from the operand's width. Empty when the
/// instruction there is no such division, or its bytes, its memory operand
/// or its segment's base cannot be read. Async-signal-safe when `thread` is.
[[nodiscard]] std::optional<std::uint64_t> FaultingDivisor(const InterruptedThread& thread) noexcept;

}  // namespace qel::Platform
