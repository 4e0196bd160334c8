#include "qel/faults/fpe_control.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qel/faults/fault_test_support.h"
#include "qel/faults/scope_fpe_disabler.h"
#include "qel/memory/exceptions.h"

namespace {

using qel::testing::CaughtSehText;
using qel::testing::SehText;
using qel::ScopeFPEDisabler;
using qel::Exception::E_SEHException;

// The exceptions that trap on each unit, read from the hardware, in the
// order both units keep their masks (FE_INVALID 0x1, FE_DIVBYZERO 0x4, ...).
struct Traps {
  unsigned int sse;
  unsigned int x87;
  bool operator==(const Traps& other) const = default;
};

std::ostream& operator<<(std::ostream& out, const Traps& traps) {
  return out << "{sse " << traps.sse << ", x87 " << traps.x87 << "}";
}

Traps CurrentTraps() {
  std::uint32_t sse = 0;
  std::uint16_t x87 = 0;
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(sse), "=m"(x87));
  return {~(sse >> 7) & 0x3Fu, ~static_cast<unsigned int>(x87) & 0x3Fu};
}

constexpr unsigned int kTrappingSet = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
constexpr Traps kTrapping{kTrappingSet, kTrappingSet};
constexpr Traps kQuiet{0, 0};

// One thread tells another that it got somewhere. (Not a std::binary_semaphore:
// under Wine, the C++ runtime's atomic waits of MinGW now and then miss their
// wake-up on threads whose SSE unit traps division by zero, and the test
// would hang.)
class Signal {
 public:
  void Raise() {
    {
      const std::lock_guard lock(m_mutex);
      m_raised = true;
    }
    m_changed.notify_all();
  }
  void Await() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_raised; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

// The service's state lasts as long as the process, so every test runs its
// body in a child process of its own. The child writes its failed
// expectations to stderr, where the death test shows them, and exits 0 when
// each expectation held.
[[noreturn]] void RunAndReport(const std::function<void()>& body) {
  body();
  const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int index = 0; index < result.total_part_count(); ++index) {
    const testing::TestPartResult& part = result.GetTestPartResult(index);
    if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
  }
  std::_Exit(result.Failed() ? 1 : 0);
}

void ExpectPassesInChild(const std::function<void()>& body) {
  EXPECT_EXIT(RunAndReport(body), testing::ExitedWithCode(0), "");
}

TEST(FloatingPointControl, BeforeActivationNothingChanges) {
  ExpectPassesInChild([] {
                // The thread's masks equal the trapping status already.
                qel::testing::SetTrappingExceptions(kTrappingSet);
                {
                  ScopeFPEDisabler disabler;
                  EXPECT_EQ(CurrentTraps(), kTrapping);
                }
                qel::FPE::SetDefaultFPEStatus(false);
                qel::FPE::RestoreDefaultFPEStatus();
                EXPECT_EQ(CurrentTraps(), kTrapping);
                EXPECT_FALSE(qel::FPE::GetCurrentFPEStatus());
              });
}

TEST(FloatingPointControl, ActivationAppliesTheFirstChoice) {
  struct Case {
    const char* name;
    std::vector<bool> choicesBefore;
    std::optional<bool> choiceAfter;
    Traps expected;
  };
  const std::array cases{
      Case{"no choice", {}, {}, kTrapping},
      Case{"quiet", {false}, {}, kQuiet},
      Case{"quiet, then trapping", {false, true}, {}, kQuiet},
      Case{"trapping, then quiet", {true, false}, {}, kTrapping},
      Case{"quiet after activation", {}, false, kTrapping},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ExpectPassesInChild([&] {
                  qel::testing::SetTrappingExceptions(FE_INEXACT);
                  for (const bool choice : test.choicesBefore) qel::FPE::SetDefaultFPEStatus(choice);
                  EXPECT_EQ(CurrentTraps(), (Traps{FE_INEXACT, FE_INEXACT})) << "choosing applies nothing";
                  qel::FPE::ActiveFPE();
                  if (test.choiceAfter) {
                    qel::FPE::SetDefaultFPEStatus(*test.choiceAfter);
                    qel::FPE::RestoreDefaultFPEStatus();
                  }
                  EXPECT_EQ(CurrentTraps(), test.expected);
                  EXPECT_EQ(qel::FPE::GetCurrentFPEStatus(), test.expected == kTrapping);
                });
  }
}

TEST(FloatingPointControl, TrapsArriveAsSehAndDisablersSilenceThem) {
  struct Case {
    const char* name;
    double (*operation)();
    const char* code;
    bool (*quietResult)(double);
  };
  const std::array cases{
      Case{"1 / 0", &qel::testing::DivideFloatByZero, "c000008e", [](double value) { return std::isinf(value); }},
      Case{"0 / 0", &qel::testing::DivideZeroByZero, "c0000090", [](double value) { return std::isnan(value); }},
      Case{"overflow", &qel::testing::Overflow, "c0000091", [](double value) { return std::isinf(value); }},
  };
  ExpectPassesInChild([&] {
                E_SEHException::EnableSEHException();
                qel::FPE::ActiveFPE();
                for (const Case& test : cases) {
                  SCOPED_TRACE(test.name);
                  EXPECT_EQ(CaughtSehText(test.operation), SehText(test.code));
                  {
                    ScopeFPEDisabler disabler;
                    std::string text = "no exception";
                    double result = 0;
                    try {
                      result = test.operation();
                    } catch (const E_SEHException& exception) {
                      text = exception.what();
                    }
                    EXPECT_EQ(text, "no exception");
                    EXPECT_TRUE(test.quietResult(result)) << result;
                  }
                  EXPECT_EQ(CaughtSehText(test.operation), SehText(test.code));
                }
              });
}

