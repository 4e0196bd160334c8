// Fault translation on Windows: one vectored exception handler turns a
// hardware fault of a thread that enabled translation into E_SEHException
// with the fault's exception code, thrown as if the faulting instruction
// had thrown it; a fault of any other thread goes on to the process's other
// handlers, which end the process with that code.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "qel/faults/fault_test_support.h"
#include "qel/memory/exceptions.h"

namespace {

using qel::Exception::E_SEHException;
using qel::testing::FaultCase;
using qel::testing::kFaults;

// What a thread without translation does with a fault: the process ends
// with the fault's code, as it would without the library. The error mode
// keeps Windows from offering a debugger first (Wine, which does not heed
// it, finds none named in the tests' prefix).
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

}  // namespace
