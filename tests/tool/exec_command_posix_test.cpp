// qel exec on Linux as a person runs it: the shell, signals, a process group.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "qel/io/process/program_exec.h"
#include "tests/support/process_liveness.h"
#include "tests/support/tool_runner.h"

namespace {

using qel::testing::ProcessEndsSoon;
using qel::testing::RunTool;
using namespace std::chrono_literals;

std::string Text(const qel::String& bytes) { return std::string(bytes.data(), bytes.size()); }

TEST(QelExec, WritesTheOutputAsItsBytesAndTheStatusApart) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      // Not text in the C locale, no newline at the end, a NUL inside.
      {{"exec", "--shell", "printf 'caf\\303\\251\\000\\377'; exit 4"}, std::string("caf\xC3\xA9\0\xFF", 7),
       "exit status: 4\n", 4},
      {{"exec", "sh", "-c", "echo out; echo err >&2; exit 3"}, "out\n", "err\nexit status: 3\n", 3},
      {{"exec", "--shell", "echo", "joined", "by", "blanks"}, "joined by blanks\n", "exit status: 0\n", 0},
      {{"exec", "sh", "-c", "kill -TERM $$"}, "", "ended by signal 15\n", 128 + 15},
      {{"exec", "qel_no_such_program"}, "", "qel exec: qel_no_such_program: No such file or directory\n", 127},
      {{"exec", "/tmp"}, "", "qel exec: /tmp: Permission denied\n", 126},
  };
  for (const Case& c : cases) {
    const auto run = RunTool(c.arguments, {}, {"LC_ALL=C"});
    EXPECT_EQ(run.out, c.out) << c.arguments.back();
    EXPECT_EQ(run.err, c.err) << c.arguments.back();
    EXPECT_EQ(run.status, c.status) << c.arguments.back();
  }
  // The tool's standard input is the program's.
  EXPECT_EQ(RunTool({"exec", "cat"}, "handed over").out, "handed over");
}

TEST(QelExec, ATimeLimitEndsTheProgramAndItsChildren) {
  const auto run = RunTool({"exec", "--timeout", "0.3", "sh", "-c", "sleep 100 & echo $!; wait"});
  EXPECT_EQ(run.status, 124);
  EXPECT_EQ(run.err, "ended by the time limit of 0.3 s\n");
  const std::string child = run.out.substr(0, run.out.find('\n'));
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(ProcessEndsSoon(child)) << "the child " << child << " outlived the time limit";

  const auto refused = RunTool({"exec", "--timeout", "0", "true"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "qel exec: --timeout: needs a positive number of seconds, not '0'\n"
                         "Try 'qel exec --help'.\n");
}

TEST(QelExec, ATerminationSignalToTheToolEndsAProgramInItsOwnGroup) {
  // The program's group does not get what the tool gets: the tool passes it on.
  const std::string script = std::string("'") + QEL_TOOL_PATH +
                             "' exec --timeout 100 sh -c 'echo $$; exec sleep 100' & tool=$!; sleep 0.5; "
                             "kill -TERM $tool; wait $tool; echo \"tool: $?\"";
  qel::IO::ProgramExecOptions options;
  options.timeLimit = 60s;
  const auto run = qel::IO::ProgramExec("/bin/sh", {"-c", script.c_str()}, options);
  const std::string out = Text(run.output);
  const std::string program = out.substr(0, out.find('\n'));
  ASSERT_FALSE(program.empty()) << out;
  EXPECT_EQ(out, program + "\ntool: 143\n");
  EXPECT_TRUE(ProcessEndsSoon(program)) << "the program " << program << " outlived the tool";
}

TEST(QelExec, OutputStreamsThroughWhileTheProgramRuns) {
  // Stopped from the first piece on: a tool that held the output back
  // until the program ends would reach the time limit instead.
  std::stop_source source;
  qel::IO::ProgramExecOptions options;
  options.timeLimit = 60s;
  options.stop = source.get_token();
  std::string seen;
  options.onOutput = [&](qel::IO::EProgramStream stream, std::string_view bytes) {
    if (stream == qel::IO::EProgramStream::Output) seen += bytes;
    if (seen == "first\n") source.request_stop();
  };
  const auto run =
      qel::IO::ProgramExec(QEL_TOOL_PATH, {"exec", "sh", "-c", "echo first; exec sleep 100"}, options);
  EXPECT_EQ(run.end, qel::IO::EProgramEnd::Stopped);
  EXPECT_EQ(seen, "first\n");
}

}  // namespace
