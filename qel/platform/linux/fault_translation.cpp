#include "qel/platform/fault_translation.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "qel/platform/linux/division_fault_internal.h"
#include "qel/platform/linux/own_memory_internal.h"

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
// Everything else goes to the action that was in place before the library's
// (the earlier action), delivered as the kernel would have delivered it had
// the library's handler never been installed; see Forward.

// The unwinder's lookup of the unwind information covering an address; it
// takes no lock (glibc's _dl_find_object), as the unwinder's own use of it
// from the handler requires anyway.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);

// Calls function(argument) with the stack pointer set to `stackTop` (rounded
// down to 16 bytes), and returns on the caller's stack. Its unwind
// information finds the caller through the saved frame pointer, so that an
// exception thrown by `function` leaves it as it leaves any frame.
extern "C" void qel_call_on_stack(void* stackTop, void (*function)(void*), void* argument);
asm(R"(
    .text
    .p2align 4
    .globl qel_call_on_stack
    .hidden qel_call_on_stack
    .type qel_call_on_stack, @function
qel_call_on_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    andq $-16, %rdi
    movq %rdi, %rsp
    movq %rsi, %rax
    movq %rdx, %rdi
    callq *%rax
    movq %rbp, %rsp
    .cfi_def_cfa_register %rsp
    popq %rbp
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size qel_call_on_stack, .-qel_call_on_stack
)");

namespace qel::Platform {

namespace {

constexpr std::array kFaultSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Room for the handler, the exception's construction and the unwinder's
// search (instrumented builds need several times the plain figure).
constexpr std::size_t kAlternateStackSize = 256 * 1024;

// A fault this close below the lowest byte of a thread's stack (or in its
// lowest page) is taken for an overflow: frames larger than the guard area
// can land beyond it.
constexpr std::uintptr_t kOverflowReach = 1024 * 1024;

// The bytes below a stack pointer that the x86-64 ABI lets a function use
// without moving the pointer; a signal frame is placed below them.
constexpr std::uintptr_t kRedZone = 128;

// MXCSR bits 0 to 5: the SSE unit's exception flags.
constexpr std::uint32_t kSseStatusFlags = 0x3Fu;

// What the handler needs on the faulting thread. Trivially constructible and
// in the initial-exec model, so that reading it from a handler never
// allocates thread-local storage.
struct ThreadFaultState {
  FaultTranslator translator;
  std::uintptr_t stackLow;
  std::uintptr_t pageSize;
  // The library's alternate stack of this thread (null before the first
  // translator), and the one the thread had before it, which is the thread's
  // own for every handler but the library's.
  void* libraryStack;
  stack_t threadStack;
};

constinit thread_local ThreadFaultState t_fault __attribute__((tls_model("initial-exec"))) = {};

// An action in place before the library's handlers, written once before the
// handlers are installed. `spent` marks an SA_RESETHAND action that was
// delivered once: the kernel would have reset it to SIG_DFL then, so it
// counts as SIG_DFL from that moment, while the process's own action stays
// the library's handler.
struct EarlierAction {
  struct sigaction action;
  std::atomic<bool> spent;
};

std::array<EarlierAction, kFaultSignals.size()> g_earlierActions;

EarlierAction& EarlierActionOf(int signal) {
  std::size_t index = 0;
  while (kFaultSignals[index] != signal) ++index;
  return g_earlierActions[index];
}

[[noreturn]] void ThrowSystemError(const char* what) { throw std::system_error(errno, std::system_category(), what); }

// The thread's own alternate signal stack, with a guard page below it, and
// the stack that was in place before; both are put back when the thread ends.
class AlternateStack {
 public:
  AlternateStack() = default;
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

  ~AlternateStack() {
    if (m_mapping == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == Usable()) sigaltstack(&t_fault.threadStack, nullptr);
    t_fault.libraryStack = nullptr;
    munmap(m_mapping, m_guardSize + kAlternateStackSize);
  }

  void Install() {
    if (m_mapping != nullptr) return;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, page + kAlternateStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) ThrowSystemError("cannot map an alternate signal stack");
    m_mapping = mapping;
    m_guardSize = page;
    if (mprotect(m_mapping, page, PROT_NONE) != 0) Release("cannot protect the alternate signal stack's guard page");
    stack_t stack{};
    stack.ss_sp = Usable();
    stack.ss_size = kAlternateStackSize;
    stack_t previous{};
    if (sigaltstack(&stack, &previous) != 0) Release("cannot install an alternate signal stack");
    // A stack that was disabled comes back disabled; SS_ONSTACK cannot be set.
    if ((previous.ss_flags & SS_DISABLE) != 0) previous.ss_flags = SS_DISABLE;
    t_fault.threadStack = previous;
    t_fault.libraryStack = stack.ss_sp;
  }

