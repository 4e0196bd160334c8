#include "qel/platform/fault_translation.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>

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

// The actions in place before the library's handlers, indexed like
// kFaultSignals; written once, before the handlers are installed.
std::array<struct sigaction, kFaultSignals.size()> g_previousActions;

const struct sigaction& PreviousAction(int signal) {
  std::size_t index = 0;
  while (kFaultSignals[index] != signal) ++index;
  return g_previousActions[index];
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
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == Usable()) sigaltstack(&m_previous, nullptr);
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
    if (sigaltstack(&stack, &m_previous) != 0) Release("cannot install an alternate signal stack");
    // A stack that was disabled comes back disabled; SS_ONSTACK cannot be set.
    if ((m_previous.ss_flags & SS_DISABLE) != 0) m_previous.ss_flags = SS_DISABLE;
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
  stack_t m_previous{};
};

thread_local AlternateStack t_alternateStack;

bool IsStackOverflow(const siginfo_t& info) {
  const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
  const std::uintptr_t low = t_fault.stackLow;
  return low != 0 && address < low + t_fault.pageSize && address + kOverflowReach >= low;
}

unsigned int CodeOf(int signal, const siginfo_t& info) {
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
        case FPE_INTDIV: return FaultCode::kIntegerDivideByZero;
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

// The fault goes where it would have gone without the library.
void Forward(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = PreviousAction(signal);
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // Default or ignored: the kernel applies it. A fault happens again when
  // the handler returns to the faulting instruction (and a fault cannot be
  // ignored); a signal that was sent is sent once more, and arrives as soon
  // as the handler has returned.
  sigaction(signal, &previous, nullptr);
  if (info->si_code <= 0) raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  // si_code > 0: raised by the kernel for this thread's own instruction, not
  // sent by kill() or sigqueue().
  if (t_fault.translator != nullptr && info->si_code > 0) {
    const unsigned int code = CodeOf(signal, *info);
    // Until the exception has left this frame, all four fault signals stay
    // blocked: a fault while it is built or while its catch block is sought
    // ends the process by its signal instead of recursing.
    const ResumeInterruptedThread resume(*static_cast<const ucontext_t*>(context));
    t_fault.translator(code, info);
  }
  Forward(signal, info, context);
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
    for (std::size_t index = 0; index < kFaultSignals.size(); ++index)
      sigaction(kFaultSignals[index], &g_previousActions[index], nullptr);
  }
  void MarkInstalled() noexcept { m_installed = true; }

 private:
  bool m_installed = false;
};

HandlerInstallation g_handlerInstallation;

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : kFaultSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t index = 0; index < kFaultSignals.size(); ++index) {
    if (sigaction(kFaultSignals[index], nullptr, &g_previousActions[index]) != 0) {
      ThrowSystemError("cannot read a fault signal's action");
    }
  }
  for (std::size_t index = 0; index < kFaultSignals.size(); ++index) {
    if (sigaction(kFaultSignals[index], &action, nullptr) != 0) {
      // All or nothing: a later attempt must not take these handlers for
      // the earlier actions (a fault would then be forwarded to itself).
      const int error = errno;
      while (index-- > 0) sigaction(kFaultSignals[index], &g_previousActions[index], nullptr);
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

// The alternate signal stack is the thread's for good; nothing is used up.
void FaultHandled() noexcept {}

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
