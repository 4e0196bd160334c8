// The logger where only Linux shows the fault: a device that refuses every
// write (/dev/full), and the child of fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "qel/log/log_test_support.h"
#include "qel/log/logger_extended.h"

namespace qel::Log {
namespace {

using namespace qel::Log::testing;  // the shared helpers of these tests

// A sink that fails does not keep the record from the others; a file sink
// that cannot write out its buffer when removed is removed all the same, and
// the removal keeps its result.
TEST(LoggerExtended, FailingSinkLeavesTheOthersAlone) {
  LoggerExtended logger(Verbosity::Info);
  logger.SetPattern("%v");
  ASSERT_TRUE(logger.ToFile("/dev/full", false, false));
  logger.ToVariable(true, false);
  const std::string large(1 << 16, 'x');  // bigger than the stream buffer: written at once, and fails
  logger.Log(Verbosity::Info, large.c_str());
  EXPECT_EQ(logger.GetLogVariable(), large + "\r\n");

  logger.Log(Verbosity::Info, "buffered");
  logger.Flush();
  EXPECT_EQ(CountOf(logger.GetLogVariable(), "buffered"), 1);

  logger.Log(Verbosity::Info, "buffered again");
  EXPECT_FALSE(logger.ToFile(nullptr, false, false));
  logger.Log(Verbosity::Info, "after the removal");
  EXPECT_EQ(CountOf(logger.GetLogVariable(), "after the removal"), 1);
}

// spdlog's own handler reports at most one failure a second; every failing
// write must reach the standard error stream, numbered, also from a logger
// moved from and used again.
TEST(LoggerExtended, EveryFailureOfASinkIsReported) {
  constexpr int kRecords = 5;
  const std::string large(1 << 16, 'x');  // bigger than the stream buffer: each record fails at once
  LoggerExtended moved(Verbosity::Info);
  LoggerExtended target(std::move(moved));
  for (LoggerExtended* logger : {&target, &moved}) {
    ASSERT_TRUE(logger->ToFile("/dev/full", false, false));
    StreamCapture errors(stderr);
    for (int record = 0; record < kRecords; ++record) logger->Log(Verbosity::Info, large.c_str());
    const std::string text = errors.Text();
    EXPECT_EQ(CountOf(text, "[*** LOG ERROR #"), kRecords) << text;
    EXPECT_EQ(CountOf(text, "{Failed writing to file /dev/full"), kRecords) << text;
    EXPECT_EQ(CountOf(text, "\n"), kRecords) << text;
    EXPECT_FALSE(logger->ToFile(nullptr, false, false));
  }
}

// The child of fork is a thread of another id than the thread that forked,
// although it starts as its copy (and spdlog's cache of the id with it).
TEST(LoggerExtended, ThreadIdInTheChildOfForkIsTheChildsOwn) {
  for (const bool fromAnotherThread : {false, true}) {
    SCOPED_TRACE(fromAnotherThread ? "forked from another thread" : "forked from the test's thread");
    std::string record;
    pid_t child = 0;
    const auto forkAndLog = [&] {
      LoggerExtended logger = VariableLogger(Verbosity::Info);
      logger.SetPattern("%P %t");
      logger.Log(Verbosity::Info, "in the parent: the back end caches this thread's id");
      logger.ClearLogVariable();
      int pipeEnds[2];
      ASSERT_EQ(::pipe(pipeEnds), 0);
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        logger.Log(Verbosity::Info, "in the child");
        const std::string text = logger.GetLogVariable();
        const bool written = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
      }
      ::close(pipeEnds[1]);
      char buffer[256];
      for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        record.append(buffer, static_cast<std::size_t>(got));
      ::close(pipeEnds[0]);
    };
    if (fromAnotherThread)
      std::thread(forkAndLog).join();
    else
      forkAndLog();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's only thread has the id of its process.
    EXPECT_EQ(record, std::to_string(child) + " " + std::to_string(child) + "\r\n");
  }
}

}  // namespace
}  // namespace qel::Log
