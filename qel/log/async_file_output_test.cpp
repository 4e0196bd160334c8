// File outputs written off the caller's thread: what the caller sees of the
// queue (formatting on its thread, Flush, the overflow policies) and what a
// real process sees when it ends or forks with records still queued.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "qel/log/facade.h"
#include "qel/log/file_output_options.h"
#include "qel/log/file_output_test_support.h"
#include "qel/log/logger_extended.h"
#include "tests/support/child_process.h"

namespace qel::Log {
namespace {

namespace fs = std::filesystem;
using namespace qel::testing;  // the shared helpers of these tests

FileOutputOptions Asynchronous(std::size_t capacity = 4096, OverflowPolicy overflow = OverflowPolicy::Block) {
  FileOutputOptions options;
  options.async = AsyncOptions{.queueCapacity = capacity, .overflow = overflow};
  return options;
}

TEST(AsyncFileOutput, FlushWaitsForEveryEarlierRecord) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  LoggerExtended logger(Verbosity::Info);
  logger.SetPattern("%v");
  ASSERT_TRUE(logger.ToFile(file.c_str(), Asynchronous(64), false));
  std::string expected;
  for (int round = 0; round < 20; ++round) {
    for (int record = 0; record < 500; ++record) {
      const std::string message = std::to_string(round) + " " + std::to_string(record);
      logger.Log(Verbosity::Info, message.c_str());
      expected += message + "\r\n";
    }
    logger.Flush();
    ASSERT_EQ(ReadFile(file), expected) << "round " << round;
  }
}

// The thread id, the time and the verbosity name are the caller's: the
// callback runs on the logging thread, and each record carries its thread.
TEST(AsyncFileOutput, RecordsAreFormattedOnTheCallersThread) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  LoggerExtended logger(Verbosity::Info);
  ASSERT_TRUE(logger.ToFile(file.c_str(), Asynchronous(), false));
  std::mutex mutex;
  std::multiset<std::thread::id> callbackThreads;
  logger.SetVerbosityLevelFormat([&](Verbosity) {
    const std::lock_guard lock(mutex);
    callbackThreads.insert(std::this_thread::get_id());
    return "named";
  });
  std::multiset<std::thread::id> loggingThreads;
  std::map<std::string, std::string> expected;  // message to its record
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 3; ++thread)
      threads.emplace_back([&, thread] {
        const std::string message = "from " + std::to_string(thread);
        logger.Log(Verbosity::Info, message.c_str());
        const std::lock_guard lock(mutex);
        loggingThreads.insert(std::this_thread::get_id());
        expected[message] = DefaultRecord("named", message);
      });
  }
  logger.Flush();
  EXPECT_EQ(callbackThreads, loggingThreads);
  const std::vector<std::string> lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    const std::string message = line.substr(line.rfind("] ") + 2);
    ASSERT_TRUE(expected.contains(message)) << line;
    EXPECT_TRUE(MatchesRecords(line + "\r\n", expected[message])) << line;
  }
}

TEST(AsyncFileOutput, DestroyingTheLoggerWritesEverythingQueued) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  {
    LoggerExtended logger(Verbosity::Info);
    logger.SetPattern("%v");
    ASSERT_TRUE(logger.ToFile(file.c_str(), Asynchronous(1 << 16), false));
    for (int record = 0; record < 100'000; ++record) logger.Log(Verbosity::Info, std::to_string(record).c_str());
  }
  const std::vector<std::string> lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 100'000u);
  for (std::size_t record = 0; record < lines.size(); ++record) ASSERT_EQ(lines[record], std::to_string(record));
}

// Outputs made and dropped in turn, each with a writer that starts and
// stops: every stop waits for its writer's end, and none leaves a thread
// behind that holds up the next one, or the process's end.
TEST(AsyncFileOutput, WritersStartAndStopInTurn) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  for (int round = 0; round < 300; ++round) {
    LoggerExtended logger(Verbosity::Info);
    logger.SetPattern("%v");
    ASSERT_TRUE(logger.ToFile(file.c_str(), Asynchronous(16), false));
    logger.Log(Verbosity::Info, std::to_string(round).c_str());
  }
  const std::vector<std::string> lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 300u);
  for (std::size_t round = 0; round < lines.size(); ++round) ASSERT_EQ(lines[round], std::to_string(round));
}

