// A fault of a call through a pointer to nothing executable (null, a data
// page), seen from its caller.
//
// Such a call faults when the target's first instruction is fetched, at an
// address in no function with unwind information, so the unwinder can go
// neither up from it (a crash report's stack would end there) nor through
// it (no exception could leave it). The call has pushed its return address:
// the interrupted state is moved back into the caller, as if the call
// instruction itself had faulted, and put back afterwards.
//
//   const std::optional<MovedFault> moved = MoveFaultIntoCaller(signal, info, context.uc_mcontext);
//   ... walk the stack, or throw from the handler ...
//   if (moved) PutFaultBack(*moved, context.uc_mcontext);
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <optional>

namespace qel::Platform::Linux {

/// What MoveFaultIntoCaller changed: the interrupted instruction and stack
/// pointers as they were, and the return address it found.
struct MovedFault {
  greg_t instruction;
  greg_t stackPointer;
  std::uintptr_t returnAddress;
};

/// For a SIGSEGV or SIGBUS at the interrupted instruction itself, where no
/// unwind information covers that instruction but some covers the call
/// before the return address at the stack pointer: pops the return address
/// and sets the instruction pointer one byte before it, inside the call (the
/// unwinder takes the instruction pointer of a signal's frame as the
/// faulting instruction itself, not as a return address). Returns what it
/// changed, or nothing, changing nothing, unless all of that holds.
/// Async-signal-safe.
[[nodiscard]] std::optional<MovedFault> MoveFaultIntoCaller(int signal, const siginfo_t& info,
                                                            mcontext_t& machine) noexcept;

/// Undoes MoveFaultIntoCaller, so that the fault takes its course from
/// where it was.
void PutFaultBack(const MovedFault& moved, mcontext_t& machine) noexcept;

}  // namespace qel::Platform::Linux
