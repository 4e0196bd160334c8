// Fault translation on Windows: one vectored exception handler turns a
// hardware fault of a thread that enabled translation into E_SEHException
// with the fault's exception code, thrown as if the faulting instruction
// had thrown it; a fault of any other thread goes on to the process's other
// handlers, which end the process with that code.
#include <windows.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>

#include "qel/faults/fault_test_support.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/handle_exception.h"

namespace {

using qel::Exception::E_SEHException;
using qel::testing::CaughtSehText;
using qel::testing::SehText;

using qel::testing::FaultCase;
using qel::testing::kFaults;

// Every encoding of a division by zero arrives as one; how an overflowing
// quotient arrives is the system's word (Windows: STATUS_INTEGER_OVERFLOW;
// Wine takes the Linux kernel's, which names both a division by zero), and
// either way it arrives.
TEST(SehTranslation, EveryEncodingOfAnIntegerDivisionFaultArrives) {
  for (const qel::testing::IntegerDivision& division : qel::testing::kIntegerDivisions) {
    SCOPED_TRACE(division.name);
    std::string zero;
    std::string overflow;
    std::thread([&] {
      E_SEHException::EnableSEHException();
      zero = CaughtSehText([&] { division.divide(division.overflowingDividend, 0); });
      overflow = CaughtSehText([&] { division.divide(division.overflowingDividend, division.overflowingDivisor); });
    }).join();
    EXPECT_EQ(zero, SehText("c0000094"));
    EXPECT_TRUE(overflow == SehText("c0000095") || overflow == SehText("c0000094")) << overflow;
  }
}

// What a thread without translation does with a fault: the process ends
// with the fault's code, as it would without the library. The error mode
// keeps the system from offering a debugger first.
TEST(SehTranslation, ThreadsThatDidNotEnableItEndTheProcessWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::thread(&E_SEHException::EnableSEHException).join();  // the handler is there
  for (const FaultCase& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    const unsigned long code = std::strtoul(fault.code, nullptr, 16);
    EXPECT_EXIT(
        {
          SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
          std::thread(fault.raise).join();
        },
        testing::ExitedWithCode(static_cast<int>(code)), "");
  }
}

// Whether the system this runs on is Wine, which says so through an export
// of its own ntdll.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The thread gets its guard page back once the exception is handled, and
// overflows again as it did the first time.
TEST(SehTranslation, StackOverflowArrivesAndCanHappenAgain) {
  // Wine sets the exception up with 1.8 to 4 KiB of stack left, not the
  // guarantee SetThreadStackGuarantee asked for ("virtual_setup_exception
  // stack overflow 1808 bytes"); the vectored handler is called there,
  // overflows again at once, and Wine ends the thread without a word: no
  // handler can throw from it.
  if (UnderWine()) GTEST_SKIP() << "Wine leaves an overflowing thread too little stack to handle the overflow";
  int overflows = 0;
  std::thread([&] { overflows = qel::testing::CaughtStackOverflows(); }).join();
  EXPECT_EQ(overflows, 2);
}

}  // namespace
