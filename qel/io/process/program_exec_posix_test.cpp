/*
 * Exercises ProgramExec against real programs on a POSIX system and checks the result's end, exit
 * code, signal, failure and captured bytes. Many tests run short scripts through Shell; where a
 * shell would get in the way, a helper program or a system tool is started directly. Several tests
 * change state of the whole test process, such as its standard streams, signal actions or
 * descriptor limit, and put it back afterwards. OpenDescriptors, taken before and after a run,
 * shows whether the run left a descriptor open.
 */
#include "qel/io/process/program_exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qel/io/process/program_exec_test_support.h"
#include "tests/support/process_liveness.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/temporary_directory.h"

namespace qel::IO {

namespace {

using namespace std::chrono_literals;
using testing::kLatin1Locale;
using testing::kUtf8Locale;
using testing::ScopedLocale;

// A guard against a hang: a run that should end by itself ends by this
// limit instead, and the test fails on the reported end.
constexpr std::chrono::seconds kHangGuard{120};

// The script travels as one argument, so the only shell that interprets it is the one started
// here.
ProgramExecResult Shell(const char* script, ProgramExecOptions options = {}) {
  return ProgramExec("/bin/sh", {"-c", script}, options);
}

// Built from pointer and length, so NUL bytes inside the captured text survive.
std::string Text(const String& bytes) { return std::string(bytes.data(), bytes.size()); }

// The descriptors the test process holds, from /proc/self/fd.
std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> names;
  // The listing opens a descriptor of its own, which shows up in the names. Two listings still
  // compare equal when nothing leaked, because the system gives out the lowest free number each
  // time.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgramExecTest, ArgumentsArriveExactlyAsGiven) {
  // Each entry would change if a shell, a word splitter or a text conversion touched it: quotes,
  // expansions, a wildcard, an empty argument, option-like words, bytes that are not UTF-8 and
  // white space.
  const Vector<String> arguments = {
      "two words",   "'single'", "\"double\"", "$HOME ${PATH}", "a; rm -rf x", "`id` $(id)", "*",
      "back\\slash", "",         "-n",         "--",            "caf\xC3\xA9 \xF0\x9F\x98\x80",
      "\xFF\xFE not UTF-8",      "line\nbreak", "\t"};
  const ProgramExecResult run = ProgramExec(QEL_PROGRAM_EXEC_TEST_PROGRAM, [&] {
    Vector<String> all = {"args"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }());
  ASSERT_EQ(run.end, EProgramEnd::Exited) << run.systemError.message();
  EXPECT_EQ(run.exitCode, 0);
  String expected;
  // The closing NUL marks where each argument ends, so the empty one still adds a byte and "two
  // words" cannot pass for two arguments.
  for (const String& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(run.output, expected);
}

TEST(ProgramExecTest, ReportsTheExitStatusOrTheSignal) {
  struct Case {
    const char* script;
    EProgramEnd end;
    int exitCode;
    int signal;
  };
  // Status 127 is what a shell reports for a command it cannot find, but here the shell itself
  // ran, so it counts as a normal exit. `$$` is the shell's own process id, so the kill lines end
  // the program that ProgramExec started.
  const Case cases[] = {
      {"exit 0", EProgramEnd::Exited, 0, 0},
      {"exit 3", EProgramEnd::Exited, 3, 0},
      {"exit 127", EProgramEnd::Exited, 127, 0},
      {"kill -TERM $$", EProgramEnd::Signalled, -1, SIGTERM},
      {"kill -KILL $$", EProgramEnd::Signalled, -1, SIGKILL},
  };
  for (const Case& c : cases) {
    const ProgramExecResult run = Shell(c.script);
    EXPECT_EQ(run.end, c.end) << c.script;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(run.signal, c.signal) << c.script;
    EXPECT_EQ(run.failure, EProgramFailure::None) << c.script;
  }
  // Found in PATH.
  const ProgramExecResult found = ProgramExec("printf", {"%s|", "a", "b"});
  EXPECT_EQ(found.end, EProgramEnd::Exited);
  EXPECT_EQ(Text(found.output), "a|b|");
}

TEST(ProgramExecTest, AProgramThatCannotStartIsAFailureWithTheSystemsReason) {
  qel::testing::TemporaryDirectory folder;
  const std::string notExecutable = folder.File("data.txt");
  std::ofstream(notExecutable) << "not a program\n";
  const std::string noFormat = folder.File("garbage");
  // The literal is split because E is a hexadecimal digit: in one piece the escape would run on
  // into it. The file begins like an ELF binary and is made executable, so the system reads it and
  // rejects its format with ENOEXEC.
  std::ofstream(noFormat) << "\x7f" "ELF garbage";
  ::chmod(noFormat.c_str(), 0755);

  struct Case {
    std::string program;
    int error;
  };
  const Case cases[] = {
      {"/no/such/folder/program", ENOENT},
      {"qel_no_such_program_in_path", ENOENT},
      {folder.Path().string(), EACCES},
      {notExecutable, EACCES},
      {noFormat, ENOEXEC},
  };
  for (const Case& c : cases) {
    const ProgramExecResult run = ProgramExec(c.program, {"argument"});
    EXPECT_EQ(run.end, EProgramEnd::Failed) << c.program;
    EXPECT_EQ(run.failure, EProgramFailure::Start) << c.program;
    EXPECT_EQ(run.systemError, std::error_code(c.error, std::system_category())) << c.program;
    EXPECT_EQ(run.exitCode, -1) << c.program;
  }
  EXPECT_EQ(ProgramExec("/no/such/program", {}).systemError.message(), "No such file or directory");
}

TEST(ProgramExecTest, RefusesWhatCannotBePassedWithoutRunningAnything) {
  qel::testing::TemporaryDirectory folder;
  const std::string marker = folder.File("ran");
  const std::string touch = "touch '" + marker + "'";
  ProgramExecOptions withNulInEnvironment;
  // The explicit length keeps what follows the NUL: three characters, the NUL and three more make
  // 7. Built from the bare literal, the entry would end at "A=1" and be valid.
  withNulInEnvironment.environment = Vector<String>{String("A=1\0B=2", 7)};
  ProgramExecOptions withNulInFolder;
  withNulInFolder.workingDirectory = std::string("/tmp\0/x", 7);

  // Each request has one flaw: in turn a NUL in an argument, in the environment, in the working
  // folder and in the program path, and last an empty path.
  const ProgramExecResult refused[] = {
      ProgramExec("/bin/sh", {"-c", String((touch + '\0' + "x").c_str(), touch.size() + 2)}),
      ProgramExec("/bin/sh", {"-c", touch.c_str()}, withNulInEnvironment),
      ProgramExec("/bin/sh", {"-c", touch.c_str()}, withNulInFolder),
      ProgramExec(std::string("/bin/sh\0x", 9), {"-c", touch.c_str()}),
      ProgramExec("", {}),
  };
  for (const ProgramExecResult& run : refused) {
    EXPECT_EQ(run.end, EProgramEnd::Failed);
    EXPECT_EQ(run.failure, EProgramFailure::InvalidRequest);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProgramExecTest, HonoursTheEnvironmentAndTheWorkingFolder) {
  ProgramExecOptions options;
  options.environment = Vector<String>{"QEL_ONE=1", "QEL_TWO=two words; $X"};
  const ProgramExecResult environment = ProgramExec("/usr/bin/env", {"-0"}, options);
  // `-0` ends each entry with a NUL instead of a line break: 9 + 1 + 21 + 1 = 32 bytes. The exact
  // match also shows that nothing of the caller's environment was added.
  EXPECT_EQ(environment.output, String("QEL_ONE=1\0QEL_TWO=two words; $X\0", 32));

  options.environment = Vector<String>{};
  EXPECT_EQ(ProgramExec("/usr/bin/env", {}, options).output, "");

  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path inside = folder.Path() / "sub folder \xC3\xA9";
  std::filesystem::create_directory(inside);
  std::ofstream(inside / "script") << "#!/bin/sh\necho from the script\n";
  std::filesystem::permissions(inside / "script", std::filesystem::perms::owner_all);
  ProgramExecOptions inFolder;
  inFolder.workingDirectory = inside;
  // pwd -P prints the path with symbolic links resolved, so the expected path is resolved too, in
  // case the temporary folder is reached through a link.
  EXPECT_EQ(Text(ProgramExec("/bin/pwd", {"-P"}, inFolder).output), std::filesystem::canonical(inside).string() + "\n");
  // A relative path with a folder in it is taken from the working folder.
  EXPECT_EQ(Text(ProgramExec("./script", {}, inFolder).output), "from the script\n");

  struct Case {
    std::filesystem::path folder;
    int error;
  };
  std::vector<Case> cases = {{folder.Path() / "missing", ENOENT}, {inside / "script", ENOTDIR}};
  const std::filesystem::path closed = folder.Path() / "closed";
  std::filesystem::create_directory(closed);
  // Read permission without execute permission lets a folder be listed but not entered.
  std::filesystem::permissions(closed, std::filesystem::perms::owner_read);
  if (::geteuid() != 0) cases.push_back({closed, EACCES});  // the superuser enters any folder
  for (const Case& c : cases) {
    ProgramExecOptions bad;
    bad.workingDirectory = c.folder;
    const ProgramExecResult run = ProgramExec("/bin/pwd", {}, bad);
    EXPECT_EQ(run.end, EProgramEnd::Failed) << c.folder;
    EXPECT_EQ(run.failure, EProgramFailure::WorkingDirectory) << c.folder;
    EXPECT_EQ(run.systemError, std::error_code(c.error, std::system_category())) << c.folder;
  }
}

TEST(ProgramExecTest, ATimeLimitEndsTheProgramAndItsChildren) {
  ProgramExecOptions options;
  options.timeLimit = 300ms;
  // The shell's child writes its id, ignores the signals a polite ending
  // would send, and would outlive the shell.
  const ProgramExecResult run =
      Shell("trap '' TERM INT HUP; sleep 100 & echo $!; wait; echo not ended", options);
  EXPECT_EQ(run.end, EProgramEnd::TimedOut);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.exitCode, -1);
  // The first line is the id of the background sleep, which the shell printed through `$!`.
  const std::string child = Text(run.output).substr(0, Text(run.output).find('\n'));
  ASSERT_FALSE(child.empty());
  EXPECT_EQ(Text(run.output), child + "\n");
  EXPECT_TRUE(qel::testing::ProcessEndsSoon(child)) << "the child " << child << " outlived the time limit";

  // A program that ends within its limit is not touched.
  options.timeLimit = kHangGuard;
  const ProgramExecResult quick = Shell("echo quick; exit 6", options);
  EXPECT_EQ(quick.end, EProgramEnd::Exited);
  EXPECT_EQ(quick.exitCode, 6);
  EXPECT_EQ(Text(quick.output), "quick\n");

  // A limit of nothing ends it at once; a limit beyond the clock never.
  options.timeLimit = -5s;
  EXPECT_EQ(Shell("sleep 100", options).end, EProgramEnd::TimedOut);
  // About 292 years: added to a running clock held in 64-bit nanoseconds, this would overflow, and
  // a wrapped deadline would end the program at once.
  options.timeLimit = std::chrono::nanoseconds::max();
  EXPECT_EQ(Shell("exit 2", options).exitCode, 2);
}

TEST(ProgramExecTest, AStopRequestEndsTheProgram) {
  std::stop_source source;
  ProgramExecOptions options;
  options.stop = source.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    source.request_stop();
  });
  const ProgramExecResult run = Shell("echo started; sleep 100; echo not ended", options);
  stopper.join();
  EXPECT_EQ(run.end, EProgramEnd::Stopped);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(Text(run.output), "started\n");

