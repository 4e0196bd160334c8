// What differs on Windows: faults arrive with the exception codes the system
// itself raises, a stack overflow can happen again on the same thread, and
// a fault that is not translated ends the process with its code.
#include "qel/platform/fault_translation.h"

#include <float.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qel/memory/fault_test_support.h"
#include "qel/platform/floating_point_control.h"

namespace {

namespace Platform = qel::Platform;
namespace FaultCode = Platform::FaultCode;
namespace Mask = Platform::FloatingPointMask;

// Tells the layer when its handling is over, as E_SEHException does.
struct Translated {
  unsigned int code;
  ~Translated() { Platform::FaultHandled(); }
};

void Translate(unsigned int code, void* /*info*/) { throw Translated{code}; }

constexpr unsigned int kNone = 0;

// The code of the fault that calling `fault` raised, or kNone. The call
// goes through a pointer the optimiser cannot follow: GCC takes stores to a
// frame's own variables for operations that cannot fault, so a call it can
// see into (a recursion that overflows) would count as one that never
// throws.
unsigned int CaughtCode(void (*fault)()) {
  void (*volatile call)() = fault;
  try {
    call();
  } catch (const Translated& translated) {
    return translated.code;
  }
  return kNone;
}

// Opaque to the optimiser, so that each fault really happens.
int* volatile g_null = nullptr;
void (*volatile g_nullFunction)() = nullptr;
volatile int g_zero = 0;
volatile int g_one = 1;
volatile int g_intMin = INT_MIN;
volatile int g_minusOne = -1;
volatile bool g_stopRecursion = false;

void ReadThroughNull() { static_cast<void>(*static_cast<volatile int*>(g_null)); }

void WriteToReadOnlyPage() {
  static void* const page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  *static_cast<volatile char*>(page) = 1;
}

void CallThroughNull() { g_nullFunction(); }

void DivideIntegerByZero() {
  volatile int quotient = g_one / g_zero;
  static_cast<void>(quotient);
}

void ExecuteIllegalInstruction() { asm volatile("ud2"); }

// A frame larger than a page: GCC's stack probe runs first, and faults.
int RecurseInLargeFrames(int depth) {
  volatile char frame[8192];
  frame[0] = static_cast<char>(depth);
  if (g_stopRecursion) return frame[0];
  return RecurseInLargeFrames(depth + 1) + frame[0];
}

// Small frames: the frame's own store faults.
int RecurseInSmallFrames(int depth) {
  volatile char frame[128];
  frame[0] = static_cast<char>(depth);
  if (g_stopRecursion) return frame[0];
  return RecurseInSmallFrames(depth + 1) + frame[0];
}

void OverflowInLargeFrames() { static_cast<void>(RecurseInLargeFrames(0)); }
void OverflowInSmallFrames() { static_cast<void>(RecurseInSmallFrames(0)); }

struct FaultCase {
  const char* name;
  void (*raise)();
  unsigned int code;
};

const std::array kFaults{
    FaultCase{"read through null", &ReadThroughNull, FaultCode::kAccessViolation},
    FaultCase{"write to a read-only page", &WriteToReadOnlyPage, FaultCode::kAccessViolation},
    FaultCase{"call through null", &CallThroughNull, FaultCode::kAccessViolation},
    FaultCase{"integer division by zero", &DivideIntegerByZero, FaultCode::kIntegerDivideByZero},
    FaultCase{"illegal instruction", &ExecuteIllegalInstruction, FaultCode::kIllegalInstruction},
    FaultCase{"stack overflow in large frames", &OverflowInLargeFrames, FaultCode::kStackOverflow},
    FaultCase{"stack overflow in small frames", &OverflowInSmallFrames, FaultCode::kStackOverflow},
};

// Each fault twice in a row on one thread: the second proves that the first
// left the thread able to fault again (the stack's guard page re-armed, the
// floating-point state intact).
TEST(Win32FaultTranslation, EachFaultArrivesWithItsCodeTwice) {
  for (const FaultCase& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    std::array<unsigned int, 2> codes{};
    std::thread([&] {
      Platform::SetThreadFaultTranslator(&Translate);
      for (unsigned int& code : codes) code = CaughtCode(fault.raise);
    }).join();
    EXPECT_EQ(codes[0], fault.code);
    EXPECT_EQ(codes[1], fault.code);
  }
}

TEST(Win32FaultTranslation, OverflowsAlternateWithOtherFaultsOnOneThread) {
  std::array<unsigned int, 6> codes{};
  std::thread([&] {
    Platform::SetThreadFaultTranslator(&Translate);
    codes = {CaughtCode(&OverflowInSmallFrames), CaughtCode(&ReadThroughNull), CaughtCode(&OverflowInLargeFrames),
             CaughtCode(&OverflowInSmallFrames), CaughtCode(&DivideIntegerByZero), CaughtCode(&OverflowInLargeFrames)};
  }).join();
  EXPECT_EQ(codes, (std::array{FaultCode::kStackOverflow, FaultCode::kAccessViolation, FaultCode::kStackOverflow,
                               FaultCode::kStackOverflow, FaultCode::kIntegerDivideByZero, FaultCode::kStackOverflow}));
}

// The processor raises one fault for a zero divisor and for a quotient too
// large for its register; Windows names the second EXCEPTION_INT_OVERFLOW,
// Wine names both EXCEPTION_INT_DIVIDE_BY_ZERO. The divisor tells them
// apart, whatever the encoding.
namespace Faults = qel::test::faults;

// The code of the fault that `division` of `dividend` by `divisor` raised,
// or kNone. Its function lies in another source, out of the optimiser's
// sight.
unsigned int CaughtDivisionCode(const Faults::IntegerDivision& division, std::int64_t divisor) {
  try {
    division.divide(division.overflowingDividend, divisor);
  } catch (const Translated& translated) {
    return translated.code;
  }
  return kNone;
}

TEST(Win32FaultTranslation, IntegerOverflowIsNotDivisionByZero) {
  std::vector<unsigned int> zero;
  std::vector<unsigned int> overflow;
  std::thread([&] {
    Platform::SetThreadFaultTranslator(&Translate);
    for (const Faults::IntegerDivision& division : Faults::kIntegerDivisions) {
      zero.push_back(CaughtDivisionCode(division, 0));
      overflow.push_back(CaughtDivisionCode(division, division.overflowingDivisor));
    }
  }).join();
  ASSERT_EQ(zero.size(), std::size(Faults::kIntegerDivisions));
  for (std::size_t index = 0; index < zero.size(); ++index) {
    SCOPED_TRACE(Faults::kIntegerDivisions[index].name);
    EXPECT_EQ(zero[index], FaultCode::kIntegerDivideByZero);
    EXPECT_EQ(overflow[index], FaultCode::kIntegerOverflow);
  }
}

TEST(Win32FaultTranslation, ObjectsOfTheFaultingFramesAreDestroyed) {
  int destroyed = 0;
  unsigned int code = kNone;
  std::thread([&] {
    Platform::SetThreadFaultTranslator(&Translate);
    static int* s_destroyed = nullptr;
    s_destroyed = &destroyed;
    code = CaughtCode(+[] {
      struct Counted {
        int& count;
        ~Counted() { ++count; }
      } held{*s_destroyed};
      ReadThroughNull();
    });
  }).join();
  EXPECT_EQ(code, FaultCode::kAccessViolation);
  EXPECT_EQ(destroyed, 1);
}

double DivideFloatByZero() {
  volatile double zero = 0.0;
  volatile double quotient = 1.0 / zero;
  return quotient;
}

double DivideZeroByZero() {
  volatile double zero = 0.0;
  volatile double quotient = zero / zero;
  return quotient;
}

double Overflow() {
  volatile double largest = DBL_MAX;
  volatile double product = largest * largest;
  return product;
}

double Underflow() {
  volatile double smallest = DBL_MIN;
  volatile double product = smallest * smallest;
  return product;
}

double Inexact() {
  volatile double one = 1.0;
  volatile double three = 3.0;
  volatile double quotient = one / three;
  return quotient;
}

long double DivideLongDoubleByZero() {
  volatile long double zero = 0.0L;
  volatile long double quotient = 1.0L / zero;
  return quotient;
}

// Each trap alone unmasked, on the SSE unit and, for long double, on the x87
// unit; the trap leaves no pending flag behind.
TEST(Win32FaultTranslation, FloatingPointTrapsArriveWithTheirCodes) {
  struct TrapCase {
    const char* name;
    void (*operation)();
    unsigned int unmasked;
    unsigned int code;
  };
  const std::array cases{
      TrapCase{"1 / 0", +[] { DivideFloatByZero(); }, Mask::kZeroDivide, FaultCode::kFloatDivideByZero},
      TrapCase{"0 / 0", +[] { DivideZeroByZero(); }, Mask::kInvalid, FaultCode::kFloatInvalidOperation},
      TrapCase{"overflow", +[] { Overflow(); }, Mask::kOverflow, FaultCode::kFloatOverflow},
      TrapCase{"underflow", +[] { Underflow(); }, Mask::kUnderflow, FaultCode::kFloatUnderflow},
      TrapCase{"inexact", +[] { Inexact(); }, Mask::kInexact, FaultCode::kFloatInexactResult},
      TrapCase{"long double 1 / 0", +[] { DivideLongDoubleByZero(); }, Mask::kZeroDivide, FaultCode::kFloatDivideByZero},
  };
  for (const TrapCase& trap : cases) {
    SCOPED_TRACE(trap.name);
    std::array<unsigned int, 2> codes{};
    unsigned int pendingAfter = ~0u;
    std::thread([&] {
      Platform::SetThreadFaultTranslator(&Translate);
      Platform::ClearFlagsAndWriteFloatingPointMask(Mask::kAll & ~trap.unmasked);
      for (unsigned int& code : codes) code = CaughtCode(trap.operation);
      pendingAfter = _statusfp() & (Mask::kAll & ~Mask::kInexact);
      Platform::ClearFlagsAndWriteFloatingPointMask(Mask::kAll);
    }).join();
    EXPECT_EQ(codes[0], trap.code);
    EXPECT_EQ(codes[1], trap.code);
    EXPECT_EQ(pendingAfter, 0u);
  }
}

// Unmasking and masking reach both units; masks that differ between them
// read as ambiguous.
TEST(Win32FloatingPointControl, MasksReachBothUnits) {
  std::thread([] {
    const unsigned int trapping = Mask::kDenormal | Mask::kUnderflow | Mask::kInexact;
    Platform::ClearFlagsAndWriteFloatingPointMask(trapping);
    EXPECT_EQ(Platform::ReadFloatingPointMask(), trapping);
    std::uint16_t x87 = 0;
    asm volatile("fnstcw %0" : "=m"(x87));
    EXPECT_EQ(x87 & 0x3Fu, 0x32u);  // precision, underflow, denormal masked
    unsigned int control = 0;
    _controlfp_s(&control, Mask::kAll, _MCW_EM);  // the runtime's word alone
    EXPECT_EQ(Platform::ReadFloatingPointMask(), Mask::kAll | Mask::kAmbiguous);
    Platform::ClearFlagsAndWriteFloatingPointMask(Mask::kAll);
    EXPECT_EQ(Platform::ReadFloatingPointMask(), Mask::kAll);
  }).join();
}

// A pending flag is cleared before unmasking on both units: the x87 unit
// would otherwise trap at its next instruction.
TEST(Win32FloatingPointControl, PendingFlagsAreCleared) {
  std::thread([] {
    Platform::ClearFlagsAndWriteFloatingPointMask(Mask::kAll);
    DivideFloatByZero();
    DivideLongDoubleByZero();
    EXPECT_NE(_statusfp() & Mask::kZeroDivide, 0u);
    Platform::ClearFloatingPointFlags();
    EXPECT_EQ(_statusfp(), 0u);
    std::uint16_t x87Status = 0;
    asm volatile("fnstsw %0" : "=m"(x87Status));
    EXPECT_EQ(x87Status & 0x3Fu, 0u);
  }).join();
}

// A fault the program does not handle ends it, with the fault's code as its
// exit code. The filter says so at once: without it Wine starts its debugger
// (it does not heed SEM_NOGPFAULTERRORBOX), and Windows may show a dialog.
void EndUnhandledFaultsAtOnce() {
  SetUnhandledExceptionFilter(+[](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
}

[[noreturn]] void FaultOnAThreadWithoutTranslator(void (*raise)()) {
  EndUnhandledFaultsAtOnce();
  std::thread([] { Platform::SetThreadFaultTranslator(&Translate); }).join();
  raise();
  std::_Exit(0);
}

TEST(Win32FaultTranslationDeathTest, ThreadsWithoutATranslatorEndWithTheFaultsCode) {
  for (const FaultCase& fault : {kFaults[0], kFaults[3]}) {
    SCOPED_TRACE(fault.name);
    EXPECT_EXIT(FaultOnAThreadWithoutTranslator(fault.raise), testing::ExitedWithCode(static_cast<int>(fault.code)),
                "");
  }
}

void ReturnWithoutThrowing(unsigned int /*code*/, void* /*info*/) {}

TEST(Win32FaultTranslationDeathTest, AFaultWhoseTranslatorReturnsTakesItsUsualWay) {
  EXPECT_EXIT(
      {
        EndUnhandledFaultsAtOnce();
        Platform::SetThreadFaultTranslator(&ReturnWithoutThrowing);
        ReadThroughNull();
        std::_Exit(0);
      },
      testing::ExitedWithCode(static_cast<int>(FaultCode::kAccessViolation)), "");
}

// The translator is told what the system recorded of the fault.
TEST(Win32FaultTranslation, TheTranslatorSeesTheSystemsRecord) {
  static const void* s_address = nullptr;
  static DWORD s_code = 0;
  std::thread([] {
    Platform::SetThreadFaultTranslator(+[](unsigned int code, void* info) {
      const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(info);
      s_code = pointers->ExceptionRecord->ExceptionCode;
      s_address = reinterpret_cast<const void*>(pointers->ExceptionRecord->ExceptionInformation[1]);
      throw Translated{code};
    });
    EXPECT_EQ(CaughtCode(&ReadThroughNull), FaultCode::kAccessViolation);
  }).join();
  EXPECT_EQ(s_code, FaultCode::kAccessViolation);
  EXPECT_EQ(s_address, nullptr);
}

}  // namespace
