// ProgramExec on Windows, with the test program as the child: the command
// line built so that the runtime's parser gives every argument back exactly,
// batch files kept from cmd.exe's reading, the standard handles alone
// inherited, the job object that ends a program and its children at its
// time limit or at a stop.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel/io/process/program_exec.h"
#include "qel/io/process/program_exec_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/open_handles.h"
#include "tests/support/process_liveness.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/temporary_directory.h"

namespace qel::IO {

namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = QEL_PROGRAM_EXEC_TEST_PROGRAM;

ProgramExecResult RunTestProgram(const Vector<String>& steps, const ProgramExecOptions& options = {}) {
  return ProgramExec(kProgram, steps, options);
}

std::string Text(const String& bytes) { return std::string(bytes.data(), bytes.size()); }

// Runs `body` with the test process's standard output and error handles on
// files, and gives what reached them.
std::pair<std::string, std::string> WithStandardHandlesInFiles(const std::function<void()>& body) {
  qel::testing::TemporaryDirectory folder;
  const auto open = [&](const char* name) {
    SECURITY_ATTRIBUTES shared{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    return CreateFileW((folder.Path() / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &shared, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE out = open("out");
  const HANDLE err = open("err");
  const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE savedErr = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  body();
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  SetStdHandle(STD_ERROR_HANDLE, savedErr);
  CloseHandle(out);
  CloseHandle(err);
  const auto read = [&](const char* name) {
    std::ifstream file(folder.Path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  return {read("out"), read("err")};
}

TEST(ProgramExecTest, ArgumentsArriveExactlyAsGiven) {
  const Vector<String> arguments = {
      "two words", "\"double\"", "back\\slash", "trailing\\", "\\\\\"", "", "a\\\\b c\\", "%PATH% & | < >",
      "caf\xC3\xA9 \xF0\x9F\x98\x80", "line\nbreak", "\t", "*", "-"};
  Vector<String> steps = {"args"};
  steps.insert(steps.end(), arguments.begin(), arguments.end());
  const ProgramExecResult run = RunTestProgram(steps);
  ASSERT_EQ(run.end, EProgramEnd::Exited) << run.systemError.message();
  EXPECT_EQ(run.exitCode, 0);
  String expected;
  for (const String& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(run.output, expected);

  // The program's own path quoted whole, blanks and letters beyond the ANSI
  // code page in it.
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path copy = folder.Path() / u8"scans \u00e9 \u70b9\u4e91" / "test program.exe";
  std::filesystem::create_directory(copy.parent_path());
  std::filesystem::copy_file(kProgram, copy);
  const ProgramExecResult copied = ProgramExec(copy, steps);
  ASSERT_EQ(copied.end, EProgramEnd::Exited) << copied.systemError.message();
  EXPECT_EQ(copied.output, expected);
}

TEST(ProgramExecTest, ReportsTheExitStatus) {
  for (const int code : {0, 3, 127, 255, 1000}) {
    const ProgramExecResult run = RunTestProgram({"exit", std::to_string(code).c_str()});
    EXPECT_EQ(run.end, EProgramEnd::Exited) << code;
    EXPECT_EQ(run.exitCode, code);
    EXPECT_EQ(run.signal, 0) << "Windows has no signals";
  }
  // A fault ends a program with its code: Windows has no signals to tell.
  const ProgramExecResult crashed = RunTestProgram({"crash"});
  EXPECT_EQ(crashed.end, EProgramEnd::Exited);
  EXPECT_EQ(crashed.exitCode, static_cast<int>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(crashed.signal, 0);
  // Found in PATH, the extension added.
  const ProgramExecResult found = ProgramExec("cmd", {"/c", "exit 4"});
  EXPECT_EQ(found.end, EProgramEnd::Exited) << found.systemError.message();
  EXPECT_EQ(found.exitCode, 4);
}

TEST(ProgramExecTest, AProgramThatCannotStartIsAFailureWithTheSystemsReason) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path notAProgram = folder.Path() / "data.exe";
  std::FILE* file = _wfopen(notAProgram.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fputs("not a program\n", file);
  std::fclose(file);
  const std::filesystem::path cases[] = {folder.Path() / "missing" / "program.exe", "qel_no_such_program_in_path",
                                         folder.Path(), notAProgram};
  for (const std::filesystem::path& program : cases) {
    const ProgramExecResult run = ProgramExec(program, {"argument"});
    EXPECT_EQ(run.end, EProgramEnd::Failed) << program;
    EXPECT_EQ(run.failure, EProgramFailure::Start) << program;
    EXPECT_NE(run.systemError.value(), 0) << program;
    EXPECT_EQ(run.exitCode, -1) << program;
  }
  EXPECT_EQ(ProgramExec(cases[1], {}).systemError.value(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ProgramExec(cases[0], {}).systemError.value(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ProgramExec(cases[0], {}).systemError, std::errc::no_such_file_or_directory);
  EXPECT_EQ(ProgramExec(notAProgram, {}).systemError.value(), ERROR_BAD_EXE_FORMAT);
}

// Windows runs a batch file through cmd.exe, which reads quotes, & and % in
// its arguments as its own syntax: no quoting gets a text through it
// unchanged, so a batch file runs only with arguments given verbatim.
TEST(ProgramExecTest, ABatchFileRunsOnlyWithVerbatimArguments) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path marker = folder.Path() / "ran";
  const auto script = [&](const wchar_t* name) {
    const std::filesystem::path file = folder.Path() / name;
    std::FILE* out = _wfopen(file.c_str(), L"wb");
    std::fputs(("@echo [%1]\r\n@type nul > \"" + marker.string() + "\"\r\n").c_str(), out);
    std::fclose(out);
    return file;
  };
  const std::filesystem::path batch = script(L"echo.bat");
  for (const std::filesystem::path& program :
       {batch, script(L"ECHO2.CMD"), folder.Path() / "echo.bat. ", std::filesystem::path(L".\\echo.Bat")}) {
    ProgramExecOptions inFolder;
    inFolder.workingDirectory = folder.Path();
    const ProgramExecResult refused = ProgramExec(program, {"\"&echo INJECTED"}, inFolder);
    EXPECT_EQ(refused.end, EProgramEnd::Failed) << program;
    EXPECT_EQ(refused.failure, EProgramFailure::InvalidRequest) << program;
    EXPECT_EQ(refused.systemError.value(), ERROR_BAD_EXE_FORMAT) << program;
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a refused batch file ran";

  // Verbatim, the caller writes the command line that cmd.exe reads.
  ProgramExecOptions verbatim;
  verbatim.verbatimArguments = true;
  const ProgramExecResult run = ProgramExec(batch, {"\"two words\""}, verbatim);
  ASSERT_EQ(run.end, EProgramEnd::Exited) << run.systemError.message();
  EXPECT_EQ(Text(run.output), "[\"two words\"]\r\n");
  EXPECT_TRUE(std::filesystem::exists(marker));
  const ProgramExecResult line = ProgramExec("cmd.exe", {"/d", "/s", "/c", "\"echo \"a b\"&echo c\\\""}, verbatim);
  EXPECT_EQ(Text(line.output), "\"a b\"\r\nc\\\r\n");
  // Quoted for the runtime's parser, the same words mean something else to cmd.exe.
  const ProgramExecResult quoted = ProgramExec("cmd.exe", {"/d", "/s", "/c", "echo \"a b\"&echo c\\"});
  EXPECT_NE(Text(quoted.output), Text(line.output));
}

TEST(ProgramExecTest, RefusesWhatCannotBePassedWithoutRunningAnything) {
  ProgramExecOptions withNulInEnvironment;
  withNulInEnvironment.environment = Vector<String>{String("A=1\0B=2", 7)};
  const ProgramExecResult refused[] = {
      RunTestProgram({"exit", String("3\0x", 3)}),
      RunTestProgram({"exit", "3"}, withNulInEnvironment),
      // Windows passes UTF-16: bytes that are no UTF-8 have no form there.
      RunTestProgram({"args", "\xFF\xFE not UTF-8"}),
      ProgramExec("", {}),
  };
  for (const ProgramExecResult& run : refused) {
    EXPECT_EQ(run.end, EProgramEnd::Failed);
    EXPECT_EQ(run.failure, EProgramFailure::InvalidRequest);
  }
}

TEST(ProgramExecTest, HonoursTheEnvironmentAndTheWorkingFolder) {
  ProgramExecOptions options;
  options.environment = Vector<String>{"QEL_ONE=1", "QEL_TWO=two words; %X%"};
  EXPECT_EQ(Text(RunTestProgram({"env", "QEL_TWO"}, options).output), "two words; %X%");
  options.environment = Vector<String>{};
  EXPECT_EQ(RunTestProgram({"env", "PATH"}, options).exitCode, 1) << "an empty environment";

  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path inside = folder.Path() / u8"sub folder \u00e9";
  std::filesystem::create_directory(inside);
  std::filesystem::copy_file(kProgram, inside / "copy.exe");
  ProgramExecOptions inFolder;
  inFolder.workingDirectory = inside;
  const ProgramExecResult cwd = RunTestProgram({"cwd"}, inFolder);
  ASSERT_EQ(cwd.end, EProgramEnd::Exited) << cwd.systemError.message();
  EXPECT_EQ(std::filesystem::path(std::u8string(cwd.output.begin(), cwd.output.end())), inside);
  // A relative path with a folder in it is taken from the working folder.
  EXPECT_EQ(Text(ProgramExec(".\\copy.exe", {"write", "6f6b"}, inFolder).output), "ok");

  for (const std::filesystem::path& bad : {folder.Path() / "missing", inside / "copy.exe"}) {
    ProgramExecOptions badFolder;
    badFolder.workingDirectory = bad;
    const ProgramExecResult run = RunTestProgram({"exit", "0"}, badFolder);
    EXPECT_EQ(run.end, EProgramEnd::Failed) << bad;
    EXPECT_EQ(run.failure, EProgramFailure::WorkingDirectory) << bad;
  }
}

TEST(ProgramExecTest, ATimeLimitOrAStopEndsTheProgramAndItsChildren) {
  // Limits long enough that the program has started and written under load.
  ProgramExecOptions options;
  options.timeLimit = 3s;
  const auto start = std::chrono::steady_clock::now();
  const ProgramExecResult timedOut = RunTestProgram({"write", "6f6b", "sleep", "60000"}, options);
  EXPECT_EQ(timedOut.end, EProgramEnd::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(Text(timedOut.output), "ok") << "what came before the end is kept";
  EXPECT_EQ(timedOut.exitCode, -1);

  // The program's own child, which would sleep on for a minute, ends with it.
  const ProgramExecResult parent = RunTestProgram({"spawn-sleeper", "sleep", "60000"}, options);
  EXPECT_EQ(parent.end, EProgramEnd::TimedOut);
  const std::string child = Text(parent.output).substr(0, Text(parent.output).find('\n'));
  ASSERT_FALSE(child.empty()) << Text(parent.output) << Text(parent.error);
  EXPECT_EQ(Text(parent.output), child + "\n");
  EXPECT_TRUE(qel::testing::ProcessEndsSoon(child)) << "the child " << child << " outlived the time limit";

  // A limit of nothing ends it at once; a limit beyond the clock never.
  options.timeLimit = -5s;
  EXPECT_EQ(RunTestProgram({"sleep", "60000"}, options).end, EProgramEnd::TimedOut);
  options.timeLimit = std::chrono::nanoseconds::max();
  EXPECT_EQ(RunTestProgram({"exit", "2"}, options).exitCode, 2);

  std::stop_source source;
  ProgramExecOptions stoppable;
  stoppable.stop = source.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    source.request_stop();
  });
  EXPECT_EQ(RunTestProgram({"sleep", "60000"}, stoppable).end, EProgramEnd::Stopped);
  stopper.join();
  EXPECT_EQ(RunTestProgram({"exit", "0"}, stoppable).end, EProgramEnd::Stopped) << "requested before: nothing starts";

  // A limit the program stays within changes nothing.
  options.timeLimit = 60s;
  EXPECT_EQ(RunTestProgram({"exit", "7"}, options).exitCode, 7);
}

TEST(ProgramExecTest, BothStreamsAreReadAtOnceAndTheInputFedMeanwhile) {
  // More than any pipe holds on each stream, and on the input.
  const ProgramExecResult both = RunTestProgram({"repeat", "200000", "output ", "repeat-error", "300000", "e"});
  ASSERT_EQ(both.end, EProgramEnd::Exited);
  EXPECT_EQ(both.output.size(), 200000u * 7);
  EXPECT_EQ(both.error.size(), 300000u);
  // 64 MiB on standard error while standard output waits for its few bytes.
  const std::string kibibyte(1024, 'e');
  const ProgramExecResult large = RunTestProgram({"repeat-error", "65536", kibibyte.c_str(), "write", "6f6b"});
  ASSERT_EQ(large.end, EProgramEnd::Exited);
  EXPECT_EQ(Text(large.output), "ok");
  ASSERT_EQ(large.error.size(), 64u << 20);
  EXPECT_EQ(large.error.find_first_not_of('e'), String::npos);

  const std::string input(1 << 20, 'i');
  ProgramExecOptions feeding;
  feeding.input = EProgramInput::Bytes;
  feeding.inputBytes = input;
  EXPECT_EQ(Text(RunTestProgram({"cat"}, feeding).output), input);
  EXPECT_EQ(RunTestProgram({"cat"}).output, "") << "no input: the end of it at once";
  // A program that reads none of its input still ends.
  EXPECT_EQ(RunTestProgram({"exit", "0"}, feeding).end, EProgramEnd::Exited);
}

TEST(ProgramExecTest, TheOutputModes) {
  ProgramExecOptions discarding;
  discarding.output = EProgramOutput::Discard;
  discarding.error = EProgramOutput::Discard;
  const ProgramExecResult discarded = RunTestProgram({"write", "41", "error", "B"}, discarding);
  EXPECT_EQ(discarded.end, EProgramEnd::Exited);
  EXPECT_EQ(discarded.output, "");
  EXPECT_EQ(discarded.error, "");

  ProgramExecOptions joined;
  joined.errorToOutput = true;
  EXPECT_EQ(Text(RunTestProgram({"write", "41", "error", "B", "write", "43"}, joined).output), "ABC");

  const auto [out, err] = WithStandardHandlesInFiles([] {
    ProgramExecOptions inherited;
    inherited.output = EProgramOutput::Inherit;
    inherited.error = EProgramOutput::Inherit;
    const ProgramExecResult passed = RunTestProgram({"write", "41", "error", "B", "write", "43"}, inherited);
    EXPECT_EQ(passed.end, EProgramEnd::Exited);
    EXPECT_EQ(passed.output, "");
    EXPECT_EQ(passed.error, "");
  });
  EXPECT_EQ(out, "AC");
  EXPECT_EQ(err, "B");
  const auto [mergedOut, mergedErr] = WithStandardHandlesInFiles([] {
    ProgramExecOptions inherited;
    inherited.output = EProgramOutput::Inherit;
    inherited.errorToOutput = true;
    (void)RunTestProgram({"write", "41", "error", "B", "write", "43"}, inherited);
  });
  EXPECT_EQ(mergedOut, "ABC");
  EXPECT_EQ(mergedErr, "");
}

TEST(ProgramExecTest, PiecesGoToTheCallbackAndItsExceptionEndsTheProgram) {
  std::size_t received = 0;
  ProgramExecOptions counting;
  counting.onOutput = [&](EProgramStream, std::string_view bytes) { received += bytes.size(); };
  const ProgramExecResult run = RunTestProgram({"repeat", "100000", "0123456789"}, counting);
  EXPECT_EQ(received, 1'000'000u);
  EXPECT_EQ(run.output, "");

  std::string id;
  ProgramExecOptions throwing;
  throwing.onOutput = [&id](EProgramStream, std::string_view bytes) {
    id += bytes;
    if (id.ends_with('\n')) throw std::runtime_error("enough");
  };
  const std::size_t handles = qel::testing::OpenHandleCount();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW((void)RunTestProgram({"pid", "sleep", "60000"}, throwing), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the program was ended, not waited for";
  EXPECT_EQ(qel::testing::OpenHandleCount(), handles);
  ASSERT_TRUE(id.ends_with('\n'));
  EXPECT_FALSE(qel::testing::IsProcessRunning(id.substr(0, id.size() - 1)));
}

// A handle that other code made inheritable, as code that knows nothing of
// children does, stays out of the program; a plain CreateProcess with
// inheritance passes it on. The program sets the event if it has it: a
// handle of the same value in the program may be another object, so only
// the event's own state tells.
TEST(ProgramExecTest, NoHandleOfTheCallerReachesTheProgram) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE careless = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(careless, nullptr);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(careless));
  (void)qel::testing::RunChild(kProgram, {"set-event", value});
  ASSERT_EQ(WaitForSingleObject(careless, 0), WAIT_OBJECT_0) << "the probe sees nothing";
  ASSERT_NE(ResetEvent(careless), FALSE);
  std::stop_source source;
  for (const bool stoppable : {false, true}) {
    ProgramExecOptions options;
    options.input = EProgramInput::Bytes;
    options.inputBytes = "input";
    if (stoppable) options.stop = source.get_token();
    EXPECT_EQ(RunTestProgram({"set-event", value.c_str()}, options).end, EProgramEnd::Exited) << stoppable;
    EXPECT_EQ(WaitForSingleObject(careless, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << stoppable;
  }
  CloseHandle(careless);
}

TEST(ProgramExecTest, NoHandleStaysOpen) {
  (void)RunTestProgram({"exit", "0"});  // the first run sets up what stays for the process
  const std::size_t before = qel::testing::OpenHandleCount();
  ProgramExecOptions everything;
  everything.input = EProgramInput::Bytes;
  everything.inputBytes = "input";
  everything.timeLimit = 60s;
  for (int i = 0; i < 20; ++i) {
    (void)RunTestProgram({"cat", "error", "e"}, everything);
    (void)ProgramExec("qel_no_such_program_in_path", {});
  }
  EXPECT_EQ(qel::testing::OpenHandleCount(), before);
}

TEST(ProgramExecTest, ConcurrentRunsEachGetTheirOwn) {
  constexpr int kThreads = 6;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([thread, &mismatches] {
      const std::string tag = "thread" + std::to_string(thread) + ";";
      for (int run = 0; run < 5; ++run) {
        const ProgramExecResult result = RunTestProgram({"repeat", "2000", tag.c_str(), "exit", std::to_string(thread).c_str()});
        std::string expected;
        for (int i = 0; i < 2000; ++i) expected += tag;
        if (result.exitCode != thread || Text(result.output) != expected) ++mismatches[thread];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_EQ(mismatches[thread], 0) << "thread " << thread;
}

TEST(ProgramExecTest, DecodesTheCapturedBytesInTheLocalesEncoding) {
  testing::ScopedLocale locale(testing::kLatin1Locale);
  const ProgramExecResult run = RunTestProgram({"write", "636166e9", "error", "x"});
  WString text;
  ASSERT_TRUE(run.DecodeOutput(text));
  EXPECT_EQ(text, WString(L"caf\u00E9"));
  ASSERT_TRUE(run.DecodeError(text));
  EXPECT_EQ(text, WString(L"x"));
}

}  // namespace
}  // namespace qel::IO