  // Requested before the call: nothing runs.
  qel::testing::TemporaryDirectory folder;
  const std::string marker = folder.File("ran");
  const ProgramExecResult notStarted = ProgramExec("/usr/bin/touch", {marker.c_str()}, options);
  EXPECT_EQ(notStarted.end, EProgramEnd::Stopped);
  EXPECT_EQ(notStarted.signal, 0);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A token that is never stopped changes nothing.
  std::stop_source unused;
  options.stop = unused.get_token();
  EXPECT_EQ(Shell("exit 4", options).exitCode, 4);
}

TEST(ProgramExecTest, BothStreamsAreReadAtOnce) {
  ProgramExecOptions options;
  options.timeLimit = kHangGuard;
  // 64 MiB goes to standard error before anything reaches standard output. A caller that read
  // output to its end first would leave head blocked on a full pipe, and both would wait for each
  // other until the guard's limit.
  const ProgramExecResult run = Shell("head -c 67108864 /dev/zero >&2; echo small", options);
  ASSERT_EQ(run.end, EProgramEnd::Exited);
  EXPECT_EQ(Text(run.output), "small\n");
  ASSERT_EQ(run.error.size(), 67108864u);
  EXPECT_EQ(run.error.find_first_not_of('\0'), String::npos);

  // The input is fed while the output is read: cat's output fills its pipe
  // long before the input is all written.
  String input;
  // Counting numbers rather than one repeated byte make a lost, doubled or swapped block show up
  // in the comparison.
  for (int i = 0; input.size() < 3'000'000; ++i) input += std::to_string(i) + ' ';
  options.input = EProgramInput::Bytes;
  options.inputBytes = input;
  const ProgramExecResult echoed = ProgramExec("/bin/cat", {}, options);
  EXPECT_EQ(echoed.end, EProgramEnd::Exited);
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(echoed.output == input);
}

TEST(ProgramExecTest, TheInputModes) {
  // No input: an immediate end of input, not the caller's.
  EXPECT_EQ(ProgramExec("/bin/cat", {}).output, "");

  ProgramExecOptions options;
  options.input = EProgramInput::Bytes;
  // The length of 4 takes in the NUL, which must reach cat like any other byte.
  options.inputBytes = std::string_view("a\0b\n", 4);
  EXPECT_EQ(ProgramExec("/bin/cat", {}, options).output, String("a\0b\n", 4));
  options.inputBytes = {};
  EXPECT_EQ(ProgramExec("/usr/bin/wc", {"-c"}, options).output, "0\n");

  // A program that reads none of a large input: the caller survives its
  // writes into the closed pipe, and no SIGPIPE is left pending.
  const String unread(8 << 20, 'x');
  // At 8 MiB the input is far larger than a pipe normally holds, so part of it is still unwritten
  // when the shell exits.
  options.inputBytes = unread;
  const ProgramExecResult ignored = Shell("exit 5", options);
  EXPECT_EQ(ignored.end, EProgramEnd::Exited);
  EXPECT_EQ(ignored.exitCode, 5);
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

// Runs `body` with the test process's standard output and error sent to
// files, and gives what reached them.
std::pair<std::string, std::string> WithStandardStreamsInFiles(const std::function<void()>& body) {
  qel::testing::TemporaryDirectory folder;
  // Text still in the buffers would otherwise be flushed into the files and mistaken for the
  // program's.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  const int out = ::open(folder.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(folder.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ::close(out);
  ::close(err);
  body();
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  auto read = [&](const char* name) {
    std::ifstream file(folder.File(name));
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  return {read("out"), read("err")};
}

TEST(ProgramExecTest, TheOutputModes) {
  const char* const script = "echo one; echo two >&2; echo three";
  ProgramExecOptions merged;
  merged.errorToOutput = true;
  const ProgramExecResult together = Shell(script, merged);
  // Both streams share one destination, so the lines keep the order in which the script wrote
  // them; with two pipes that order would be lost.
  EXPECT_EQ(Text(together.output), "one\ntwo\nthree\n");
  EXPECT_EQ(together.error, "");

  ProgramExecOptions discarded;
  discarded.error = EProgramOutput::Discard;
  const ProgramExecResult quiet = Shell(script, discarded);
  EXPECT_EQ(Text(quiet.output), "one\nthree\n");
  EXPECT_EQ(quiet.error, "");

  ProgramExecResult passed;
  const auto [out, err] = WithStandardStreamsInFiles([&] {
    ProgramExecOptions inherited;
    inherited.output = EProgramOutput::Inherit;
    inherited.error = EProgramOutput::Inherit;
    passed = Shell(script, inherited);
  });
  EXPECT_EQ(passed.end, EProgramEnd::Exited);
  EXPECT_EQ(passed.output, "");
  EXPECT_EQ(out, "one\nthree\n");
  EXPECT_EQ(err, "two\n");

  const auto [mergedOut, mergedErr] = WithStandardStreamsInFiles([&] {
    ProgramExecOptions inherited;
    inherited.output = EProgramOutput::Inherit;
    inherited.errorToOutput = true;
    passed = Shell(script, inherited);
  });
  EXPECT_EQ(mergedOut, "one\ntwo\nthree\n");
  EXPECT_EQ(mergedErr, "");
}

TEST(ProgramExecTest, PiecesGoToTheCallbackAsTheyCome) {
  std::string output;
  std::string error;
  int pieces = 0;
  ProgramExecOptions options;
  options.onOutput = [&](EProgramStream stream, std::string_view bytes) {
    (stream == EProgramStream::Output ? output : error).append(bytes);
    ++pieces;
  };
  // The C++ literal's `\\0` reaches tr as `\0`, which turns the zero bytes into the letter o.
  const ProgramExecResult run = Shell("head -c 1000000 /dev/zero | tr '\\0' o; echo e >&2", options);
  EXPECT_EQ(run.end, EProgramEnd::Exited);
  EXPECT_EQ(output, std::string(1000000, 'o'));
  EXPECT_EQ(error, "e\n");
  // Each stream gives at least one piece, so more than two shows that a stream arrived in parts.
  EXPECT_GT(pieces, 2);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
}

TEST(ProgramExecTest, AnExceptionFromTheCallbackEndsTheProgram) {
  qel::testing::TemporaryDirectory folder;
  const std::string idFile = folder.File("id");
  ProgramExecOptions options;
  options.onOutput = [](EProgramStream, std::string_view) { throw std::runtime_error("enough"); };
  // The id is written before "go", so the file is complete when the callback throws. `exec` makes
  // sleep take over the shell's process, so the id is that of the sleeping program.
  const std::string script = "echo $$ > '" + idFile + "'; echo go; exec sleep 100";
  const auto before = OpenDescriptors();
  EXPECT_THROW((void)Shell(script.c_str(), options), std::runtime_error);
  EXPECT_EQ(OpenDescriptors(), before);
  std::string id;
  std::ifstream(idFile) >> id;
  ASSERT_FALSE(id.empty());
  // Checked without waiting: the exception leaves ProgramExec only after the program was ended and
  // waited for.
  EXPECT_FALSE(qel::testing::IsProcessRunning(id));
}

TEST(ProgramExecTest, NoDescriptorLeaksIntoTheProgramOrStaysOpen) {
  // Opened without O_CLOEXEC, as code that knows nothing of children does.
  const int careless = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(careless, 0);
  const auto before = OpenDescriptors();
  std::stop_source source;
  // On Linux a run with a usable stop token starts in a process group of its own, so both ways of
  // starting are checked.
  for (const bool stoppable : {false, true}) {
    ProgramExecOptions options;
    options.input = EProgramInput::Bytes;
    options.inputBytes = "input";
    if (stoppable) options.stop = source.get_token();
    // The helper program lists the descriptors it finds open; `careless` would appear as a fourth
    // number.
    EXPECT_EQ(Text(ProgramExec(QEL_PROGRAM_EXEC_TEST_PROGRAM, {"fds"}, options).output), "0 1 2 ");
  }
  ProgramExecOptions limited;
  limited.timeLimit = 10ms;
  ProgramExecOptions elsewhere;
  elsewhere.workingDirectory = "/";
  ProgramExecOptions nowhere;
  nowhere.workingDirectory = "/no/such/folder";
  (void)Shell("sleep 10", limited);
  (void)Shell("echo out; echo err >&2", elsewhere);
  (void)Shell("exit 1", nowhere);
  (void)ProgramExec("/no/such/program", {});
  EXPECT_EQ(OpenDescriptors(), before);
  ::close(careless);
}

TEST(ProgramExecTest, WorksWithTheCallersStandardStreamsClosed) {
  // With 1 and 2 closed, the /dev/null for a discarded stream would take
  // descriptor 1 and be overwritten by the captured output's pipe before it
  // is copied to 2.
  ProgramExecResult run;
  std::fflush(stdout);
  std::fflush(stderr);
  // Copies to restore the streams from. No check is made until they are back, as a failure message
  // would have nowhere to go.
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  ProgramExecOptions options;
  options.error = EProgramOutput::Discard;
  run = Shell("echo out; echo err >&2", options);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  EXPECT_EQ(run.end, EProgramEnd::Exited);
  EXPECT_EQ(Text(run.output), "out\n");
}

TEST(ProgramExecTest, TheProgramDoesNotInheritTheCallersSignalSettings) {
  // Blocked on this thread and ignored by the process: the program still
  // starts with nothing blocked and SIGPIPE at its default action.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // An ignored signal and a blocked one both carry over into a program that is started, unlike a
  // handler, so they have to be reset before it runs.
  const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  // A signal that was still blocked would stay pending, and the shell would reach `exit 0` and end
  // normally.
  const ProgramExecResult terminated = Shell("kill -TERM $$; exit 0");
  const ProgramExecResult piped = Shell("kill -PIPE $$; exit 0");
  ::signal(SIGPIPE, oldPipe);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(terminated.end, EProgramEnd::Signalled);
  EXPECT_EQ(terminated.signal, SIGTERM);
  EXPECT_EQ(piped.end, EProgramEnd::Signalled);
  EXPECT_EQ(piped.signal, SIGPIPE);
}

TEST(ProgramExecTest, RunningOutOfDescriptorsIsAFailureThatLeavesNothingOpen) {
  // A run with room first: UndefinedBehaviorSanitizer checks a type the
  // first time it sees it through a pipe of its own, which it cannot make
  // once the descriptors are gone.
  ASSERT_EQ(Shell("echo out; echo err >&2").end, EProgramEnd::Exited);
  // The limit bounds descriptor numbers: every free number below the
  // highest open one is taken first, so that the room left is exact.
  int highest = 0;
  // The highest number may be that of the listing itself, already closed again; a filler then
  // takes it.
  for (const std::string& name : OpenDescriptors()) highest = std::max(highest, std::stoi(name));
  std::vector<int> fillers;
  for (;;) {
    const int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    if (filler > highest) {
      ::close(filler);
      break;
    }
    fillers.push_back(filler);
  }
  const auto before = OpenDescriptors();
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  // A run with both streams captured needs five at once.
  for (int room = 0; room < 5; ++room) {
    rlimit tight = previous;
    // The limit is one more than the largest number allowed: with highest 9 and room 2 it is 12,
    // which leaves 10 and 11.
    tight.rlim_cur = static_cast<rlim_t>(highest + 1 + room);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const ProgramExecResult run = Shell("echo out; echo err >&2");
    ::setrlimit(RLIMIT_NOFILE, &previous);
    EXPECT_EQ(run.end, EProgramEnd::Failed) << room;
    EXPECT_EQ(run.failure, EProgramFailure::Resources) << room;
    EXPECT_EQ(run.systemError, std::error_code(EMFILE, std::system_category())) << room;
    // The listing needs a descriptor too, so it is taken after the limit is restored.
    EXPECT_EQ(OpenDescriptors(), before) << room;
  }
  for (int filler : fillers) ::close(filler);
}

TEST(ProgramExecTest, ACallerThatLetsTheSystemReapItsChildrenGetsAFailureNotAHang) {
  // With SIGCHLD ignored the system discards a child's status as it ends, and waiting for it fails
  // with ECHILD. The output still arrives in full, but how the program ended is unknown, hence
  // Watching.
  const auto previous = ::signal(SIGCHLD, SIG_IGN);
  const ProgramExecResult run = Shell("echo ran");
  ::signal(SIGCHLD, previous);
  EXPECT_EQ(Text(run.output), "ran\n");
  EXPECT_EQ(run.end, EProgramEnd::Failed);
  EXPECT_EQ(run.failure, EProgramFailure::Watching);
  EXPECT_EQ(run.systemError, std::error_code(ECHILD, std::system_category()));
}

// Does nothing, but must exist: SIGALRM's default action ends the process, and an ignored signal
// would interrupt no call.
void CountAlarm(int) {}

TEST(ProgramExecTest, SignalsToTheCallerInterruptNothing) {
  // SIGALRM every 100 microseconds, without SA_RESTART: every wait and
  // read of the run is interrupted many times.
  struct sigaction action {};
  action.sa_handler = CountAlarm;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  const itimerval often{{0, 100}, {0, 100}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &often, nullptr), 0);
  ProgramExecOptions options;
  options.input = EProgramInput::Bytes;
  const String input(4 << 20, 'i');
  options.inputBytes = input;
  options.timeLimit = kHangGuard;
  // Each part of the script keeps the caller at different work: feeding input while reading
  // output, waiting with nothing to read, then reading the other stream.
  const ProgramExecResult run = Shell("cat; sleep 0.2; head -c 4000000 /dev/zero >&2", options);
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(run.end, EProgramEnd::Exited) << run.systemError.message();
  EXPECT_TRUE(run.output == input);
  EXPECT_EQ(run.error.size(), 4000000u);
}

TEST(ProgramExecTest, DecodesTheCapturedBytesInTheLocalesEncoding) {
  ScopedLocale locale(kUtf8Locale);
  const ProgramExecResult run = ProgramExec("printf", {"caf\xC3\xA9 \xF0\x9F\x98\x80"});
  WString text = L"before";
  ASSERT_TRUE(run.DecodeOutput(text));
  // The four bytes F0 9F 98 80 are U+1F600, which takes two UTF-16 units, D83D and DE00; the two
  // bytes C3 A9 become the single unit E9.
  EXPECT_EQ(text, (WString{L'c', L'a', L'f', 0xE9, L' ', 0xD83D, 0xDE00}));
  // The byte FF occurs nowhere in UTF-8, and E2 82 are the first two bytes of a three-byte
  // character, so one stream is invalid and the other is cut.
  const ProgramExecResult invalid = Shell("printf 'ok\\377'; printf 'cut \\342\\202' >&2");
  EXPECT_EQ(invalid.output, "ok\xFF");
  EXPECT_FALSE(invalid.DecodeOutput(text));
  EXPECT_FALSE(invalid.DecodeError(text));
  EXPECT_EQ(text, (WString{L'c', L'a', L'f', 0xE9, L' ', 0xD83D, 0xDE00}));

  ScopedLocale::Switch(kLatin1Locale);
  // The same bytes decode now, because the locale that counts is the one in force when decoding,
  // and in Latin-1 the byte FF is U+00FF.
  ASSERT_TRUE(invalid.DecodeOutput(text));
  EXPECT_EQ(text, L"ok\u00FF");
}

TEST(ProgramExecTest, ConcurrentRunsEachGetTheirOwn) {
  constexpr int kThreads = 8;
  // Each thread adds to its own element only, so no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([thread, &mismatches] {
      const std::string tag = "thread" + std::to_string(thread);
      for (int run = 0; run < 20; ++run) {
        ProgramExecOptions options;
        options.input = EProgramInput::Bytes;
        options.inputBytes = tag;
        if (run % 2 == 1) options.timeLimit = kHangGuard;
        const ProgramExecResult result =
            Shell(("cat; echo " + tag + " >&2; exit " + std::to_string(thread)).c_str(), options);
        // Output, error text and exit status all derive from the thread's number, so a mix-up
        // between threads would show in one of them.
        if (result.exitCode != thread || Text(result.output) != tag || Text(result.error) != tag + "\n")
          ++mismatches[thread];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_EQ(mismatches[thread], 0) << "thread " << thread;
}

}  // namespace
}  // namespace qel::IO