#if !defined(_WIN32)
// FIFOs (mkfifo) are Linux's; a Windows named pipe has a server of its own.
// A pipe nobody reads yet holds the writer up, so the queue fills. What the
// reader gets then, and the drop count, must add up to what was logged.
class StalledPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(m_pipe.c_str(), 0600), 0);
    // Open for reading without waiting, so that the logger finds a reader;
    // reads block from then on.
    m_reader = ::open(m_pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(m_reader, 0);
    ASSERT_EQ(::fcntl(m_reader, F_SETFL, ::fcntl(m_reader, F_GETFL) & ~O_NONBLOCK), 0);
  }
  void TearDown() override {
    if (m_reader >= 0) ::close(m_reader);
  }

  // Reads the pipe until its writer closes it.
  [[nodiscard]] std::jthread Drain(std::string& into) const {
    return std::jthread([this, &into] {
      char chunk[1 << 16];
      for (ssize_t got; (got = ::read(m_reader, chunk, sizeof chunk)) > 0;) into.append(chunk, static_cast<std::size_t>(got));
    });
  }

  // The record numbers in `text`, which must be increasing.
  static std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers;
    for (const std::string& line : Lines(text)) numbers.push_back(std::stoi(line.substr(line.find(' ') + 1)));
    EXPECT_TRUE(std::ranges::is_sorted(numbers) && std::ranges::adjacent_find(numbers) == numbers.end());
    return numbers;
  }

  void ExpectEveryDropCounted(std::size_t capacity);

  TemporaryDirectory m_folder;
  const std::string m_pipe = m_folder.File("pipe");
  int m_reader = -1;
};

// What the reader gets and the drop count add up to what was logged, and the
// newest records are never the ones dropped.
void StalledPipe::ExpectEveryDropCounted(std::size_t capacity) {
  constexpr int kRecords = 20'000;
  std::string received;
  std::uint64_t dropped = 0;
  {
    // The logger goes first, closing the pipe, so that the reader ends.
    std::jthread reader;
    LoggerExtended logger(Verbosity::Info);
    logger.SetPattern("%v");
    ASSERT_TRUE(logger.ToFile(m_pipe.c_str(), Asynchronous(capacity, OverflowPolicy::DropOldest), false));
    const std::string padding(50, '.');
    for (int record = 0; record < kRecords; ++record)
      logger.Log(Verbosity::Info, (padding + " " + std::to_string(record)).c_str());
    reader = Drain(received);
    logger.Flush();
    dropped = logger.GetDroppedRecordCount();
  }
  const std::vector<int> numbers = Numbers(received);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(numbers.size() + dropped, static_cast<std::size_t>(kRecords));
  ASSERT_GE(numbers.size(), capacity);
  for (std::size_t newest = 0; newest < capacity; ++newest)
    EXPECT_EQ(numbers[numbers.size() - 1 - newest], kRecords - 1 - static_cast<int>(newest));
}

TEST_F(StalledPipe, DropOldestCountsEveryDroppedRecord) { ExpectEveryDropCounted(16); }

// A queue larger than its first slots grows before it drops.
TEST_F(StalledPipe, DropOldestCountsEveryDroppedRecordOfAGrownQueue) { ExpectEveryDropCounted(1000); }

TEST_F(StalledPipe, BlockWaitsForRoomAndLosesNothing) {
  constexpr int kRecords = 20'000;
  std::string received;
  {
    std::jthread reader;
    LoggerExtended logger(Verbosity::Info);
    logger.SetPattern("%v");
    ASSERT_TRUE(logger.ToFile(m_pipe.c_str(), Asynchronous(4, OverflowPolicy::Block), false));
    std::jthread writer([&logger] {
      const std::string padding(50, '.');
      for (int record = 0; record < kRecords; ++record)
        logger.Log(Verbosity::Info, (padding + " " + std::to_string(record)).c_str());
    });
    reader = Drain(received);
    writer.join();
    logger.Flush();
    EXPECT_EQ(logger.GetDroppedRecordCount(), 0u);
  }
  const std::vector<int> numbers = Numbers(received);
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(numbers.back(), kRecords - 1);
}

// The reader goes away: the writer's write fails with a clear error instead
// of ending the process by the signal a write to such a pipe raises.
TEST_F(StalledPipe, ReaderThatGoesAwayIsReportedAndTheProcessGoesOn) {
  LoggerExtended logger(Verbosity::Info);
  ASSERT_TRUE(logger.ToFile(m_pipe.c_str(), Asynchronous(), false));
  const ReportedFailures failures(logger);
  ::close(std::exchange(m_reader, -1));
  logger.Log(Verbosity::Info, "nobody reads this");
  logger.Flush();
  EXPECT_GE(failures.Containing("Failed writing to log file " + m_pipe + ": Broken pipe"), 1u);
}

#endif

