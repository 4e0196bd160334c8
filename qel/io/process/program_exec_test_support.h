// Test support of the program runner's tests: readable names of its
// results in the messages of failed expectations, and the cases of the
// capture limit.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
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

/// Runs the capture limit's cases: `run` starts, with the options it is
/// given, a program that writes 300,000 "a" on its output (more than a pipe
/// holds: it ends only if the rest is read) and "err" on its error.
inline void ExpectTheCaptureLimitKeepsTheStartAndReadsTheRest(
    const std::function<ProgramExecResult(const ProgramExecOptions&)>& run) {
  const struct {
    std::size_t limit;
    std::size_t kept;
    bool truncated;
  } cases[] = {{0, 0, true}, {1000, 1000, true}, {300000, 300000, false}, {400000, 300000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit);
    ProgramExecOptions options;
    options.captureLimit = c.limit;
    const ProgramExecResult result = run(options);
    EXPECT_EQ(result.end, EProgramEnd::Exited);
    EXPECT_EQ(result.output, String(c.kept, 'a'));
    EXPECT_EQ(result.outputTruncated, c.truncated);
    EXPECT_EQ(result.error, String("err").substr(0, c.limit));
    EXPECT_EQ(result.errorTruncated, c.limit < 3);
  }
}

}  // namespace qel::IO
