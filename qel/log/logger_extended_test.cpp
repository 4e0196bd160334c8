/*
 * Drives LoggerExtended through its public operations and compares the text that comes out: record
 * layout, level filtering, patterns and name callbacks, adding and removing sinks, moves, and
 * logging from many threads. Records mostly go to the log variable, which is read back at once.
 * Records sent to a file are read back only after a flush, or after the logger was destroyed or
 * assigned over. Tests of the default pattern match with MatchesRecords, since the time in a
 * record varies; those that set a short pattern such as "%v" compare the exact text, "\r\n"
 * included.
 */
#include "qel/log/logger_extended.h"

#include <gtest/gtest.h>
#include <spdlog/common.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel/log/log_test_support.h"

namespace qel::Log {
namespace {

using namespace qel::Log::testing;  // the shared helpers of these tests

// A new logger has no outputs, so a record that passes the level still goes nowhere. The capture
// is set up before the logger, so that stray console output at any point would show.
TEST(LoggerExtended, WithoutSinksWritesNothing) {
  StdoutCapture output;
  LoggerExtended logger(Verbosity::Info);
  logger.Log(Verbosity::Info, "abc");
  logger.Flush();
  EXPECT_EQ(logger.GetLogVariable(), "");
  EXPECT_EQ(output.Text(), "");
}

TEST(LoggerExtended, RecordLayoutInTheDefaultPattern) {
  LoggerExtended logger = VariableLogger(Verbosity::Info);
  logger.Log(Verbosity::Info, "abc");
  EXPECT_TRUE(MatchesRecords(logger.GetLogVariable(), DefaultRecord("info", "abc")))
      << logger.GetLogVariable();
}

// The messages hold format braces and pattern flags, which would come out altered if the text were
// ever taken as a format string or as a pattern. A null message gives the same record as an empty
// one.
TEST(LoggerExtended, MessagesAreWrittenVerbatim) {
  LoggerExtended logger = VariableLogger();
  for (const char* message : {"{} {0} {:>8}", "100% %v %l %%", "tab\there", ""}) {
    logger.ClearLogVariable();
    logger.Log(Verbosity::Error, message);
    EXPECT_TRUE(MatchesRecords(logger.GetLogVariable(), DefaultRecord("error", message)))
        << logger.GetLogVariable();
  }
  logger.ClearLogVariable();
  logger.Log(Verbosity::Error, nullptr);
  EXPECT_TRUE(MatchesRecords(logger.GetLogVariable(), DefaultRecord("error", "")));
}

// The record carries the local time: under a zone far from UTC the printed
// clock time, read back in that zone, lies between the instants around the call.
TEST(LoggerExtended, RecordTimeIsLocalWithMilliseconds) {
  const char* previous = std::getenv("TZ");
  // Copied because changing the environment may invalidate the pointer that getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  // POSIX zone strings count westward, so the minus sign puts this zone five and a half hours east
  // of UTC.
  qel::testing::SetEnvironmentEntry("TZ", "QEL-05:30");
  ::tzset();

  LoggerExtended logger = VariableLogger();
  // Rounded down because the record keeps whole milliseconds only: a record made at 12.3457 s
  // prints 12.345, which would seem earlier than an unrounded start of 12.3452.
  const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  logger.Log(Verbosity::Info, "now");
  const auto after = std::chrono::system_clock::now();

  std::tm printed{};
  int milliseconds = 0;
  ASSERT_EQ(std::sscanf(logger.GetLogVariable().c_str(), "[%d-%d-%d %d:%d:%d.%d]", &printed.tm_year, &printed.tm_mon,
                        &printed.tm_mday, &printed.tm_hour, &printed.tm_min, &printed.tm_sec, &milliseconds),
            7);
  // std::tm counts years from 1900 and months from 0, so a printed 2024-03 must become 124 and 2.
  printed.tm_year -= 1900;
  printed.tm_mon -= 1;
  // Leaves it to mktime to find out whether daylight saving applies.
  printed.tm_isdst = -1;
  const auto recorded =
      std::chrono::system_clock::from_time_t(std::mktime(&printed)) + std::chrono::milliseconds(milliseconds);

  // Must come after mktime above, which reads the printed time in the zone under test. A variable
  // that was unset is removed again, not left empty.
  if (previous != nullptr)
    qel::testing::SetEnvironmentEntry("TZ", saved.c_str());
  else
    qel::testing::RemoveEnvironmentEntry("TZ");
  ::tzset();
  EXPECT_LE(before, recorded);
  EXPECT_LE(recorded, after);
}

TEST(LoggerExtended, LevelNamesAndFiltering) {
  const struct {
    Verbosity verbosity;
    const char* name;
  } kRecords[] = {{Verbosity::Error, "[error]"}, {Verbosity::Warn, "[warning]"}, {Verbosity::Info, "[info]"},
                  {Verbosity::Debug, "[debug]"}, {Verbosity::Trace, "[trace]"}};
  // The last two values lie outside the scale and must behave as Off.
  const Verbosity kLevels[] = {Verbosity::Off,   Verbosity::Error, Verbosity::Warn,          Verbosity::Info,
                               Verbosity::Debug, Verbosity::Trace, static_cast<Verbosity>(9), static_cast<Verbosity>(-1)};
  for (Verbosity level : kLevels) {
    LoggerExtended logger = VariableLogger(level);
    // Read back from the logger, not taken from `level`: for 9 or -1 it gives 0, so that no record
    // is expected below.
    const int threshold = static_cast<int>(logger.GetVerbosityLevel());
    for (const auto& record : kRecords) {
      logger.Log(record.verbosity, "m");
      // Higher values are more verbose. At Warn (2), Error (1) is written and Info (3) is not. The
      // text piles up over the loop, but each name occurs in one record only, so the count stays 0
      // or 1.
      const bool written = static_cast<int>(record.verbosity) <= threshold;
      EXPECT_EQ(CountOf(logger.GetLogVariable(), record.name), written ? 1 : 0)
          << "level " << static_cast<int>(level) << ", record " << record.name;
    }
    // A record at Off, or off the scale, is never written.
    logger.ClearLogVariable();
    // Off is 0 and would pass the comparison above at every level, hence the separate check; 6 is
    // one past Trace.
    logger.Log(Verbosity::Off, "m");
    logger.Log(static_cast<Verbosity>(6), "m");
    EXPECT_EQ(logger.GetLogVariable(), "");
  }
}

// The values 0 to 5 come back unchanged. Anything outside turns the logger off and is not clamped
// to the nearest level: 6 gives Off, not Trace.
TEST(LoggerExtended, VerbosityLevelRoundTrip) {
  const struct {
    int set;
    Verbosity expected;
  } kCases[] = {{0, Verbosity::Off},   {1, Verbosity::Error}, {2, Verbosity::Warn}, {3, Verbosity::Info},
                {4, Verbosity::Debug}, {5, Verbosity::Trace}, {6, Verbosity::Off},  {-3, Verbosity::Off}};
  LoggerExtended logger(Verbosity::Info);
  for (const auto& each : kCases) {
    logger.SetVerbosityLevel(static_cast<Verbosity>(each.set));
    EXPECT_EQ(logger.GetVerbosityLevel(), each.expected) << each.set;
  }
  EXPECT_EQ(LoggerExtended().GetVerbosityLevel(), Verbosity::Off);
}

// A pattern set before any sink exists is used by the sink added later, and a new pattern reaches
// the sinks already there. Text already written keeps its old form.
TEST(LoggerExtended, PatternAppliesToPresentAndLaterSinks) {
  LoggerExtended logger(Verbosity::Trace);
  logger.SetPattern("%v");
  logger.ToVariable(true, false);
  logger.Log(Verbosity::Error, "abc");
  EXPECT_EQ(logger.GetLogVariable(), "abc\r\n");

  // "%~" is not a flag the formatter knows, so it is expected to come out as it stands.
  logger.SetPattern("<%l|%~> %v");
  logger.Log(Verbosity::Warn, "def");
  EXPECT_EQ(logger.GetLogVariable(), "abc\r\n<warning|%~> def\r\n");

  logger.ClearLogVariable();
  logger.SetPattern(nullptr);
  logger.Log(Verbosity::Debug, "ghi");
  EXPECT_TRUE(MatchesRecords(logger.GetLogVariable(), DefaultRecord("debug", "ghi")));
}

TEST(LoggerExtended, VerbosityNameCallback) {
  LoggerExtended logger(Verbosity::Trace);
  logger.ToVariable(true, false);
  logger.ToVariable(true, false);
  int calls = 0;
  // The counter is captured by reference, so the copies of the callback all add to the same one. A
  // null result falls back to the usual level name, as the "warning" and "trace" records below
  // show.
  logger.SetVerbosityLevelFormat([&calls](Verbosity verbosity) -> const char* {
    ++calls;
    return verbosity == Verbosity::Info ? "NOTE" : nullptr;
  });
  logger.Log(Verbosity::Info, "abc");
  // Each sink formats with its own copy of the callback.
  EXPECT_EQ(calls, 2);
  const std::string once = DefaultRecord("NOTE", "abc");
  EXPECT_TRUE(MatchesRecords(logger.GetLogVariable(), once, 2)) << logger.GetLogVariable();

  logger.ClearLogVariable();
  logger.Log(Verbosity::Warn, "w");
  logger.Log(Verbosity::Trace, "t");
  const std::string text = logger.GetLogVariable();
  EXPECT_EQ(CountOf(text, "] [warning] w\r\n"), 2);
  EXPECT_EQ(CountOf(text, "] [trace] t\r\n"), 2);

  // Both an empty callback and SetPattern(nullptr) give the default pattern
  // back and drop the callback.
  for (bool byPattern : {false, true}) {
    // Set anew in each pass, so that both ways of resetting have a callback to drop.
    logger.SetVerbosityLevelFormat([](Verbosity) { return "X"; });
    if (byPattern)
      logger.SetPattern(nullptr);
    else
      logger.SetVerbosityLevelFormat({});
    logger.ClearLogVariable();
    calls = 0;
    logger.Log(Verbosity::Info, "abc");
    const std::string plain = DefaultRecord("info", "abc");
    EXPECT_TRUE(MatchesRecords(logger.GetLogVariable(), plain, 2)) << logger.GetLogVariable();
  }
}

// All variable sinks write to one shared text, so two of them store each record twice. The first
// argument adds a sink or removes them all; the second says whether to clear the text.
TEST(LoggerExtended, VariableSinksAddUpAndRemoveTogether) {
  LoggerExtended logger(Verbosity::Info);
  logger.SetPattern("%v");
  logger.ToVariable(true, false);
  logger.ToVariable(true, false);
  logger.Log(Verbosity::Info, "a");
  EXPECT_EQ(logger.GetLogVariable(), "a\r\na\r\n");

  // Removal without clearing: "b" is lost, while the text collected so far stays readable.
  logger.ToVariable(false, false);
  logger.Log(Verbosity::Info, "b");
  EXPECT_EQ(logger.GetLogVariable(), "a\r\na\r\n");

  // No sink is left to remove here, yet the text must still be cleared.
  logger.ToVariable(false, true);
  EXPECT_EQ(logger.GetLogVariable(), "");

  logger.ToVariable(true, false);
  logger.Log(Verbosity::Info, "c");
  // Clears the text only; the sink stays attached, so "d" arrives.
  logger.ClearLogVariable();
  logger.Log(Verbosity::Info, "d");
  EXPECT_EQ(logger.GetLogVariable(), "d\r\n");
}

TEST(LoggerExtended, ConsoleSinksAddUpAndRemoveTogether) {
  StdoutCapture output;
  LoggerExtended logger(Verbosity::Info);
  logger.ToConsole(true);
  logger.ToConsole(true);
  logger.Log(Verbosity::Info, "abc");
  const std::string once = DefaultRecord("info", "abc");
  EXPECT_TRUE(MatchesRecords(output.Text(), once, 2)) << output.Text();

  // One call removes both console sinks, however many calls added them.
  logger.ToConsole(false);
  logger.Log(Verbosity::Info, "more");
  EXPECT_EQ(CountOf(output.Text(), "more"), 0);
}

TEST(LoggerExtended, FilesAppendTruncateAndCloseOnDestruction) {
  TemporaryFolder folder;
  const std::string first = folder.File("first.log");
  const std::string second = folder.File("second.log");
  WriteFile(first, "old\r\n");
  WriteFile(second, "old\r\n");
  {
    // The block ends the logger before the files are read. Nothing calls Flush, so the destructor
    // has to get "both" onto the disk.
    LoggerExtended logger(Verbosity::Info);
    logger.SetPattern("%v");
    ASSERT_TRUE(logger.ToFile(first.c_str(), /*truncate=*/false, /*keepOtherFiles=*/false));
    // Keeping the other files is what lets "both" reach the first file too; the call before it had
    // passed false with nothing yet to remove.
    ASSERT_TRUE(logger.ToFile(second.c_str(), /*truncate=*/true, /*keepOtherFiles=*/true));
    logger.Log(Verbosity::Info, "both");
  }
  EXPECT_EQ(ReadFile(first), "old\r\nboth\r\n");
  EXPECT_EQ(ReadFile(second), "both\r\n");
}

// Every refusal adds nothing and still removes the file sinks present before.
TEST(LoggerExtended, ToFileRefusals) {
  TemporaryFolder folder;
  const std::filesystem::path readOnly = folder.Path() / "read-only";
  std::filesystem::create_directory(readOnly);
  // The folder can be listed and entered, but no file can be created in it.
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  WriteFile(folder.Path() / "plain-file", "");
  // In turn: a name without a folder, a folder that does not exist, and a plain file standing
  // where a folder is needed.
  std::vector<std::string> kRefused = {
      "bare-name.log",
      folder.File("missing/x.log"),
      folder.File("plain-file/x.log"),
  };
  // Windows keeps no write permission for folders: the attribute the
  // permissions set there protects files only.
  if (std::filesystem::path::preferred_separator == '/') kRefused.push_back((readOnly / "x.log").string());

  const std::string earlier = folder.File("earlier.log");
  for (const std::string& refused : kRefused) {
    LoggerExtended logger(Verbosity::Info);
    // Truncating empties the file for each pass and attaches the sink that the refused call must
    // remove.
    ASSERT_TRUE(logger.ToFile(earlier.c_str(), true, false));
    EXPECT_FALSE(logger.ToFile(refused.c_str(), true, false)) << refused;
    logger.Log(Verbosity::Info, "after");
    logger.Flush();
    EXPECT_EQ(ReadFile(earlier), "") << refused;
    EXPECT_FALSE(std::filesystem::exists(refused)) << refused;
  }

  LoggerExtended logger(Verbosity::Info);
  ASSERT_TRUE(logger.ToFile(earlier.c_str(), true, false));
  // A null path is the plain way to remove the file sinks; it also returns false.
  EXPECT_FALSE(logger.ToFile(nullptr, true, false));
  logger.Log(Verbosity::Info, "after");
  logger.Flush();
  EXPECT_EQ(ReadFile(earlier), "");
}

// Here the path is not refused with false: the failure comes from opening it, and arrives as an
// spdlog exception. The earlier file sink is gone by then, and the logger can still be used.
TEST(LoggerExtended, FileThatCannotBeOpenedThrowsAfterRemoval) {
  TemporaryFolder folder;
  const std::string earlier = folder.File("earlier.log");
  std::filesystem::create_directory(folder.Path() / "a-folder");
  LoggerExtended logger(Verbosity::Info);
  ASSERT_TRUE(logger.ToFile(earlier.c_str(), true, false));
  try {
    (void)logger.ToFile(folder.File("a-folder").c_str(), true, false);
    FAIL() << "opening a folder as a log file succeeded";
  } catch (const spdlog::spdlog_ex& error) {
    EXPECT_TRUE(std::string_view(error.what()).starts_with("Failed opening file")) << error.what();
  }
  logger.Log(Verbosity::Info, "after");
  logger.Flush();
  EXPECT_EQ(ReadFile(earlier), "");
}

TEST(LoggerExtended, MoveHandsOverTheLogVariable) {
  TemporaryFolder folder;
  const std::string file = folder.File("target.log");
  LoggerExtended target(Verbosity::Info);
  target.ToVariable(true, false);
  ASSERT_TRUE(target.ToFile(file.c_str(), true, false));
  target.Log(Verbosity::Info, "target's own");
  {
    // Held on the heap so that reset() below can free the moved-from object while its sinks live
    // on in `moved`. A sink still pointing into the old object would then write to freed memory.
    auto source = std::make_unique<LoggerExtended>(Verbosity::Debug);
    source->SetPattern("%l %v");
    source->ToVariable(true, false);
    source->Log(Verbosity::Debug, "first");
    LoggerExtended moved(std::move(*source));
    source.reset();  // the moved-from object's memory is gone from here on
    moved.Log(Verbosity::Debug, "second");
    EXPECT_EQ(moved.GetLogVariable(), "debug first\r\ndebug second\r\n");

    // Replaces the target's level, pattern, sinks and text together.
    target = std::move(moved);
  }
  // The target's old file got its record before the file sink went away.
  EXPECT_EQ(CountOf(ReadFile(file), "target's own"), 1);
  // Passes only because the Debug level came over with the move; the target was made at Info.
  target.Log(Verbosity::Debug, "third");
  target.Flush();
  EXPECT_EQ(target.GetVerbosityLevel(), Verbosity::Debug);
  EXPECT_EQ(target.GetLogVariable(), "debug first\r\ndebug second\r\ndebug third\r\n");
  EXPECT_EQ(CountOf(ReadFile(file), "third"), 0);
}

// A moved-from logger may be reused: it starts again without outputs.
TEST(LoggerExtended, MovedFromLoggerStartsEmpty) {
  LoggerExtended source = VariableLogger(Verbosity::Info);
  source.Log(Verbosity::Info, "kept by the target");
  LoggerExtended target(std::move(source));
  source.Log(Verbosity::Info, "nowhere");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.GetLogVariable(), "");
  source.ToVariable(true, false);
  // Accepted at Info and laid out in the default pattern. The new text belongs to the source
  // alone, so the target sees nothing of it.
  source.Log(Verbosity::Info, "again");
  EXPECT_TRUE(MatchesRecords(source.GetLogVariable(), DefaultRecord("info", "again")));
  EXPECT_EQ(CountOf(target.GetLogVariable(), "again"), 0);
}

// Many threads into one file sink and one variable sink: every record
// arrives exactly once in each, as a whole line.
TEST(LoggerExtended, ConcurrentRecordsArriveWholeAndOnce) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 100'000;
  TemporaryFolder folder;
  const std::string file = folder.File("shared.log");
  LoggerExtended logger(Verbosity::Info);
  ASSERT_TRUE(logger.ToFile(file.c_str(), true, false));
  logger.ToVariable(true, false);
  {
    // Each jthread joins when the vector is destroyed, so the closing brace waits until every
    // record is logged. The flush and the reads after it depend on that.
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
      threads.emplace_back([&logger, thread] {
        const std::string prefix = "thread " + std::to_string(thread) + " record ";
        for (int record = 0; record < kRecords; ++record)
          logger.Log(Verbosity::Info, (prefix + std::to_string(record)).c_str());
      });
  }
  logger.Flush();

