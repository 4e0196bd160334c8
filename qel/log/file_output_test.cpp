// File outputs made from FileOutputOptions: rotation by size, by period and
// on request, the archives kept, and what happens when the file system
// fails them. Every behaviour holds alike for an output written by its
// callers and one written by a writer thread: each test runs in both modes.
#include <gtest/gtest.h>
#include <spdlog/common.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qel/log/file_output_options.h"
#include "qel/log/file_output_test_support.h"
#include "qel/log/logger_extended.h"
#include "qel/log/logger_extended_internal.h"

namespace qel::Log {
namespace {

namespace fs = std::filesystem;
using namespace qel::testing;  // the shared helpers of these tests
using detail::LoggerExtendedAccess;
using Clock = spdlog::log_clock;

enum class Mode { Callers, Writer };

class FileOutput : public ::testing::TestWithParam<Mode> {
 protected:
  // Options for this test's mode: asynchronous ones with a small queue, so
  // that it fills.
  [[nodiscard]] FileOutputOptions Options(RotationOptions rotation = {}) const {
    FileOutputOptions options;
    options.rotation = rotation;
    if (GetParam() == Mode::Writer) options.async = AsyncOptions{.queueCapacity = 64};
    return options;
  }

  // A logger at Trace whose records are their message alone, writing to
  // `file` as `options` say.
  static LoggerExtended MessageLogger(const std::string& file, const FileOutputOptions& options) {
    LoggerExtended logger(Verbosity::Trace);
    logger.SetPattern("%v");
    EXPECT_TRUE(logger.ToFile(file.c_str(), options, false));
    return logger;
  }

  TemporaryDirectory m_folder;
  const std::string m_file = m_folder.File("run.log");
};

INSTANTIATE_TEST_SUITE_P(Modes, FileOutput, ::testing::Values(Mode::Callers, Mode::Writer),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return mode.param == Mode::Callers ? "Callers" : "Writer";
                         });

// The contents of the log's files, oldest first.
std::vector<std::string> Contents(const fs::path& folder, std::string_view stem = "run",
                                  std::string_view extension = ".log") {
  std::vector<std::string> contents;
  for (const fs::path& file : LogFilesOldestFirst(folder, stem, extension)) contents.push_back(ReadFile(file));
  return contents;
}

// A local time on the calendar.
Clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&local));
}

TEST_P(FileOutput, WritesTheDefaultRecordLayout) {
  {
    LoggerExtended logger(Verbosity::Info);
    ASSERT_TRUE(logger.ToFile(m_file.c_str(), Options(), false));
    logger.Log(Verbosity::Info, "abc");
    logger.Flush();
    EXPECT_TRUE(MatchesRecords(ReadFile(m_file), DefaultRecord("info", "abc"))) << ReadFile(m_file);
  }
  // Appending by default, emptied first when asked.
  LoggerExtended logger(Verbosity::Info);
  FileOutputOptions truncating = Options();
  truncating.truncate = true;
  ASSERT_TRUE(logger.ToFile(m_file.c_str(), Options(), false));
  logger.Log(Verbosity::Info, "abc");
  logger.Flush();
  EXPECT_TRUE(MatchesRecords(ReadFile(m_file), DefaultRecord("info", "abc"), 2)) << ReadFile(m_file);
  ASSERT_TRUE(logger.ToFile(m_file.c_str(), truncating, false));
  logger.Log(Verbosity::Info, "abc");
  logger.Flush();
  EXPECT_TRUE(MatchesRecords(ReadFile(m_file), DefaultRecord("info", "abc"))) << ReadFile(m_file);
}

// Records of 11 bytes into files of at most 100: nine to a file, whole and
// in order; a record longer than the limit fills a file alone.
TEST_P(FileOutput, RotatesBySize) {
  {
    LoggerExtended logger = MessageLogger(m_file, Options({.maxFileSize = 100, .maxArchives = 10}));
    for (int record = 0; record < 30; ++record) logger.Log(Verbosity::Info, ("record " + std::to_string(record + 10)).c_str());
    logger.Log(Verbosity::Info, std::string(150, 'x').c_str());
    logger.Log(Verbosity::Info, "after");
  }
  const std::vector<std::string> files = Contents(m_folder.Path());
  ASSERT_EQ(files.size(), 6u);
  std::string all;
  for (std::size_t file = 0; file < 4; ++file) {
    EXPECT_EQ(files[file].size(), file < 3 ? 99u : 33u) << file;
    all += files[file];
  }
  std::string expected;
  for (int record = 0; record < 30; ++record) expected += "record " + std::to_string(record + 10) + "\r\n";
  EXPECT_EQ(all, expected);
  EXPECT_EQ(files[4], std::string(150, 'x') + "\r\n");
  EXPECT_EQ(files[5], "after\r\n");
}

