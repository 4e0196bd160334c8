// Fault translation on every system: each fault arrives as E_SEHException
// with its Windows code, and the faulting frame unwinds.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <array>
#include <string>
#include <thread>

#include "qel/faults/fault_test_support.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/handle_exception.h"

namespace {

using qel::Exception::E_SEHException;
using qel::testing::CaughtSehText;
using qel::testing::FaultCase;
using qel::testing::kFaults;
using qel::testing::SehText;

#if !defined(_WIN32)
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
#endif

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

// A frame whose instruction faulted unwinds like a frame whose call threw.
// A call that faulted at its target is such a call, even for Clang, which
// lets only calls throw.
TEST(SehTranslation, ObjectsOfTheFaultingFrameAreDestroyed) {
  struct Frame {
    const char* name;
    void (*raise)(int& destroyed);
    bool faultsOutsideACall;
  };
  const std::array kFrames{Frame{"read through null", &qel::testing::ReadThroughNullHoldingAnObject, true},
                           Frame{"call through null", &qel::testing::CallThroughNullHoldingAnObject, false}};
  for (const Frame& frame : kFrames) {
    SCOPED_TRACE(frame.name);
#if defined(__clang__)
    if (frame.faultsOutsideACall) continue;
#endif
    int destroyed = 0;
    std::string text;
    std::thread([&] {
      E_SEHException::EnableSEHException();
      text = CaughtSehText([&] { frame.raise(destroyed); });
    }).join();
    EXPECT_EQ(text, SehText("c0000005"));
    EXPECT_EQ(destroyed, 1);
  }
}

TEST(SehTranslation, ManyFaultsInARowLeaveTheThreadIntact) {
  constexpr int kRounds = 1000;
  int caught = 0;
  // Linux: no fault signal left blocked, the thread off its alternate stack.
  bool masked = false;
  bool onAlternateStack = false;
  std::array<int, 64> canary{};
  std::thread([&] {
    E_SEHException::EnableSEHException();
    canary.fill(0x5a5a);
    for (int round = 0; round < kRounds; ++round) {
      if (CaughtSehText(&qel::testing::ReadThroughNull) == SehText("c0000005")) ++caught;
    }
#if !defined(_WIN32)
    masked = AnyFaultSignalBlocked();
    onAlternateStack = OnAlternateStack();
#endif
  }).join();
  EXPECT_EQ(caught, kRounds);
  EXPECT_FALSE(masked);
  EXPECT_FALSE(onAlternateStack);
  for (const int value : canary) EXPECT_EQ(value, 0x5a5a);
}

}  // namespace