  const std::string pid = "] [pid:" + std::to_string(qel::testing::SystemProcessId()) + "] [tid:";
  for (const std::string& text : {ReadFile(file), logger.GetLogVariable()}) {
    // One counter per record, at thread * kRecords + record: record 5 of thread 2 is at 200005.
    std::vector<char> seen(std::size_t{kThreads} * kRecords, 0);
    int lines = 0;
    bool wellFormed = true;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      // Text left over without a line end means a record was cut short.
      if (end == std::string::npos) {
        wellFormed = false;
        break;
      }
      const std::string_view line(text.data() + start, end - start);
      start = end + 2;
      ++lines;
      // The body is "thread T record R": parse it in place, since sscanf on
      // the whole remaining text would measure it first on every line.
      constexpr std::string_view kBody = "] [info] thread ";
      const std::size_t body = line.find(kBody);
      int thread = -1;
      int record = -1;
      // The time takes positions 1 to 23 after the bracket, so the process id part starts at 24.
      // The length is tested first because substr throws when it starts past the end.
      if (line.size() < 26 || line[0] != '[' || line.substr(24, pid.size()) != pid || body == std::string_view::npos) {
        wellFormed = false;
        break;
      }
      const char* cursor = line.data() + body + kBody.size();
      const char* lineEnd = line.data() + line.size();
      auto parsed = std::from_chars(cursor, lineEnd, thread);
      constexpr std::string_view kRecordWord = " record ";
      if (parsed.ec != std::errc() || std::string_view(parsed.ptr, lineEnd).substr(0, kRecordWord.size()) != kRecordWord) {
        wellFormed = false;
        break;
      }
      parsed = std::from_chars(parsed.ptr + kRecordWord.size(), lineEnd, record);
      // Digits must run up to the line end, so a line with another record's text mixed in fails
      // here. The range tests also keep the index below within `seen`.
      if (parsed.ec != std::errc() || parsed.ptr != lineEnd || thread < 0 || thread >= kThreads || record < 0 ||
          record >= kRecords) {
        wellFormed = false;
        break;
      }
      ++seen[static_cast<std::size_t>(thread) * kRecords + static_cast<std::size_t>(record)];
    }
    ASSERT_TRUE(wellFormed);
    EXPECT_EQ(lines, kThreads * kRecords);
    // A lost record would leave 0 and a repeated one 2; the line count alone would miss one of
    // each.
    EXPECT_TRUE(std::ranges::all_of(seen, [](char count) { return count == 1; }));
  }
}

}  // namespace
}  // namespace qel::Log
