// Fault translation on every system: each fault arrives as E_SEHException
// with its Windows code, and the faulting frame unwinds.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <array>
#include <cfenv>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// A fault leaves the thread able to fault again, whatever came before: an
// overflow (on Windows its guard page re-armed), in frames that GCC's stack
// probe guards or in small ones, between other faults.
TEST(SehTranslation, OverflowsAndOtherFaultsFollowEachOtherOnOneThread) {
  const std::array<FaultCase, 6> sequence{
      FaultCase{"overflow in small frames", &qel::testing::OverflowTheStackInSmallFrames, "c00000fd"},
      kFaults[0],
      FaultCase{"overflow in large frames", &qel::testing::OverflowTheStack, "c00000fd"},
      FaultCase{"overflow in small frames again", &qel::testing::OverflowTheStackInSmallFrames, "c00000fd"},
      kFaults[4],
      FaultCase{"overflow in large frames again", &qel::testing::OverflowTheStack, "c00000fd"},
  };
  std::vector<std::string> texts;
  std::thread([&] {
    E_SEHException::EnableSEHException();
    // Through a pointer the optimiser cannot follow: seeing into a
    // recursion, GCC takes it for a call that cannot throw.
    for (const FaultCase& fault : sequence) {
      void (*volatile raise)() = fault.raise;
      texts.push_back(CaughtSehText(raise));
    }
  }).join();
  ASSERT_EQ(texts.size(), sequence.size());
  for (std::size_t index = 0; index < sequence.size(); ++index) {
    SCOPED_TRACE(sequence[index].name);
    EXPECT_EQ(texts[index], SehText(sequence[index].code));
  }
}

TEST(SehTranslation, StackOverflowArrivesAndCanHappenAgain) {
  int overflows = 0;
  std::thread([&] { overflows = qel::testing::CaughtStackOverflows(); }).join();
  EXPECT_EQ(overflows, 2);
  // The main thread's stack (on Linux it grows on demand up to its limit).
  EXPECT_EXIT(std::_Exit(qel::testing::CaughtStackOverflows()), testing::ExitedWithCode(2), "");
}

// The processor raises one fault for a zero divisor and for a quotient too
// large for its register. Linux names both FPE_INTDIV and Wine both
// EXCEPTION_INT_DIVIDE_BY_ZERO (Windows itself tells them apart): the
// divisor does, whatever the encoding.
TEST(SehTranslation, IntegerOverflowIsNotDivisionByZero) {
  std::vector<std::string> zero;
  std::vector<std::string> overflow;
  std::thread([&] {
    E_SEHException::EnableSEHException();
    for (const qel::testing::IntegerDivision& division : qel::testing::kIntegerDivisions) {
      zero.push_back(CaughtSehText([&] { division.divide(division.overflowingDividend, 0); }));
      overflow.push_back(
          CaughtSehText([&] { division.divide(division.overflowingDividend, division.overflowingDivisor); }));
    }
  }).join();
  ASSERT_EQ(zero.size(), std::size(qel::testing::kIntegerDivisions));
  for (std::size_t index = 0; index < zero.size(); ++index) {
    SCOPED_TRACE(qel::testing::kIntegerDivisions[index].name);
    EXPECT_EQ(zero[index], SehText("c0000094"));
    EXPECT_EQ(overflow[index], SehText("c0000095"));
  }
}

// Each trap alone, set up as code that knows nothing of the library would
// (double on the SSE unit, long double on the x87 unit), arrives twice with
// its own code, and leaves no flag pending that would give the next trap
// the wrong code or, on the x87 unit, trap again.
TEST(SehTranslation, EachFloatingPointTrapArrivesWithItsCode) {
  struct Trap {
    const char* name;
    void (*operation)();
    unsigned int unmasked;
    const char* code;
  };
  const std::array traps{
      Trap{"1 / 0", +[] { qel::testing::DivideFloatByZero(); }, FE_DIVBYZERO, "c000008e"},
      Trap{"0 / 0", +[] { qel::testing::DivideZeroByZero(); }, FE_INVALID, "c0000090"},
      Trap{"overflow", +[] { qel::testing::Overflow(); }, FE_OVERFLOW, "c0000091"},
      Trap{"underflow", +[] { qel::testing::Underflow(); }, FE_UNDERFLOW, "c0000093"},
      Trap{"inexact", +[] { qel::testing::Inexact(); }, FE_INEXACT, "c000008f"},
      Trap{"long double 1 / 0", +[] { qel::testing::DivideLongDoubleByZero(); }, FE_DIVBYZERO, "c000008e"},
  };
  for (const Trap& trap : traps) {
    SCOPED_TRACE(trap.name);
    std::array<std::string, 2> texts;
    unsigned int pendingAfter = ~0u;
    std::thread([&] {
      E_SEHException::EnableSEHException();
      qel::testing::SetTrappingExceptions(trap.unmasked);
      for (std::string& text : texts) text = CaughtSehText(trap.operation);
      pendingAfter = qel::testing::PendingExceptionFlags();
      qel::testing::SetTrappingExceptions(0);
    }).join();
    EXPECT_EQ(texts[0], SehText(trap.code));
    EXPECT_EQ(texts[1], SehText(trap.code));
    EXPECT_EQ(pendingAfter, 0u);
  }
}

}  // namespace
