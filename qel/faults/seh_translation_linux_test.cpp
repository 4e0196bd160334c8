#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qel/faults/fault_test_support.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/handle_exception.h"
#include "tests/support/child_process.h"

namespace {

using qel::Exception::E_SEHException;
using qel::testing::CaughtSehText;
using qel::testing::SehText;
using qel::testing::FaultCase;
using qel::testing::kFaults;

// The signal each fault of the table raises.
int SignalOf(const FaultCase& fault) {
  const std::string code = fault.code;
  if (code == "c0000094") return SIGFPE;
  if (code == "c000001d") return SIGILL;
  return SIGSEGV;
}

TEST(SehTranslation, ThreadsThatDidNotEnableItDieByTheSignal) {
  for (const FaultCase& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    EXPECT_EXIT(
        {
          // The handlers are installed, for another thread.
          std::thread(&E_SEHException::EnableSEHException).join();
          fault.raise();
        },
        testing::KilledBySignal(SignalOf(fault)), "");
  }
}

TEST(SehTranslation, SignalsSentByKillAreNotTranslated) {
  EXPECT_EXIT(
      {
        E_SEHException::EnableSEHException();
        try {
          raise(SIGSEGV);
        } catch (...) {
          std::_Exit(3);
        }
      },
      testing::KilledBySignal(SIGSEGV), "");
}

// The death tests that install an earlier action run in a child that starts
// the test program afresh: a child forked from this process would inherit
// the library's handlers, installed already by an earlier test.
void RunDeathTestsInFreshProcesses() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// Installs the action a program had in place before the library's.
void InstallEarlierAction(int signal, void (*handler)(int, siginfo_t*, void*), int flags, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | flags;
  action.sa_mask = mask;
  sigaction(signal, &action, nullptr);
}

void InstallEarlierAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

sigset_t NoSignals() {
  sigset_t none;
  sigemptyset(&none);
  return none;
}

void Say(const char* text) { static_cast<void>(write(STDERR_FILENO, text, std::strlen(text))); }

void EnableOnAnotherThread() { std::thread(&E_SEHException::EnableSEHException).join(); }

void ExitWith42(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) { std::_Exit(42); }

TEST(SehTranslation, ThreadsThatDidNotEnableItReachTheEarlierHandler) {
  RunDeathTestsInFreshProcesses();
  EXPECT_EXIT(
      {
        InstallEarlierAction(SIGSEGV, &ExitWith42, 0, NoSignals());
        EnableOnAnotherThread();
        qel::testing::ReadThroughNull();
      },
      testing::ExitedWithCode(42), "");
}

// Logs and returns, as a handler of a program that only wants to know.
int g_oneShotCalls = 0;
void LogOnce(int /*signal*/) {
  if (++g_oneShotCalls > 1) std::_Exit(7);
  Say("earlier handler\n");
}

// The kernel resets an SA_RESETHAND action to the default when it delivers
// the signal; the process's action stays the library's handler, so that the
// threads that translate go on translating.
TEST(SehTranslation, AnEarlierOneShotHandlerRunsOnceThenTheDefaultActionFollows) {
  RunDeathTestsInFreshProcesses();
  EXPECT_EXIT(
      {
        InstallEarlierAction(SIGSEGV, &LogOnce, SA_RESETHAND);
        EnableOnAnotherThread();
        qel::testing::ReadThroughNull();  // the handler returns: the fault happens again
      },
      testing::KilledBySignal(SIGSEGV), "^earlier handler\n$");
  EXPECT_EXIT(
      {
        InstallEarlierAction(SIGFPE, &LogOnce, SA_RESETHAND);
        E_SEHException::EnableSEHException();
        raise(SIGFPE);
        if (CaughtSehText(&qel::testing::DivideIntegerByZero) == SehText("c0000094")) Say("translated\n");
        raise(SIGFPE);
        std::_Exit(9);
      },
      testing::KilledBySignal(SIGFPE), "^earlier handler\ntranslated\n$");
}

TEST(SehTranslation, WhatWasIgnoredStaysIgnoredAndFaultsGoOnBeingTranslated) {
  RunDeathTestsInFreshProcesses();
  EXPECT_EXIT(
      {
        signal(SIGFPE, SIG_IGN);
        E_SEHException::EnableSEHException();
        raise(SIGFPE);
        kill(getpid(), SIGFPE);
        std::_Exit(CaughtSehText(&qel::testing::DivideIntegerByZero) == SehText("c0000094") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // An ignored signal interrupts no call: a read it arrives during goes on.
  EXPECT_EXIT(
      {
        signal(SIGFPE, SIG_IGN);
        E_SEHException::EnableSEHException();
        int ends[2];
        if (pipe(ends) != 0) std::_Exit(2);
        const pthread_t reader = pthread_self();
        std::thread writer([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          pthread_kill(reader, SIGFPE);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          static_cast<void>(write(ends[1], "x", 1));
        });
        char byte = 0;
        const ssize_t count = read(ends[0], &byte, 1);
        writer.join();
        std::_Exit(count == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // A fault cannot be ignored: it ends the process, as without the library.
  EXPECT_EXIT(
      {
        signal(SIGFPE, SIG_IGN);
        EnableOnAnotherThread();
        qel::testing::DivideIntegerByZero();
      },
      testing::KilledBySignal(SIGFPE), "");
}

// The alternate stack a program gave its thread itself.
alignas(16) char g_threadStack[256 * 1024];

void InstallThreadStack() {
  stack_t stack{};
  stack.ss_sp = g_threadStack;
  stack.ss_size = sizeof g_threadStack;
  sigaltstack(&stack, nullptr);
}

// What the earlier handler finds when it runs, as exit-status bits.
enum Seen : int {
  kOwnSignalBlocked = 1,
  kSigusr1Blocked = 2,
  kSigfpeBlocked = 4,
  kOnThreadStack = 8,
  kOnRegisteredStack = 16,
};

void ExitWithWhatIsSeen(int signal, siginfo_t* /*info*/, void* /*context*/) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  stack_t registered{};
  sigaltstack(nullptr, &registered);
  const char here = 0;
  int seen = 0;
  if (sigismember(&mask, signal) == 1) seen |= kOwnSignalBlocked;
  if (sigismember(&mask, SIGUSR1) == 1) seen |= kSigusr1Blocked;
  if (sigismember(&mask, SIGFPE) == 1) seen |= kSigfpeBlocked;
  if (&here >= g_threadStack && &here < g_threadStack + sizeof g_threadStack) seen |= kOnThreadStack;
  if ((registered.ss_flags & SS_ONSTACK) != 0) seen |= kOnRegisteredStack;
  std::_Exit(seen);
}

// The earlier handler runs with its own mask added to the thread's (never
// the library's, which blocks all four fault signals) and on the stack the
// kernel would have chosen (never the library's alternate stack). On a
// translating thread the library's stack is the registered one, so the
// handler sees itself on its own stack but not on the registered one.
TEST(SehTranslation, EarlierHandlersRunWithTheirOwnMaskAndStack) {
  RunDeathTestsInFreshProcesses();
  struct Delivery {
    const char* name;
    int flags;
    bool blockSigusr1;
    bool threadStack;
    bool translatingThread;  // a sent signal then, since a fault is translated
    int seen;
  };
  const std::array kDeliveries{
      Delivery{"its mask added", 0, true, false, false, kOwnSignalBlocked | kSigusr1Blocked},
      Delivery{"SA_NODEFER", SA_NODEFER, false, false, false, 0},
      Delivery{"SA_ONSTACK", SA_ONSTACK, false, true, false, kOwnSignalBlocked | kOnThreadStack | kOnRegisteredStack},
      Delivery{"no SA_ONSTACK", 0, false, true, false, kOwnSignalBlocked},
      Delivery{"SA_ONSTACK, translating thread", SA_ONSTACK, false, true, true, kOwnSignalBlocked | kOnThreadStack},
      Delivery{"no SA_ONSTACK, translating thread", 0, false, true, true, kOwnSignalBlocked},
  };
  for (const Delivery& delivery : kDeliveries) {
    SCOPED_TRACE(delivery.name);
    EXPECT_EXIT(
        {
          sigset_t mask = NoSignals();
          if (delivery.blockSigusr1) sigaddset(&mask, SIGUSR1);
          InstallEarlierAction(SIGSEGV, &ExitWithWhatIsSeen, delivery.flags, mask);
          if (delivery.threadStack) InstallThreadStack();
          if (delivery.translatingThread) {
            E_SEHException::EnableSEHException();
            raise(SIGSEGV);
          } else {
            EnableOnAnotherThread();
            qel::testing::ReadThroughNull();
          }
        },
        testing::ExitedWithCode(delivery.seen), "");
  }
}

std::size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

TEST(SehTranslation, AlternateStacksLeaveWithTheirThreads) {
  constexpr std::size_t kThreads = 50;
  std::thread(&E_SEHException::EnableSEHException).join();  // the process-wide part
  const std::size_t before = MappingCount();
  for (std::size_t index = 0; index < kThreads; ++index) std::thread(&E_SEHException::EnableSEHException).join();
  // Each stack would leave two mappings behind (the stack and its guard).
  EXPECT_LT(MappingCount(), before + kThreads / 2);
}

// The kernel starts a signal handler with every floating-point exception
// masked and the default rounding; a thread must get its own settings back.
TEST(SehTranslation, FloatingPointSettingsSurviveAFault) {
  struct Observed {
    int rounding = -1;
    int traps = -1;
    std::string secondDivision;
  };
  const std::array<FaultCase, 2> faults{kFaults[0], FaultCase{"float division by zero",
                                                             +[] { qel::testing::DivideFloatByZero(); }, "c000008e"}};
  for (const FaultCase& fault : faults) {
    SCOPED_TRACE(fault.name);
    Observed observed;
    std::string text;
    std::thread([&] {
      E_SEHException::EnableSEHException();
      std::fesetround(FE_UPWARD);
      feenableexcept(FE_DIVBYZERO);
      text = CaughtSehText(fault.raise);
      observed.traps = fegetexcept();
      observed.rounding = std::fegetround();
      observed.secondDivision = CaughtSehText(&qel::testing::DivideFloatByZero);
      fedisableexcept(FE_ALL_EXCEPT);
    }).join();
    EXPECT_EQ(text, SehText(fault.code));
    EXPECT_EQ(observed.rounding, FE_UPWARD);
    EXPECT_EQ(observed.traps, FE_DIVBYZERO);
    EXPECT_EQ(observed.secondDivision, SehText("c000008e"));
  }
}

// The library hands the fault signals and the terminate handler back when
// it unloads: a host's own handler runs again, instead of a handler whose
// code left with the library.
TEST(SehTranslation, UnloadingTheLibraryGivesTheHandlersBack) {
  struct Unload {
    const char* feature;
    const char* then;
    int hostStatus;
  };
  for (const Unload& unload : {Unload{"translation", "fault", 42}, Unload{"crash-reports", "fault", 42},
                               Unload{"crash-reports", "terminate", 43}}) {
    SCOPED_TRACE(std::string(unload.feature) + " then " + unload.then);
    const qel::testing::ChildRun host =
        qel::testing::RunChild(QEL_FAULT_HANDLERS_UNLOAD_PROGRAM, {QEL_LIBRARY_FILE, unload.feature, unload.then});
    ASSERT_FALSE(host.endedBySignal) << "the host died by signal " << host.status - 128;
    EXPECT_EQ(host.status, unload.hostStatus);
  }
}

}  // namespace
