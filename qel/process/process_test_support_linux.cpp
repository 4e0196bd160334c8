#include <sys/ptrace.h>

#include "qel/process/debug_support.h"
#include "qel/process/process_test_support.h"

namespace qel::testing {

int AskChildWhetherDebugged(const std::filesystem::path& /*testProgram*/, bool traced) {
  return RunInChild([traced] {
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 3;
    return Debug::IsDebuggerAttached() ? 1 : 0;
  }).status;
}

}  // namespace qel::testing
