#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <array>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "qel/faults/fault_test_support.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/handle_exception.h"

namespace {

using qel::Exception::E_SEHException;
using qel::testing::CaughtSehText;
using qel::testing::SehText;


struct FaultCase {
  const char* name;
  void (*raise)();
  const char* code;
  int signal;
};

const std::array kFaults{
    FaultCase{"read through null", &qel::testing::ReadThroughNull, "c0000005", SIGSEGV},
    FaultCase{"write to a read-only page", &qel::testing::WriteToReadOnlyPage, "c0000005", SIGSEGV},
    FaultCase{"integer division by zero", &qel::testing::DivideIntegerByZero, "c0000094", SIGFPE},
    FaultCase{"illegal instruction", &qel::testing::ExecuteIllegalInstruction, "c000001d", SIGILL},
};

TEST(SehTranslation, EachFaultArrivesWithItsCode) {
  for (const FaultCase& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    std::string text;
    bool absorbed = false;
    std::thread([&] {
      E_SEHException::EnableSEHException();
      text = CaughtSehText(fault.raise);
      try {
        fault.raise();
      } catch (...) {
        qel::HandleException();  // an ordinary error: absorbed
        absorbed = true;
      }
    }).join();
    EXPECT_EQ(text, SehText(fault.code));
    EXPECT_TRUE(absorbed);
  }
}

TEST(SehTranslation, ObjectsOfTheFaultingFrameAreDestroyed) {
#if defined(__clang__)
  GTEST_SKIP() << "Clang does not destroy the objects of the frame whose instruction faulted";
#endif
  int destroyed = 0;
  std::string text;
  std::thread([&] {
    E_SEHException::EnableSEHException();
    text = CaughtSehText([&] { qel::testing::ReadThroughNullHoldingAnObject(destroyed); });
  }).join();
  EXPECT_EQ(text, SehText("c0000005"));
  EXPECT_EQ(destroyed, 1);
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
        testing::KilledBySignal(fault.signal), "");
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

void ExitWith42(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) { std::_Exit(42); }

TEST(SehTranslation, ThreadsThatDidNotEnableItReachTheEarlierHandler) {
  EXPECT_EXIT(
      {
        struct sigaction action {};
        action.sa_sigaction = &ExitWith42;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, nullptr);
        std::thread(&E_SEHException::EnableSEHException).join();
        qel::testing::ReadThroughNull();
      },
      testing::ExitedWithCode(42), "");
}

bool AnyFaultSignalBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    if (sigismember(&mask, signal) == 1) return true;
  }
  return false;
}

bool OnAlternateStack() {
  stack_t stack{};
  sigaltstack(nullptr, &stack);
  return (stack.ss_flags & SS_ONSTACK) != 0;
}

TEST(SehTranslation, ManyFaultsInARowLeaveTheThreadIntact) {
  constexpr int kRounds = 1000;
  int caught = 0;
  bool masked = true;
  bool onAlternateStack = true;
  std::array<int, 64> canary{};
  std::thread([&] {
    E_SEHException::EnableSEHException();
    canary.fill(0x5a5a);
    for (int round = 0; round < kRounds; ++round) {
      if (CaughtSehText(&qel::testing::ReadThroughNull) == SehText("c0000005")) ++caught;
    }
    masked = AnyFaultSignalBlocked();
    onAlternateStack = OnAlternateStack();
  }).join();
  EXPECT_EQ(caught, kRounds);
  EXPECT_FALSE(masked);
  EXPECT_FALSE(onAlternateStack);
  for (const int value : canary) EXPECT_EQ(value, 0x5a5a);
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

int CaughtOverflows() {
  E_SEHException::EnableSEHException();
  int overflows = 0;
  for (int round = 0; round < 2; ++round) {
    if (CaughtSehText(&qel::testing::OverflowTheStack) == SehText("c00000fd")) ++overflows;
  }
  return overflows;
}

TEST(SehTranslation, StackOverflowArrivesAndCanHappenAgain) {
  int overflows = 0;
  std::thread([&] { overflows = CaughtOverflows(); }).join();
  EXPECT_EQ(overflows, 2);
  // The main thread's stack grows on demand up to its limit.
  EXPECT_EXIT(std::_Exit(CaughtOverflows()), testing::ExitedWithCode(2), "");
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
                                                             +[] { qel::testing::DivideFloatByZero(); }, "c000008e", SIGFPE}};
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

// The library hands the fault signals back when it unloads: a host's own
// handler runs again, instead of a handler whose code left with the library.
TEST(SehTranslation, UnloadingTheLibraryGivesTheFaultSignalsBack) {
  const std::string command =
      std::string("'") + QEL_FAULT_HANDLERS_UNLOAD_PROGRAM + "' '" + QEL_LIBRARY_FILE + "' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "the host died by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
