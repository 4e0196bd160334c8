// The library's one handler for the fatal signals, shared by its features.
//
// Fault translation and crash reports both need SIGSEGV, SIGBUS, SIGFPE and
// SIGILL (crash reports SIGABRT too). One handler serves them, so that they
// never stack on each other in an order that would matter, and one record
// holds each signal's earlier action (the one in place before the library's
// handler), to which every signal goes on exactly as the kernel would have
// delivered it had the library's handler never been installed.
//
// A feature puts a hook in its slot; the handler calls the hooks in slot
// order on the thread that received the signal (on an alternate stack when
// the thread has one, with all five signals blocked), then delivers the
// signal to the earlier action. A hook leaves by an exception to take the
// signal over (a translated fault), or returns to pass it on.
//
//   InstallSignalHook(SignalHookSlot::kCrashReport, &Report, kReportedSignals);
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <span>

namespace qel::Platform::Linux {

/// A feature's part in handling a signal.
using SignalHook = void (*)(int signal, siginfo_t& info, ucontext_t& interrupted);

/// The hooks, in the order the handler calls them: a fault that is
/// translated is no crash.
enum class SignalHookSlot : std::size_t { kFaultTranslation, kCrashReport };

/// Puts `hook` in `slot` for `signals` (any of SIGSEGV, SIGBUS, SIGFPE,
/// SIGILL, SIGABRT) and installs the library's handler for each of them
/// where it is not the signal's action, recording that action as the
/// earlier one first. Thread-safe. Throws std::system_error when an action
/// cannot be read or set; the signals' actions are then as they were.
void InstallSignalHook(SignalHookSlot slot, SignalHook hook, std::span<const int> signals);

/// Takes the hook out of `slot`. A signal no hook uses any more gets its
/// earlier action back, unless something else has replaced the library's
/// handler since. Thread-safe.
void RemoveSignalHook(SignalHookSlot slot) noexcept;

/// True for a fault of the thread's own instruction, which happens again
/// when the handler returns to it. Not a signal sent by kill(), tgkill() or
/// sigqueue() (si_code <= 0), nor the kernel's report of a memory error
/// found in the background (BUS_MCEERR_AO), which arrives at any point.
[[nodiscard]] bool IsFaultOfThisThread(int signal, const siginfo_t& info) noexcept;

/// True when the earlier action of `signal` would drop this delivery: it is
/// SIG_IGN and the signal was sent (a fault cannot be ignored).
[[nodiscard]] bool EarlierActionIgnores(int signal, const siginfo_t& info) noexcept;

/// Runs `body(argument)` so that a fault of the calling thread inside it
/// (SIGSEGV or SIGBUS of its own instruction) ends `body` instead of the
/// process: returns false then, true when `body` returned. For a signal
/// handler that must read memory it cannot vouch for, such as a stack that
/// may be corrupt. No hook sees such a fault; `body` must hold no lock and
/// own nothing that needs releasing. Not nested on one thread.
bool RunCatchingFaults(void (*body)(void*), void* argument) noexcept;

/// Gives the calling thread an alternate signal stack of the library's,
/// unless it has one already, so that a handler can run when the thread's
/// own stack is exhausted. The thread's earlier alternate stack is put back,
/// and the library's released, when the thread ends. Throws
/// std::system_error when the stack cannot be set up.
void InstallAlternateStack();

}  // namespace qel::Platform::Linux
