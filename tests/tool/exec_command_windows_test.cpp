// qel exec on Windows as a person runs it: a program's exit code, cmd.exe
// for --shell, and a job that ends the program's children.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process_liveness.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

using qel::testing::RunTool;

constexpr const char* kProgram = QEL_PROGRAM_EXEC_TEST_PROGRAM;

TEST(QelExec, TellsHowTheProgramEnded) {
  const qel::testing::TemporaryDirectory folder;
  const std::string batch = folder.File("script.bat");
  std::ofstream(batch) << "@echo ran\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{"exec", kProgram, "write", "6f6b", "error", "e", "exit", "3"}, "ok", "eexit status: 3\n", 3},
      // A fault's code is the exit code, shown as Windows shows it.
      {{"exec", kProgram, "crash"}, "", "exit status: 0xC0000005\n", static_cast<int>(EXCEPTION_ACCESS_VIOLATION)},
      {{"exec", "qel_no_such_program"}, "", "", 127},
      {{"exec", folder.Path().string()}, "", "", 126},
      // cmd.exe would read a batch file's arguments as commands.
      {{"exec", batch, "&echo injected"}, "", "", 125},
      // The words joined by blanks are the line cmd.exe reads, quotes and & included.
      {{"exec", "--shell", "echo", "\"a b\"&echo", "c"}, "\"a b\"\r\nc\r\n", "exit status: 0\n", 0},
      {{"exec", "--shell", "exit", "4"}, "", "exit status: 4\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments.back());
    const auto run = RunTool(c.arguments);
    EXPECT_EQ(run.out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(run.status, c.status);
  }
  // Those that never ran say why, with the program's name.
  EXPECT_TRUE(RunTool({"exec", "qel_no_such_program"}).err.starts_with("qel exec: qel_no_such_program: "));
  EXPECT_TRUE(RunTool({"exec", batch, "x"}).err.starts_with("qel exec: cannot run '" + batch + "': "));
  // The tool's standard input is the program's.
  EXPECT_EQ(RunTool({"exec", kProgram, "cat"}, "handed over").out, "handed over");
}

TEST(QelExec, ATimeLimitEndsTheProgramAndItsChildren) {
  // Long enough that the child is started and named under load.
  const auto run = RunTool({"exec", "--timeout", "3", kProgram, "spawn-sleeper", "sleep", "60000"});
  EXPECT_EQ(run.status, 124);
  EXPECT_EQ(run.err, "ended by the time limit of 3 s\n");
  const std::string child = run.out.substr(0, run.out.find('\n'));
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(qel::testing::ProcessEndsSoon(child)) << "the child " << child << " outlived the time limit";
}

}  // namespace
