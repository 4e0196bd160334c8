#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "qel/platform/linux/signal_dispatch_internal.h"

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

namespace qel::Platform::Linux {

namespace {

constexpr std::array kDispatchedSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kHookSlots = 2;

// Room for the handler, an exception's construction and the unwinder's
// search, or a crash report's stack walk (instrumented builds need several
// times the plain figure).
constexpr std::size_t kAlternateStackSize = 256 * 1024;

// The bytes below a stack pointer that the x86-64 ABI lets a function use
// without moving the pointer; a signal frame is placed below them.
constexpr std::uintptr_t kRedZone = 128;

// This thread's alternate stack of the library's (null when it has none) and
// the one the thread had before it, which is the thread's own for every
// handler but the library's. Trivially constructible and in the initial-exec
// model, so that reading it from a handler never allocates thread-local
// storage.
struct ThreadStacks {
  void* library;
  stack_t thread;
};

constinit thread_local ThreadStacks t_stacks __attribute__((tls_model("initial-exec"))) = {};

// Where a fault inside RunCatchingFaults on this thread goes; null outside.
constinit thread_local sigjmp_buf* t_faultRecovery __attribute__((tls_model("initial-exec"))) = nullptr;

[[noreturn]] void ThrowSystemError(int error, const char* what) {
  throw std::system_error(error, std::system_category(), what);
}

// The library's alternate stack of one thread, with a guard page below it.
class AlternateStack {
 public:
  AlternateStack() = default;
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

  ~AlternateStack() {
    if (m_mapping == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == Usable()) sigaltstack(&t_stacks.thread, nullptr);
    t_stacks.library = nullptr;
    munmap(m_mapping, m_guardSize + kAlternateStackSize);
  }

  void Install() {
    if (m_mapping != nullptr) return;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, page + kAlternateStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) ThrowSystemError(errno, "cannot map an alternate signal stack");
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
    t_stacks.thread = previous;
    t_stacks.library = stack.ss_sp;
  }

 private:
  void* Usable() const { return static_cast<char*>(m_mapping) + m_guardSize; }

  [[noreturn]] void Release(const char* what) {
    const int error = errno;
    munmap(m_mapping, m_guardSize + kAlternateStackSize);
    m_mapping = nullptr;
    ThrowSystemError(error, what);
  }

  void* m_mapping = nullptr;
  std::size_t m_guardSize = 0;
};

thread_local AlternateStack t_alternateStack;

// One dispatched signal. `earlier` is written while the library's handler is
// not the signal's action, before it becomes it. `spent` marks an
// SA_RESETHAND action that was delivered once: the kernel would have reset
// it to SIG_DFL then, so it counts as SIG_DFL from that moment, while the
// process's own action stays the library's handler. `hooks` has bit n set
// when slot n's hook takes part.
struct SignalEntry {
  struct sigaction earlier;
  std::atomic<bool> spent;
  std::atomic<unsigned int> hooks;
  bool installed;  // under g_installMutex
};

std::array<SignalEntry, kDispatchedSignals.size()> g_entries;
std::array<std::atomic<SignalHook>, kHookSlots> g_hooks;
std::mutex g_installMutex;

std::size_t IndexOf(int signal) {
  std::size_t index = 0;
  while (kDispatchedSignals[index] != signal) ++index;
  return index;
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
  const stack_t& thread = t_stacks.library != nullptr && current.ss_sp == t_stacks.library ? t_stacks.thread : current;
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

bool IsHandler(const struct sigaction& action) { return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN; }

// The signal goes where it would have gone without the library: to the
// earlier action, as the kernel delivers it. The process's actions stay the
// library's, so that the library's features go on working.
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
void Deliver(SignalEntry& entry, int signal, siginfo_t* info, ucontext_t& interrupted) {
  const struct sigaction& action = entry.earlier;
  bool handled = IsHandler(action);
  if (handled && (action.sa_flags & SA_RESETHAND) != 0 && entry.spent.exchange(true)) handled = false;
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
  if (IsFaultOfThisThread(signal, *info)) {
    sigaddset(&interrupted.uc_sigmask, signal);
    return;
  }
  if (action.sa_handler == SIG_IGN) return;
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(signal, &defaultAction, nullptr);
  if (syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), signal, info) != 0) raise(signal);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  if (t_faultRecovery != nullptr && (signal == SIGSEGV || signal == SIGBUS) && IsFaultOfThisThread(signal, *info))
    siglongjmp(*t_faultRecovery, 1);
  auto& interrupted = *static_cast<ucontext_t*>(context);
  SignalEntry& entry = g_entries[IndexOf(signal)];
  const unsigned int hooks = entry.hooks.load(std::memory_order_acquire);
  for (std::size_t slot = 0; slot < kHookSlots; ++slot) {
    if ((hooks & (1u << slot)) == 0) continue;
    if (const SignalHook hook = g_hooks[slot].load(std::memory_order_acquire); hook != nullptr)
      hook(signal, *info, interrupted);
  }
  Deliver(entry, signal, info, interrupted);
}

bool IsLibraryHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &OnSignal;
}

