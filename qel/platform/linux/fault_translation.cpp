#include "qel/platform/fault_translation.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

#include "qel/platform/linux/division_fault_internal.h"
#include "qel/platform/linux/own_memory_internal.h"
#include "qel/platform/linux/signal_dispatch_internal.h"

// How a fault becomes an exception here. The handlers run on the faulting
// thread, on its alternate signal stack, and the translator throws straight
// out of the handler. The unwinder walks from the handler through the signal
// return trampoline (whose unwind information marks it as a signal frame, so
// the interrupted instruction itself is looked up) into the frame that
// faulted; that frame can hand the exception on because everything is
// compiled with -fnon-call-exceptions. Leaving the handler this way skips
// sigreturn, which would have restored two things the thread needs, so the
// handler frame puts them back while the exception passes through it:
//  - the signal mask: the fault's signal stays blocked until sigreturn, and a
//    second fault of the same kind would then kill the process;
//  - the floating-point control words: the kernel starts every handler with
//    the power-on state (every exception masked, round to nearest), and
//    without this a thread that trapped once would run on without traps.
// The alternate stack needs no restoring: the kernel decides whether a thread
// is on it from the stack pointer alone.
//
// Everything else goes on to the action that was in place before the
// library's handler (see signal_dispatch_internal.h).

// The unwinder's lookup of the unwind information covering an address; it
// takes no lock (glibc's _dl_find_object), as the unwinder's own use of it
// from the handler requires anyway.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);

namespace qel::Platform {

namespace {

constexpr std::array kFaultSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// A fault this close below the lowest byte of a thread's stack (or in its
// lowest page) is taken for an overflow: frames larger than the guard area
// can land beyond it.
constexpr std::uintptr_t kOverflowReach = 1024 * 1024;

// MXCSR bits 0 to 5: the SSE unit's exception flags.
constexpr std::uint32_t kSseStatusFlags = 0x3Fu;

// What the handler needs on the faulting thread. Trivially constructible and
// in the initial-exec model, so that reading it from a handler never
// allocates thread-local storage.
struct ThreadFaultState {
  FaultTranslator translator;
  std::uintptr_t stackLow;
  std::uintptr_t pageSize;
};

constinit thread_local ThreadFaultState t_fault __attribute__((tls_model("initial-exec"))) = {};

bool IsStackOverflow(const siginfo_t& info) {
  const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
  const std::uintptr_t low = t_fault.stackLow;
  return low != 0 && address < low + t_fault.pageSize && address + kOverflowReach >= low;
}

unsigned int CodeOf(int signal, const siginfo_t& info, const mcontext_t& machine) {
  switch (signal) {
    case SIGSEGV:
      return IsStackOverflow(info) ? FaultCode::kStackOverflow : FaultCode::kAccessViolation;
    case SIGBUS:
      // An object error or an address beyond the end of a mapped file: the
      // page's contents could not be brought in.
      return info.si_code == BUS_ADRALN ? FaultCode::kDatatypeMisalignment : FaultCode::kInPageError;
    case SIGILL:
      return info.si_code == ILL_PRVOPC ? FaultCode::kPrivilegedInstruction : FaultCode::kIllegalInstruction;
    default:
      switch (info.si_code) {
        case FPE_INTDIV: {
          const std::optional<std::uint64_t> divisor = Linux::FaultingDivisor(machine);
          return divisor.value_or(0) != 0 ? FaultCode::kIntegerOverflow : FaultCode::kIntegerDivideByZero;
        }
        case FPE_INTOVF: return FaultCode::kIntegerOverflow;
        case FPE_FLTDIV: return FaultCode::kFloatDivideByZero;
        case FPE_FLTOVF: return FaultCode::kFloatOverflow;
        // The kernel reports a denormal operand as an underflow.
        case FPE_FLTUND: return FaultCode::kFloatUnderflow;
        case FPE_FLTRES: return FaultCode::kFloatInexactResult;
        default: return FaultCode::kFloatInvalidOperation;
      }
  }
}

// Restores, while a translated fault's exception leaves the handler, what
// sigreturn would have restored (see the top of this file).
class ResumeInterruptedThread {
 public:
  explicit ResumeInterruptedThread(const ucontext_t& interrupted)
      : m_interrupted(interrupted), m_uncaughtBefore(std::uncaught_exceptions()) {}
  ResumeInterruptedThread(const ResumeInterruptedThread&) = delete;
  ResumeInterruptedThread& operator=(const ResumeInterruptedThread&) = delete;