 private:
  void* Usable() const { return static_cast<char*>(m_mapping) + m_guardSize; }

  [[noreturn]] void Release(const char* what) {
    const int error = errno;
    munmap(m_mapping, m_guardSize + kAlternateStackSize);
    m_mapping = nullptr;
    throw std::system_error(error, std::system_category(), what);
  }

  void* m_mapping = nullptr;
  std::size_t m_guardSize = 0;
};

thread_local AlternateStack t_alternateStack;

bool IsStackOverflow(const siginfo_t& info) {
  const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
  const std::uintptr_t low = t_fault.stackLow;
  return low != 0 && address < low + t_fault.pageSize && address + kOverflowReach >= low;
}

// True for a fault of the thread's own instruction, which happens again when
// the handler returns to it. Not a signal sent by kill(), tgkill() or
// sigqueue() (si_code <= 0), nor the kernel's report of a memory error found
// in the background (BUS_MCEERR_AO), which arrives at any point.
bool IsFaultOfThisThread(int signal, const siginfo_t& info) {
  return info.si_code > 0 && !(signal == SIGBUS && info.si_code == BUS_MCEERR_AO);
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

void Translate(int signal, siginfo_t& info, ucontext_t& interrupted) {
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

bool IsOnStack(const stack_t& stack, std::uintptr_t address) {
  const auto low = reinterpret_cast<std::uintptr_t>(stack.ss_sp);
  return (stack.ss_flags & SS_DISABLE) == 0 && address > low && address - low <= stack.ss_size;
}

// Where the kernel would have placed the frame of the earlier handler: at the
// top of the thread's own alternate stack (never the library's) when the
// action asks for it, the stack is set up and the thread is not on it yet;
// otherwise below the interrupted stack pointer. Returns null when this
// handler already runs on that stack, below that point.
void* EarlierHandlerStack(const struct sigaction& action, const ucontext_t& interrupted) {
  stack_t current{};
  sigaltstack(nullptr, &current);
  const bool onCurrent = (current.ss_flags & SS_ONSTACK) != 0;
  const stack_t& thread =
      t_fault.libraryStack != nullptr && current.ss_sp == t_fault.libraryStack ? t_fault.threadStack : current;
  const auto interruptedPointer = static_cast<std::uintptr_t>(interrupted.uc_mcontext.gregs[REG_RSP]);
  if ((action.sa_flags & SA_ONSTACK) != 0 && (thread.ss_flags & SS_DISABLE) == 0 &&
      !IsOnStack(thread, interruptedPointer)) {
    if (onCurrent && current.ss_sp == thread.ss_sp) return nullptr;
    return static_cast<char*>(thread.ss_sp) + thread.ss_size;
  }
  if (!onCurrent || IsOnStack(current, interruptedPointer)) return nullptr;
  return reinterpret_cast<void*>(interruptedPointer - kRedZone);
}

struct EarlierHandlerCall {
  const struct sigaction& action;
  int signal;
  siginfo_t* info;
  void* context;
};

void CallEarlierHandler(void* argument) {
  const auto& call = *static_cast<const EarlierHandlerCall*>(argument);
  if ((call.action.sa_flags & SA_SIGINFO) != 0) {
    call.action.sa_sigaction(call.signal, call.info, call.context);
  } else {
    call.action.sa_handler(call.signal);
  }
}

// The signal goes where it would have gone without the library: to the
// earlier action, as the kernel delivers it. The process's actions stay the
// library's, so that translation goes on for the threads that enabled it.
//  - A handler runs with the earlier action's signal mask added to the
//    interrupted thread's (and the signal itself unless SA_NODEFER), on the
//    stack the kernel would have chosen, with one argument or three
//    (SA_SIGINFO). An SA_RESETHAND action is spent by its first delivery.
//  - An ignored signal that was sent is dropped. A fault cannot be ignored:
//    it takes the default action, as the kernel does.
//  - The default action (the process ends by the signal, with a core): a
//    fault returns to its instruction with the signal blocked, and faulting
//    again there, the kernel applies the default action itself. A sent
//    signal is sent again, to this thread, with its own siginfo; it arrives
//    when this handler returns and ends the process, and only for that
//    instant is the process's action the default.
// The one difference the kernel would show: a blocking call that a sent,
// ignored signal interrupts may return EINTR where it would have gone on
// (the handler restarts the calls that can be restarted).
void Forward(int signal, siginfo_t* info, ucontext_t& interrupted) {
  EarlierAction& earlier = EarlierActionOf(signal);
  const struct sigaction& action = earlier.action;
  const bool fault = IsFaultOfThisThread(signal, *info);
  bool handled = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
  if (handled && (action.sa_flags & SA_RESETHAND) != 0 && earlier.spent.exchange(true)) handled = false;
  if (handled) {
    sigset_t mask = interrupted.uc_sigmask;
    sigorset(&mask, &mask, &action.sa_mask);
    if ((action.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, signal);
    EarlierHandlerCall call{action, signal, info, &interrupted};
    void* stack = EarlierHandlerStack(action, interrupted);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (stack == nullptr) {
      CallEarlierHandler(&call);
    } else {
      qel_call_on_stack(stack, &CallEarlierHandler, &call);
    }
    return;
  }
  if (fault) {
    sigaddset(&interrupted.uc_sigmask, signal);
    return;
  }
  if (action.sa_handler == SIG_IGN) return;
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(signal, &defaultAction, nullptr);
  if (syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), signal, info) != 0) raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  auto& interrupted = *static_cast<ucontext_t*>(context);
  if (t_fault.translator != nullptr && IsFaultOfThisThread(signal, *info)) Translate(signal, *info, interrupted);
  Forward(signal, info, interrupted);
}

// Gives the fault signals back to their earlier actions when the library
// unloads: after dlclose no handler may point into code that left the
// process, and the host's own handlers (a crash reporter) work again.
class HandlerInstallation {
 public:
  HandlerInstallation() = default;
  HandlerInstallation(const HandlerInstallation&) = delete;
  HandlerInstallation& operator=(const HandlerInstallation&) = delete;
  ~HandlerInstallation() {
    if (!m_installed) return;
    for (std::size_t index = 0; index < kFaultSignals.size(); ++index) {
      struct sigaction action = g_earlierActions[index].action;
      if (g_earlierActions[index].spent.load()) {
        action = {};
        action.sa_handler = SIG_DFL;
      }
      sigaction(kFaultSignals[index], &action, nullptr);
    }
  }
  void MarkInstalled() noexcept { m_installed = true; }

 private:
  bool m_installed = false;
};

HandlerInstallation g_handlerInstallation;

void InstallHandlers() {
  for (std::size_t index = 0; index < kFaultSignals.size(); ++index) {
    if (sigaction(kFaultSignals[index], nullptr, &g_earlierActions[index].action) != 0) {
      ThrowSystemError("cannot read a fault signal's action");
    }
  }
  for (std::size_t index = 0; index < kFaultSignals.size(); ++index) {
    const struct sigaction& earlier = g_earlierActions[index].action;
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    // Interrupted calls go on as the earlier action would have had them: an
    // ignored signal, and a default one (which ends the process), never
    // interrupt a call at all.
    const bool restart = earlier.sa_handler == SIG_IGN || earlier.sa_handler == SIG_DFL ||
                         (earlier.sa_flags & SA_RESTART) != 0;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | (restart ? SA_RESTART : 0);
    sigemptyset(&action.sa_mask);
    for (const int signal : kFaultSignals) sigaddset(&action.sa_mask, signal);
    if (sigaction(kFaultSignals[index], &action, nullptr) != 0) {
      // All or nothing: a later attempt must not take these handlers for
      // the earlier actions (a fault would then be forwarded to itself).
      const int error = errno;
      while (index-- > 0) sigaction(kFaultSignals[index], &g_earlierActions[index].action, nullptr);
      errno = error;
      ThrowSystemError("cannot install a fault handler");
    }
  }
  g_handlerInstallation.MarkInstalled();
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

void SetThreadFaultTranslator(FaultTranslator translator) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  t_alternateStack.Install();
  if (t_fault.stackLow == 0) {
    t_fault.stackLow = LowestStackAddress();
    t_fault.pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  }
  t_fault.translator = translator;
}

}  // namespace qel::Platform