// Gives the earlier action back: SIG_DFL for an SA_RESETHAND action that was
// spent, as the kernel would have left it.
void Restore(int signal, SignalEntry& entry) {
  struct sigaction action = entry.earlier;
  if (IsHandler(action) && (action.sa_flags & SA_RESETHAND) != 0 && entry.spent.load()) {
    action = {};
    action.sa_handler = SIG_DFL;
  }
  sigaction(signal, &action, nullptr);
  entry.installed = false;
}

// Makes the library's handler the action of `signal`, the current action
// becoming the earlier one. Returns errno's value on failure, 0 on success.
int Install(int signal, SignalEntry& entry) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return errno;
  entry.earlier = current;
  entry.spent.store(false);
  struct sigaction action {};
  action.sa_sigaction = &OnSignal;
  // Interrupted calls go on as the earlier action would have had them: an
  // ignored signal, and a default one (which ends the process), never
  // interrupt a call at all.
  const bool restart = !IsHandler(current) || (current.sa_flags & SA_RESTART) != 0;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | (restart ? SA_RESTART : 0);
  sigemptyset(&action.sa_mask);
  for (const int dispatched : kDispatchedSignals) sigaddset(&action.sa_mask, dispatched);
  if (sigaction(signal, &action, nullptr) != 0) return errno;
  entry.installed = true;
  return 0;
}

// Gives the signals back to their earlier actions when the library unloads:
// after dlclose no handler may point into code that left the process, and
// the host's own handlers work again.
class Installation {
 public:
  Installation() = default;
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  ~Installation() {
    const std::lock_guard lock(g_installMutex);
    for (std::size_t index = 0; index < kDispatchedSignals.size(); ++index) {
      if (!g_entries[index].installed) continue;
      struct sigaction current {};
      sigaction(kDispatchedSignals[index], nullptr, &current);
      if (IsLibraryHandler(current)) Restore(kDispatchedSignals[index], g_entries[index]);
    }
  }
};

Installation g_installation;

}  // namespace

bool IsFaultOfThisThread(int signal, const siginfo_t& info) noexcept {
  return info.si_code > 0 && !(signal == SIGBUS && info.si_code == BUS_MCEERR_AO);
}

bool EarlierActionIgnores(int signal, const siginfo_t& info) noexcept {
  const SignalEntry& entry = g_entries[IndexOf(signal)];
  return entry.earlier.sa_handler == SIG_IGN && !IsFaultOfThisThread(signal, info);
}

void InstallSignalHook(SignalHookSlot slot, SignalHook hook, std::span<const int> signals) {
  const auto bit = 1u << static_cast<std::size_t>(slot);
  const std::lock_guard lock(g_installMutex);
  g_hooks[static_cast<std::size_t>(slot)].store(hook, std::memory_order_release);
  std::array<bool, kDispatchedSignals.size()> installedHere{};
  for (const int signal : signals) {
    const std::size_t index = IndexOf(signal);
    SignalEntry& entry = g_entries[index];
    entry.hooks.fetch_or(bit, std::memory_order_release);
    // A handler installed in front of the library's keeps its place: it
    // took the library's handler for its own earlier action, and a
    // library handler in front of it would make a circle.
    if (entry.installed) continue;
    if (const int error = Install(signal, entry); error != 0) {
      // All or nothing: the actions are as they were.
      for (std::size_t undo = 0; undo < installedHere.size(); ++undo)
        if (installedHere[undo]) Restore(kDispatchedSignals[undo], g_entries[undo]);
      for (const int hooked : signals) g_entries[IndexOf(hooked)].hooks.fetch_and(~bit);
      ThrowSystemError(error, "cannot install the library's signal handler");
    }
    installedHere[index] = true;
  }
}

void RemoveSignalHook(SignalHookSlot slot) noexcept {
  const auto bit = 1u << static_cast<std::size_t>(slot);
  const std::lock_guard lock(g_installMutex);
  for (std::size_t index = 0; index < kDispatchedSignals.size(); ++index) {
    SignalEntry& entry = g_entries[index];
    if ((entry.hooks.fetch_and(~bit) & ~bit) != 0 || !entry.installed) continue;
    struct sigaction current {};
    sigaction(kDispatchedSignals[index], nullptr, &current);
    if (IsLibraryHandler(current)) Restore(kDispatchedSignals[index], entry);
  }
  g_hooks[static_cast<std::size_t>(slot)].store(nullptr, std::memory_order_release);
}

bool RunCatchingFaults(void (*body)(void*), void* argument) noexcept {
  sigjmp_buf recovery;
  // The mask is saved here and restored by the jump: the handler that calls
  // this blocks the fault signals, which the body needs unblocked.
  if (sigsetjmp(recovery, 1) != 0) {
    t_faultRecovery = nullptr;
    return false;
  }
  t_faultRecovery = &recovery;
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &faults, &before);
  body(argument);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  t_faultRecovery = nullptr;
  return true;
}

void InstallAlternateStack() {
  if (t_stacks.library != nullptr) return;
  t_alternateStack.Install();
}

}  // namespace qel::Platform::Linux