  ~ResumeInterruptedThread() {
    // A translator that returned leaves the fault to the previous action,
    // which expects the handler's state.
    if (std::uncaught_exceptions() == m_uncaughtBefore) return;
    if (const auto* floatingPoint = m_interrupted.uc_mcontext.fpregs; floatingPoint != nullptr) {
      // The status flags are left clean. A pending unmasked x87 exception
      // would trap again at the next x87 instruction, and the kernel names a
      // floating-point trap after the unmasked flags that are set, so a
      // stale flag would give the next trap the wrong code.
      const std::uint16_t x87Control = floatingPoint->cwd;
      const std::uint32_t sseControl = floatingPoint->mxcsr & ~kSseStatusFlags;
      asm volatile("fnclex\n\tfldcw %0" : : "m"(x87Control));
      asm volatile("ldmxcsr %0" : : "m"(sseControl));
    }
    pthread_sigmask(SIG_SETMASK, &m_interrupted.uc_sigmask, nullptr);
  }

 private:
  const ucontext_t& m_interrupted;
  const int m_uncaughtBefore;
};

bool HasUnwindInformation(std::uintptr_t address) {
  dwarf_eh_bases bases{};
  return _Unwind_Find_FDE(reinterpret_cast<void*>(address), &bases) != nullptr;
}

// A call through a pointer to nothing executable (null, a data page) faults
// when the target's first instruction is fetched, at an address in no
// function with unwind information, so no exception could leave it. The call
// has pushed its return address: the fault is moved back into the caller, as
// if the call instruction had faulted. The return address is popped and the
// instruction pointer set one byte before it, inside the call, since the
// unwinder takes the instruction pointer of a signal's frame as the faulting
// instruction itself, not as a return address. Returns false, changing
// nothing, unless all of that holds.
bool MoveFaultIntoCaller(int signal, const siginfo_t& info, mcontext_t& machine) {
  if (signal != SIGSEGV && signal != SIGBUS) return false;
  const auto instruction = static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
  if (reinterpret_cast<std::uintptr_t>(info.si_addr) != instruction || HasUnwindInformation(instruction)) return false;
  std::uintptr_t returnAddress = 0;
  const auto stackPointer = static_cast<std::uintptr_t>(machine.gregs[REG_RSP]);
  if (!Linux::ReadOwnMemoryWhole(&returnAddress, stackPointer, sizeof returnAddress)) return false;
  if (returnAddress == 0 || !HasUnwindInformation(returnAddress - 1)) return false;
  machine.gregs[REG_RIP] = static_cast<greg_t>(returnAddress - 1);
  machine.gregs[REG_RSP] = static_cast<greg_t>(stackPointer + sizeof returnAddress);
  return true;
}

// The fault translation's part in the library's signal handler.
void TranslateFault(int signal, siginfo_t& info, ucontext_t& interrupted) {
  if (t_fault.translator == nullptr || !Linux::IsFaultOfThisThread(signal, info)) return;
  const unsigned int code = CodeOf(signal, info, interrupted.uc_mcontext);
  // Until the exception has left this frame, all four fault signals stay
  // blocked: a fault while it is built or while its catch block is sought
  // ends the process by its signal instead of recursing.
  const ResumeInterruptedThread resume(interrupted);
  greg_t* const registers = interrupted.uc_mcontext.gregs;
  const greg_t faultedInstruction = registers[REG_RIP];
  const greg_t faultedStackPointer = registers[REG_RSP];
  const bool moved = MoveFaultIntoCaller(signal, info, interrupted.uc_mcontext);
  t_fault.translator(code, &info);
  // The translator returned: the fault takes its course from where it was.
  if (moved) {
    registers[REG_RIP] = faultedInstruction;
    registers[REG_RSP] = faultedStackPointer;
  }
}

std::uintptr_t LowestStackAddress() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* address = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<std::uintptr_t>(address) : 0;
}

}  // namespace

// The alternate signal stack is the thread's for good; nothing is used up.
void FaultHandled() noexcept {}

void SetThreadFaultTranslator(FaultTranslator translator) {
  // Once: a program that installs its own handlers afterwards switches the
  // translation off.
  static std::once_flag installed;
  std::call_once(installed, [] {
    Linux::InstallSignalHook(Linux::SignalHookSlot::kFaultTranslation, &TranslateFault, kFaultSignals);
  });
  Linux::InstallAlternateStack();
  if (t_fault.stackLow == 0) {
    t_fault.stackLow = LowestStackAddress();
    t_fault.pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  }
  t_fault.translator = translator;
}

}  // namespace qel::Platform
