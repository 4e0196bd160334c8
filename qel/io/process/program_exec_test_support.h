// Test support of the program runner's tests: readable names of its
// results in the messages of failed expectations.
#pragma once

#include <ostream>

#include "qel/io/process/program_exec.h"

namespace qel::IO {

inline void PrintTo(EProgramEnd end, std::ostream* out) {
  constexpr const char* kNames[] = {"Exited", "Signalled", "TimedOut", "Stopped", "Failed"};
  *out << kNames[static_cast<int>(end)];
}

inline void PrintTo(EProgramFailure failure, std::ostream* out) {
  constexpr const char* kNames[] = {"None", "InvalidRequest", "WorkingDirectory", "Start", "Resources", "Watching"};
  *out << kNames[static_cast<int>(failure)];
}

}  // namespace qel::IO