// Each rotation renames the file to the first archive and shifts the others;
// beyond maxArchives the oldest goes.
TEST_P(FileOutput, KeepsNumberedArchives) {
  const struct {
    const char* name;
    std::size_t maxArchives;
    std::vector<const char*> newestFirst;  // the file, then archives 1, 2, ...
  } kCases[] = {
      {"run.log", 3, {"run.log", "run.1.log", "run.2.log", "run.3.log"}},
      {"run", 2, {"run", "run.1", "run.2"}},
      {".hidden", 1, {".hidden", ".hidden.1"}},
      {"data.tar.gz", 1, {"data.tar.gz", "data.tar.1.gz"}},
#if !defined(_WIN32)  // Windows names are UTF-16: bytes that are no UTF-8 spell none
      {"not-utf8-\xff\xfe.log", 1, {"not-utf8-\xff\xfe.log", "not-utf8-\xff\xfe.1.log"}},
#endif
      {"none.log", 0, {"none.log"}},
  };
  for (const auto& each : kCases) {
    TemporaryDirectory folder;
    constexpr std::size_t kRecords = 6;
    const auto message = [](std::size_t record) { return std::to_string(record) + " r"; };
    {
      LoggerExtended logger = MessageLogger(folder.File(each.name), Options({.maxArchives = each.maxArchives}));
      for (std::size_t record = 1; record <= kRecords; ++record) {
        logger.Log(Verbosity::Info, message(record).c_str());
        if (record < kRecords) logger.RotateFiles();
      }
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, each.newestFirst.size()) << each.name;
    for (std::size_t age = 0; age < each.newestFirst.size(); ++age)
      EXPECT_EQ(ReadFile(folder.Path() / each.newestFirst[age]), message(kRecords - age) + "\r\n")
          << each.newestFirst[age];
  }
}

TEST_P(FileOutput, RotatesOnRequestAndOnOpenOnlyWhatHoldsRecords) {
  WriteFile(m_file, "earlier run\r\n");
  {
    LoggerExtended logger = MessageLogger(m_file, Options({.rotateOnOpen = true}));
    EXPECT_EQ(ReadFile(m_folder.File("run.1.log")), "earlier run\r\n");
    logger.RotateFiles();  // empty: nothing to archive
    EXPECT_FALSE(fs::exists(m_folder.File("run.2.log")));
    logger.Log(Verbosity::Info, "this run");
  }
  EXPECT_EQ(Contents(m_folder.Path()), (std::vector<std::string>{"earlier run\r\n", "this run\r\n"}));

  // An empty file found on open stays the file.
  WriteFile(m_file, "");
  { LoggerExtended logger = MessageLogger(m_file, Options({.rotateOnOpen = true})); }
  EXPECT_FALSE(fs::exists(m_folder.File("run.2.log")));
}