// A real process returns from main with records queued: they are all in the
// file afterwards, written when the library unloads.
TEST(AsyncFileOutput, QueuedRecordsAreWrittenWhenTheProcessEnds) {
  const struct {
    const char* mode;
    std::vector<std::string> mustHold;  // lines that must be there, once each
    bool othersAllowed;                 // lines of a thread still logging at the end
  } kCases[] = {
      {"exit",
       [] {
         std::vector<std::string> lines;
         for (int thread = 0; thread < 4; ++thread)
           for (int record = 0; record < 5000; ++record) lines.push_back(std::to_string(thread) + " " + std::to_string(record));
         return lines;
       }(),
       false},
      {"leak",
       [] {
         std::vector<std::string> lines;
         for (int record = 0; record < 50'000; ++record) lines.push_back(std::to_string(record));
         return lines;
       }(),
       false},
      {"busy",
       [] {
         std::vector<std::string> lines;
         for (int record = 0; record < 1000; ++record) lines.push_back("main " + std::to_string(record));
         return lines;
       }(),
       true},
  };
  for (const auto& each : kCases) {
    TemporaryDirectory folder;
    const std::string file = folder.File("run.log");
    const qel::testing::ProgramRun run = qel::testing::RunProgram(QEL_LOG_TEST_PROGRAM, {each.mode, file});
    EXPECT_EQ(run.exitCode, 0) << each.mode;
    bool whole = false;
    std::vector<std::string> lines = Lines(ReadFile(file), &whole);
    EXPECT_TRUE(whole) << each.mode;
    std::multiset<std::string> found(lines.begin(), lines.end());
#if defined(_WIN32)
    // Windows ends every other thread, the writer among them, before the
    // library unloads: a thread ended inside the output, the writer in the
    // middle of a batch as well as a thread still logging, leaves it in a
    // state no one knows, and nothing more is written. The process still
    // ends, with no line twice and none that was not logged.
    for (const std::string& line : each.mustHold) EXPECT_LE(found.count(line), 1u) << each.mode << ": " << line;
    if (!each.othersAllowed) {
      EXPECT_LE(lines.size(), each.mustHold.size()) << each.mode;
    }
    continue;
#endif
    for (const std::string& line : each.mustHold) EXPECT_EQ(found.count(line), 1u) << each.mode << ": " << line;
    if (each.othersAllowed)
      EXPECT_TRUE(std::ranges::all_of(lines, [](const std::string& line) { return line.starts_with("main ") || line.starts_with("busy "); }));
    else
      EXPECT_EQ(lines.size(), each.mustHold.size()) << each.mode;
  }
}

// A host unloads the library, through the module that uses it, while a
// logger the module never destroyed still queues records: they are written
// then, the writer stops, and the library leaves the process.
TEST(AsyncFileOutput, QueuedRecordsAreWrittenWhenTheLibraryIsUnloaded) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  const qel::testing::ProgramRun run = qel::testing::RunProgram(
      QEL_LOG_UNLOAD_TEST_PROGRAM, {QEL_LOG_TEST_MODULE, QEL_LIBRARY_FILE, file, "50000"});
  ASSERT_EQ(run.exitCode, 0) << (run.lines.empty() ? "" : run.lines.front());
  const std::vector<std::string> lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 50'000u);
  for (std::size_t record = 0; record < lines.size(); ++record) ASSERT_EQ(lines[record], std::to_string(record));
}

#if !defined(_WIN32)
// Windows has no fork.
// Forks while another thread logs: no child hangs on a lock the other thread
// held, every child writes its own records, and none writes again what the
// parent had queued or held (the output written by its callers holds the
// parent's latest records at every fork).
TEST(AsyncFileOutput, ForkedChildWritesItsOwnRecordsOnly) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  const qel::testing::ProgramRun run = qel::testing::RunProgram(QEL_LOG_TEST_PROGRAM, {"fork", file});
  ASSERT_EQ(run.exitCode, 0);
  for (const std::string& written : {file, file + ".sync"}) {
    bool whole = false;
    const std::vector<std::string> lines = Lines(ReadFile(written), &whole);
    EXPECT_TRUE(whole) << written;
    std::map<std::string, int> counts;
    for (const std::string& line : lines) ++counts[line];
    for (int record = 0; record < 5000; ++record)
      EXPECT_EQ(counts["parent " + std::to_string(record)], 1) << written << ": " << record;
    for (int child = 0; child < 4; ++child)
      for (int record = 0; record < 100; ++record)
        EXPECT_EQ(counts["child " + std::to_string(child) + " " + std::to_string(record)], 1)
            << written << ": " << child << " " << record;
    EXPECT_TRUE(std::ranges::all_of(counts, [](const auto& entry) { return entry.second == 1; })) << written;
  }
}

#endif

// The process-wide logger gets the same file outputs.
TEST(AsyncFileOutput, FacadeOutputFileRotatesAndCountsDrops) {
  TemporaryDirectory folder;
  const std::string file = folder.File("run.log");
  StdoutCapture console;
  SetPattern("%v");
  FileOutputOptions options = Asynchronous();
  options.truncate = true;
  ASSERT_TRUE(SetOutputFile(file.c_str(), options, false));
  Info("first");
  RotateOutputFile();
  Info("second");
  Flush();
  EXPECT_EQ(ReadFile(folder.File("run.1.log")), "first\r\n");
  EXPECT_EQ(ReadFile(file), "second\r\n");
  EXPECT_EQ(GetDroppedRecordCount(), 0u);
  if (kConsoleFollowsRedirection) {
    EXPECT_EQ(console.Text(), "first\r\nsecond\r\n");
  }

  EXPECT_FALSE(SetOutputFile(nullptr, false));
  SetPattern(nullptr);
}

}  // namespace
}  // namespace qel::Log
