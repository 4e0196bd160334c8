/*
 * Tests Logger handles, each with a logger of its own and, optionally, a pointer to the next
 * handle, to which records are passed on. What reaches the console or a file shows which handles
 * wrote a record and in what order. Files are read only after the handle was assigned over, which
 * is what writes out the buffered text.
 */
#include "qel/log/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qel/log/log_test_support.h"
#include "qel/memory/exceptions.h"

namespace qel::Log {
namespace {

using namespace qel::testing;  // the shared helpers of these tests

TEST(Logger, DefaultHandleIsOffUntilItsLevelIsSet) {
  TemporaryDirectory folder;
  const std::string file = folder.File("handle.log");
  Logger handle;
  EXPECT_EQ(handle.GetVerbosityLevel(), Verbosity::Off);
  ASSERT_TRUE(handle.ToFile(file.c_str(), true, false));
  handle.SetPattern("%v");
  handle.Log(Verbosity::Error, "before");
  handle.SetVerbosityLevel(Verbosity::Warn);
  handle.Log(Verbosity::Error, "after");
  handle.Log(Verbosity::Info, "filtered");
  EXPECT_FALSE(handle.ToFile("bare-name.log", true, true));
  handle.SetVerbosityLevel(Verbosity::Off);  // the logger flushes only when it goes
  handle = Logger();
  EXPECT_EQ(ReadFile(file), "after\r\n");
}

// Each logger of a chain applies its own level, in chain order; nothing
// flows backwards along the chain.
TEST(Logger, ChainFiltersPerHandle) {
  StdoutCapture output;
  Logger first(Verbosity::Info);
  // Each handle points to the one declared before it, so the handles are destroyed before those
  // they point to.
  Logger second(Verbosity::Debug, &first);
  Logger third(Verbosity::Trace, &second);
  first.SetPattern("first %v");
  second.SetPattern("second %v");
  third.SetPattern("third %v");
  for (Logger* handle : {&first, &second, &third}) handle->ToConsole(true);

  third.Log(Verbosity::Trace, "t");
  // Stops short of `first`, which is at Info; the Info record after it passes all three levels.
  third.Log(Verbosity::Debug, "d");
  third.Log(Verbosity::Info, "i");
  second.Log(Verbosity::Warn, "w");
  first.Log(Verbosity::Error, "e");
  third.Log(Verbosity::Off, "never");
  EXPECT_EQ(output.Text(),
            "third t\r\n"
            "third d\r\nsecond d\r\n"
            "third i\r\nsecond i\r\nfirst i\r\n"
            "second w\r\nfirst w\r\n"
            "first e\r\n");
}

TEST(Logger, MovesCarryLoggerAndChain) {
  StdoutCapture output;
  Logger end(Verbosity::Info);
  end.SetPattern("end %v");
  end.ToConsole(true);

  Logger original(Verbosity::Debug, &end);
  original.SetPattern("original %v");
  original.ToConsole(true);
  Logger moved(std::move(original));
  moved.Log(Verbosity::Info, "a");

  // The moved-from handle keeps its chain but has no logger of its own.
  original.Log(Verbosity::Info, "b");  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW(original.ToConsole(true), Exception::NullptrException);

  Logger assigned(Verbosity::Trace);
  assigned.SetPattern("replaced %v");
  assigned.ToConsole(true);
  assigned = std::move(moved);
  assigned.Log(Verbosity::Debug, "c");
  Logger& alias = assigned;  // self-assignment through another name
  // Must leave the logger intact: "d" still comes out in the "original" pattern. `end` is at Info
  // and would not write "c" or "d".
  assigned = std::move(alias);
  assigned.Log(Verbosity::Debug, "d");
  EXPECT_EQ(output.Text(), "original a\r\nend a\r\nend b\r\noriginal c\r\noriginal d\r\n");
}

TEST(Logger, AssignmentFlushesTheReplacedLogger) {
  TemporaryDirectory folder;
  const std::string file = folder.File("replaced.log");
  Logger handle(Verbosity::Info);
  ASSERT_TRUE(handle.ToFile(file.c_str(), true, false));
  handle.SetPattern("%v");
  handle.Log(Verbosity::Info, "kept");
  // No Flush is called, so "kept" is in the file only if replacing the logger writes out its
  // buffer.
  handle = Logger(Verbosity::Info);
  EXPECT_EQ(ReadFile(file), "kept\r\n");
}

}  // namespace
}  // namespace qel::Log