// The records' own time decides the period, so the test sets it.
TEST_P(FileOutput, RotatesByPeriodOfTheRecordsTime) {
  const struct {
    const char* label;
    RotationOptions rotation;
    std::vector<std::pair<Clock::time_point, const char*>> records;
    std::vector<std::string> oldestFirst;
  } kCases[] = {
      {"daily at 02:30",
       {.period = RotationPeriod::Daily, .dailyAt = std::chrono::minutes(2 * 60 + 30)},
       {{LocalTime(2031, 1, 1, 10, 0, 0), "a"},
        {LocalTime(2031, 1, 2, 2, 29, 59), "b"},
        {LocalTime(2031, 1, 2, 2, 30, 0), "c"},
        {LocalTime(2031, 1, 2, 23, 0, 0), "d"},
        {LocalTime(2031, 1, 5, 8, 0, 0), "e"}},
       {"a\r\nb\r\n", "c\r\nd\r\n", "e\r\n"}},
      {"hourly",
       {.period = RotationPeriod::Hourly},
       {{LocalTime(2031, 3, 1, 10, 0, 0), "a"},
        {LocalTime(2031, 3, 1, 10, 59, 59), "b"},
        {LocalTime(2031, 3, 1, 11, 0, 0), "c"},
        {LocalTime(2031, 3, 1, 13, 30, 0), "d"}},
       {"a\r\nb\r\n", "c\r\n", "d\r\n"}},
      {"hourly and by size",
       {.maxFileSize = 6, .period = RotationPeriod::Hourly},
       {{LocalTime(2031, 3, 1, 10, 0, 0), "a"},
        {LocalTime(2031, 3, 1, 10, 1, 0), "b"},
        {LocalTime(2031, 3, 1, 10, 2, 0), "c"},
        {LocalTime(2031, 3, 1, 11, 0, 0), "d"}},
       {"a\r\nb\r\n", "c\r\n", "d\r\n"}},
  };
  for (const auto& each : kCases) {
    TemporaryDirectory folder;
    {
      LoggerExtended logger = MessageLogger(folder.File("run.log"), Options(each.rotation));
      for (const auto& [time, message] : each.records) LoggerExtendedAccess::LogAt(logger, time, Verbosity::Info, message);
    }
    EXPECT_EQ(Contents(folder.Path()), each.oldestFirst) << each.label;
  }
}

// A file found on open belongs to the period of its last change: yesterday's
// file is archived by today's first record, today's is written on.
TEST_P(FileOutput, FileFoundOnOpenBelongsToThePeriodOfItsLastChange) {
  const RotationOptions daily{.period = RotationPeriod::Daily};
  for (const bool yesterday : {true, false}) {
    TemporaryDirectory folder;
    const std::string file = folder.File("run.log");
    WriteFile(file, "old\r\n");
    const auto changed = fs::last_write_time(file);
    if (yesterday) fs::last_write_time(file, changed - std::chrono::hours(25));
    {
      LoggerExtended logger = MessageLogger(file, Options(daily));
      logger.Log(Verbosity::Info, "new");
    }
    // Just after midnight the file of "today" is a day old too.
    const bool crossedMidnight = fs::exists(folder.File("run.1.log")) && !yesterday;
    if (crossedMidnight) continue;
    const std::vector<std::string> expected =
        yesterday ? std::vector<std::string>{"old\r\n", "new\r\n"} : std::vector<std::string>{"old\r\nnew\r\n"};
    EXPECT_EQ(Contents(folder.Path()), expected);
  }
}

TEST_P(FileOutput, RefusesWhatToFileRefusesAndOptionsOutOfRange) {
  std::vector<std::string> refusedFiles{"bare-name.log", m_folder.File("missing/x.log")};
#if !defined(_WIN32)
  // Windows keeps no permission to write into a folder.
  const fs::path readOnly = m_folder.Path() / "read-only";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  refusedFiles.push_back((readOnly / "x.log").string());
#endif
  LoggerExtended logger(Verbosity::Info);
  for (const std::string& refused : refusedFiles) {
    EXPECT_FALSE(logger.ToFile(refused.c_str(), Options(), false)) << refused;
    EXPECT_FALSE(fs::exists(refused)) << refused;
  }
  EXPECT_FALSE(logger.ToFile(nullptr, Options(), false));

  FileOutputOptions lateInTheDay = Options({.period = RotationPeriod::Daily, .dailyAt = std::chrono::hours(24)});
  FileOutputOptions tooManyArchives = Options({.maxArchives = 1001});
  for (const FileOutputOptions& bad : {lateInTheDay, tooManyArchives})
    EXPECT_THROW((void)logger.ToFile(m_file.c_str(), bad, false), spdlog::spdlog_ex);
  if (GetParam() == Mode::Writer)
    for (const std::size_t capacity : {std::size_t{0}, (std::size_t{1} << 20) + 1}) {
      FileOutputOptions badQueue = Options();
      badQueue.async->queueCapacity = capacity;
      EXPECT_THROW((void)logger.ToFile(m_file.c_str(), badQueue, false), spdlog::spdlog_ex) << capacity;
    }

  // A folder and a pipe that nobody reads (a FIFO, on Linux) cannot be
  // opened: an error at once, not a wait for a reader.
  std::vector<std::string> unopenables{m_folder.Path().string() + "/"};
#if !defined(_WIN32)
  const std::string pipe = m_folder.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  unopenables.push_back(pipe);
#endif
  for (const std::string& unopenable : unopenables) {
    try {
      (void)logger.ToFile(unopenable.c_str(), Options(), false);
      ADD_FAILURE() << unopenable << " was opened";
    } catch (const spdlog::spdlog_ex& error) {
      EXPECT_TRUE(std::string_view(error.what()).starts_with("Failed opening file")) << error.what();
    }
  }
}

