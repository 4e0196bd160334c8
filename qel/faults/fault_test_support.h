// Faults on purpose, for the tests of fault translation and floating-point
// control. Each one is a function of its own in a source of its own, so the
// optimiser cannot see that it faults and remove or reorder the fault.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "qel/memory/exceptions.h"

namespace qel::testing {

/// The text E_SEHException gives for `code` (eight lower-case hex digits).
inline std::string SehText(const char* code) {
  return std::string("SEH exception ERROR: 0x") + code + ". An exception has been thrown!";
}

/// The text of the E_SEHException that calling `fault` throws, or
/// "no exception".
template <class Fault>
std::string CaughtSehText(Fault fault) {
  try {
    fault();
  } catch (const Exception::E_SEHException& exception) {
    return exception.what();
  }
  return "no exception";
}

/// A fault of the tests' table: what raises it and the Windows exception
/// code (eight lower-case hex digits) it arrives with.
struct FaultCase {
  const char* name;
  void (*raise)();
  const char* code;
};
/// Invalid accesses of four kinds, an integer division by zero and an
/// illegal instruction.
extern const std::array<FaultCase, 6> kFaults;

/// Loads through a null pointer (SIGSEGV).
void ReadThroughNull();
/// Loads through a null pointer in a frame that holds an object whose
/// destructor adds one to `destroyed`.
void ReadThroughNullHoldingAnObject(int& destroyed);
/// Calls through a null function pointer (SIGSEGV at address 0).
void CallThroughNull();
/// Calls through a null function pointer in a frame that holds an object
/// whose destructor adds one to `destroyed`.
void CallThroughNullHoldingAnObject(int& destroyed);
/// Calls into a page that can be read but not executed (SIGSEGV).
void CallIntoDataPage();
/// Stores to a page mapped read-only (SIGSEGV).
void WriteToReadOnlyPage();
/// Divides an int by zero (SIGFPE).
void DivideIntegerByZero();
/// One encoding of an integer division, and the operands that make it fault
/// by a quotient too large for its register (`divisor` 0 makes it fault by
/// division by zero).
struct IntegerDivision {
  const char* name;
  void (*divide)(std::int64_t dividend, std::int64_t divisor);
  std::int64_t overflowingDividend;
  std::int64_t overflowingDivisor;
};
/// Every encoding the tests try: the compiler's own for int and long long
/// quotients and remainders, and DIV and IDIV of each operand width with
/// register, stack, RIP-relative, indexed and thread-local operands (through
/// the FS segment on Linux, GS on Windows).
extern const IntegerDivision kIntegerDivisions[12];
/// Executes ud2 (SIGILL).
void ExecuteIllegalInstruction();
/// Recurses in frames of 8 KiB until the thread's stack is exhausted
/// (SIGSEGV).
void OverflowTheStack();
/// Recurses in frames of 128 bytes until the thread's stack is exhausted.
void OverflowTheStackInSmallFrames();
/// Enables translation on the calling thread, overflows its stack twice,
/// and returns how many of the two overflows arrived as E_SEHException
/// with the code of a stack overflow.
int CaughtStackOverflows();
/// 1.0 / 0.0 in double precision; the result, an infinity unless it traps.
double DivideFloatByZero();
/// 0.0 / 0.0 in double precision.
double DivideZeroByZero();
/// The largest double times itself.
double Overflow();
/// The smallest normal double times itself (underflow, inexact).
double Underflow();
/// 1.0 / 3.0 (inexact alone).
double Inexact();
/// 1.0L / 0.0L on the x87 unit.
long double DivideLongDoubleByZero();
/// 1.0L + 1.0L on the x87 unit, an operation that raises nothing.
long double AddLongDoubles();

/// Makes exactly `exceptions` (FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW,
/// FE_UNDERFLOW, FE_INEXACT) trap on both floating-point units, the SSE
/// unit's and the x87 unit's, with no flag left pending on either: set
/// behind the library's back, as code that knows nothing of it would.
void SetTrappingExceptions(unsigned int exceptions);
/// The exception flags (FE_ bits) pending on either unit.
unsigned int PendingExceptionFlags();

}  // namespace qel::testing