// The end of the process the system gives a trap nobody handles: the
// signal on Linux, the exception's code as the exit status on Windows.
#if defined(_WIN32)
const auto kEndedByTrap = testing::ExitedWithCode(static_cast<int>(0xC000008Eu));  // STATUS_FLOAT_DIVIDE_BY_ZERO
#else
const auto kEndedByTrap = testing::KilledBySignal(SIGFPE);
#endif

TEST(FloatingPointControl, TrapOnAThreadWithoutTranslationEndsTheProcess) {
  EXPECT_EXIT(
      {
        qel::FPE::ActiveFPE();
        qel::testing::DivideFloatByZero();
      },
      kEndedByTrap, "");
}

TEST(FloatingPointControl, NestedDisablersRestoreAtTheOutermost) {
  ExpectPassesInChild([] {
                qel::FPE::ActiveFPE();
                {
                  ScopeFPEDisabler outer;
                  {
                    ScopeFPEDisabler inner;
                    EXPECT_EQ(CurrentTraps(), kQuiet);
                  }
                  EXPECT_EQ(CurrentTraps(), kQuiet);
                }
                EXPECT_EQ(CurrentTraps(), kTrapping);
                EXPECT_TRUE(qel::FPE::GetCurrentFPEStatus());
              });
}

// The thread is in the trapping status only when both units trap as it
// says: one whose x87 unit was set apart is not, until it is restored.
TEST(FloatingPointControl, AThreadWhoseUnitsDisagreeIsNotTrapping) {
  ExpectPassesInChild([] {
                qel::FPE::ActiveFPE();
                std::uint16_t x87 = 0;
                asm volatile("fnstcw %0" : "=m"(x87));
                x87 = static_cast<std::uint16_t>(x87 | FE_DIVBYZERO);  // masked on the x87 unit alone
                asm volatile("fldcw %0" : : "m"(x87));
                EXPECT_FALSE(qel::FPE::GetCurrentFPEStatus());
                qel::FPE::RestoreDefaultFPEStatus();
                EXPECT_EQ(CurrentTraps(), kTrapping);
                EXPECT_TRUE(qel::FPE::GetCurrentFPEStatus());
              });
}

TEST(FloatingPointControl, OverlappingDisablersOfTwoThreadsEachRestoreTheirThread) {
  ExpectPassesInChild([] {
                qel::FPE::ActiveFPE();
                Signal firstMasked;
                Signal secondDone;
                Traps firstAfter{};
                Traps secondAfter{};
                bool secondStatus = false;
                // A's disabler outlives B's.
                std::thread first([&] {
                  qel::FPE::RestoreDefaultFPEStatus();
                  {
                    ScopeFPEDisabler disabler;
                    firstMasked.Raise();
                    secondDone.Await();
                  }
                  firstAfter = CurrentTraps();
                });
                std::thread second([&] {
                  qel::FPE::RestoreDefaultFPEStatus();
                  firstMasked.Await();
                  { ScopeFPEDisabler disabler; }
                  secondAfter = CurrentTraps();
                  secondStatus = qel::FPE::GetCurrentFPEStatus();
                  secondDone.Raise();
                });
                first.join();
                second.join();
                EXPECT_EQ(secondAfter, kTrapping);
                EXPECT_TRUE(secondStatus);
                EXPECT_EQ(firstAfter, kTrapping);
              });
}

// An x87 exception that is pending when its mask is cleared traps at the
// next x87 instruction, whatever that instruction does.
TEST(FloatingPointControl, PendingFlagsAreClearedBeforeUnmasking) {
  ExpectPassesInChild([] {
                E_SEHException::EnableSEHException();
                qel::FPE::ActiveFPE();
                {
                  ScopeFPEDisabler disabler;
                  EXPECT_TRUE(std::isinf(qel::testing::DivideLongDoubleByZero()));
                }
                EXPECT_EQ(CaughtSehText(&qel::testing::AddLongDoubles), "no exception");
                EXPECT_EQ(CaughtSehText(&qel::testing::DivideLongDoubleByZero), SehText("c000008e"));
              });
}

TEST(FloatingPointControl, DisablerMadeBeforeActivationTakesNoPartInTheCount) {
  ExpectPassesInChild([] {
                {
                  ScopeFPEDisabler early;
                  qel::FPE::ActiveFPE();
                }
                EXPECT_EQ(CurrentTraps(), kTrapping);
                {
                  ScopeFPEDisabler later;
                  EXPECT_EQ(CurrentTraps(), kQuiet);
                }
                EXPECT_EQ(CurrentTraps(), kTrapping);
              });
}

}  // namespace