// An archive name taken by a folder: the rotation fails with a clear error,
// every record stays in the file, and the next rotation once the name is
// free archives them all.
TEST_P(FileOutput, RotationThatCannotRenameLosesNothing) {
  const fs::path obstacle = m_folder.Path() / "run.1.log";
  fs::create_directories(obstacle / "inside");
  LoggerExtended logger = MessageLogger(m_file, Options({.maxFileSize = 20, .maxArchives = 1}));
  const ReportedFailures failures(logger);
  logger.Log(Verbosity::Info, "first");
  try {
    logger.RotateFiles();
    ADD_FAILURE() << "the rotation succeeded";
  } catch (const spdlog::spdlog_ex& error) {
    EXPECT_NE(std::string_view(error.what()).find("Failed rotating log file " + m_file + ": cannot rename"),
              std::string_view::npos)
        << error.what();
  }
  // Rotation by size is due from here on: it fails once, and is not tried
  // again for every record.
  for (int record = 0; record < 10; ++record) logger.Log(Verbosity::Info, ("more " + std::to_string(record)).c_str());
  logger.Flush();
  EXPECT_EQ(failures.Containing("Failed rotating log file"), 1u);
  // A clock set back does not keep the next try away.
  LoggerExtendedAccess::LogAt(logger, Clock::now() - std::chrono::hours(24), Verbosity::Info, "earlier");
  logger.Flush();
  EXPECT_EQ(failures.Containing("Failed rotating log file"), 2u);
  std::string expected = "first\r\n";
  for (int record = 0; record < 10; ++record) expected += "more " + std::to_string(record) + "\r\n";
  expected += "earlier\r\n";
  EXPECT_EQ(ReadFile(m_file), expected);

  fs::remove_all(obstacle);
  logger.RotateFiles();
  EXPECT_EQ(ReadFile(obstacle), expected);
  EXPECT_EQ(ReadFile(m_file), "");
}

// Removed or renamed under the logger: the name gets a new file, and the
// renamed file keeps what it had.
TEST_P(FileOutput, FileRemovedOrMovedAwayIsStartedAgain) {
  LoggerExtended logger = MessageLogger(m_file, Options());
  const ReportedFailures failures(logger);
  logger.Log(Verbosity::Info, "a");
  logger.Flush();
  const std::string moved = m_folder.File("moved.log");
  fs::rename(m_file, moved);
  logger.Log(Verbosity::Info, "b");
  logger.Flush();
  EXPECT_EQ(ReadFile(moved), "a\r\n");
  EXPECT_EQ(ReadFile(m_file), "b\r\n");
  EXPECT_TRUE(failures.Messages().empty());

  fs::remove(m_file);
  if (fs::exists(m_file))
    GTEST_SKIP() << "this system keeps a removed file's name until its last handle is closed (Wine does, and "
                    "says nothing of the pending removal): no new file can take the name meanwhile";
  logger.Log(Verbosity::Info, "c");
  logger.Flush();
  EXPECT_EQ(ReadFile(m_file), "c\r\n");
  EXPECT_TRUE(failures.Messages().empty());
}

#if !defined(_WIN32)
// A device that refuses every write (/dev/full) and a limit of file size
// (RLIMIT_FSIZE) stand for a full disk; Windows has neither.
// A full disk: every write fails with a clear error, the device is never
// renamed, the other outputs get every record, and Flush returns.
TEST_P(FileOutput, FullDeviceIsReportedAndLeavesOtherOutputsAlone) {
  LoggerExtended logger = MessageLogger("/dev/full", Options({.maxFileSize = 1000}));
  logger.ToVariable(true, false);
  const ReportedFailures failures(logger);
  const std::string record(99, 'r');
  for (int count = 0; count < 2000; ++count) logger.Log(Verbosity::Info, record.c_str());
  logger.Flush();
  EXPECT_GE(failures.Containing("Failed writing to log file /dev/full: No space left on device"), 1u);
  EXPECT_EQ(logger.GetLogVariable().size(), 2000 * (record.size() + 2));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_FALSE(fs::exists("/dev/full.1"));
}

// Runs `body` in a child process of its own whose files cannot grow beyond
// `bytes` (writes beyond fail with EFBIG, as on a full disk) until `body`
// calls the function it is given, which gives them room again. The child
// exits with what `body` returns, 0 meaning success.
template <class Body>
void ExpectInChildWithFileSizeLimit(rlim_t bytes, Body body) {
  const auto run = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::_Exit(body([&] {
      limit.rlim_cur = unlimited;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }));
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Records the file could not take are written once it can, exactly once and
// in order.
TEST_P(FileOutput, RecordsKeptThroughAFullDiskAreWrittenLater) {
  ExpectInChildWithFileSizeLimit(10'000, [this](const auto& giveRoom) {
    LoggerExtended logger = MessageLogger(m_file, Options());
    const ReportedFailures failures(logger);
    for (int record = 0; record < 2000; ++record) logger.Log(Verbosity::Info, ("record " + std::to_string(record)).c_str());
    logger.Flush();
    if (failures.Containing("Failed writing to log file") == 0) return 2;
    giveRoom();
    logger.Flush();
    const std::vector<std::string> lines = Lines(ReadFile(m_file));
    if (lines.size() != 2000) return 3;
    for (std::size_t record = 0; record < lines.size(); ++record)
      if (lines[record] != "record " + std::to_string(record)) return 4;
    return 0;
  });
}

// Beyond what it may hold, records are lost, and the report says how many:
// exactly those missing from the file, which has the others in order.
TEST_P(FileOutput, RecordsBeyondWhatCanBeHeldAreCountedAsLost) {
  ExpectInChildWithFileSizeLimit(0, [this](const auto& giveRoom) {
    constexpr int kRecords = 60'000;  // about 6 MiB
    LoggerExtended logger = MessageLogger(m_file, Options());
    const ReportedFailures failures(logger);
    const std::string padding(90, '.');
    for (int record = 0; record < kRecords; ++record)
      logger.Log(Verbosity::Info, (padding + std::to_string(100'000 + record)).c_str());
    logger.Flush();
    giveRoom();
    logger.Flush();
    const std::vector<std::string> lines = Lines(ReadFile(m_file));
    // Every line a record, in order, none twice.
    int previous = -1;
    for (const std::string& line : lines) {
      const int number = std::stoi(line.substr(padding.size())) - 100'000;
      if (number <= previous) return 2;
      previous = number;
    }
    const std::string lost =
        std::to_string(kRecords - lines.size()) + " records that came while it could not be written were lost";
    if (lines.size() == kRecords || failures.Containing(lost) != 1) return 3;
    return 0;
  });
}

#endif

// Eight threads, about a hundred rotations: every record in exactly one
// file, exactly once, each file within the limit, each thread's records in
// the order it logged them.
TEST_P(FileOutput, NoRecordLostOrDuplicatedAcrossRotationsUnderThreads) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 12'000;
  constexpr std::uint64_t kLimit = 6000;
  {
    LoggerExtended logger = MessageLogger(m_file, Options({.maxFileSize = kLimit, .maxArchives = 1000}));
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
      threads.emplace_back([&logger, thread] {
        for (int record = 0; record < kRecords; ++record)
          logger.Log(Verbosity::Info, (std::to_string(thread) + " " + std::to_string(record)).c_str());
      });
  }
  const std::vector<fs::path> files = LogFilesOldestFirst(m_folder.Path());
  EXPECT_GE(files.size(), 100u);
  std::vector<int> next(kThreads, 0);
  bool inOrder = true;
  for (const fs::path& file : files) {
    const std::string text = ReadFile(file);
    EXPECT_LE(text.size(), kLimit) << file;
    bool whole = false;
    for (const std::string& line : Lines(text, &whole)) {
      const std::size_t blank = line.find(' ');
      const int thread = std::stoi(line.substr(0, blank));
      const int record = std::stoi(line.substr(blank + 1));
      inOrder = inOrder && thread >= 0 && thread < kThreads && record == next[static_cast<std::size_t>(thread)];
      if (thread >= 0 && thread < kThreads) next[static_cast<std::size_t>(thread)] = record + 1;
    }
    EXPECT_TRUE(whole) << file;
  }
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(next, std::vector<int>(kThreads, kRecords));
}

}  // namespace
}  // namespace qel::Log
