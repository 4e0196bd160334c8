// The process's own command line on Windows, where the system keeps it as
// one text (GetCommandLineW) and a program starts with the very text its
// parent gave CreateProcessW: the library searches that text as it is, not
// the arguments the C runtime would split from it.
#include <gtest/gtest.h>

#include <string>

#include "qel/process/command_line.h"
#include "qel/process/process_test_support.h"
#include "tests/support/child_process.h"

namespace qel {
namespace {

std::wstring Std(const WString& text) { return std::wstring(text.begin(), text.end()); }

struct LineCase {
  const char* description;
  const wchar_t* program;  // the first token, which need not name the file started
  const wchar_t* rest;     // after the token that tells the program what to report
  const wchar_t* name;
  bool present;
  const wchar_t* value;
};

TEST(ProcessCommandLine, IsTheTextTheProgramWasStartedWithSearchedAsItIs) {
  const LineCase cases[] = {
      // The C runtime would give the argument --Dir=C:\My Files" --Next=1.
      {"quoted value ending in a backslash", L"Viewer", LR"(--Dir="C:\My Files\" --Next=1)", L"--Dir", true,
       LR"(C:\My Files\)"},
      {"after it", L"Viewer", LR"(--Dir="C:\My Files\" --Next=1)", L"--Next", true, L"1"},
      {"quoted program path", LR"("C:\My Programs\Viewer.exe")", LR"("--Id=a b" --x)", L"--Id", true, L"a b"},
      {"backslashes stay as they are", L"Viewer", LR"(--p=C:\a\\b\\ --q)", L"--p", true, LR"(C:\a\\b\\)"},
      {"quotes inside a value stay", L"Viewer", LR"(--Say=say" hi "now)", L"--Say", true, LR"(say" hi ")"},
      {"blanks around", L"Viewer", L"   --n=1   ", L"--n", true, L"1"},
      // The C runtime would give x"y and --z=2.
      {"an escaped quote opens a quote that never closes", L"Viewer", LR"(x\"y --z=2)", L"--z", false, L""},
      {"a tab does not end a token", L"Viewer", L"--x\t--y", L"--y", false, L""},
      {"an empty quoted token ends the search", L"Viewer", LR"(--a "" --b)", L"--b", false, L""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.description);
    const std::wstring line = std::wstring(c.program) + L" line-query=" + c.name + L" " + c.rest;
    const testing::ProgramRun run = testing::AsProgramRun(testing::RunChildWithCommandLine(QEL_TEST_PROGRAM, line));
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(Std(testing::ParseUnits(run.lines[2])), line) << "the system kept the text as it was given";
    EXPECT_EQ(run.lines[0], c.present ? "present" : "absent");
    EXPECT_EQ(Std(testing::ParseUnits(run.lines[1])), c.value);
    // The program's answers are the searches over that text.
    EXPECT_EQ(IsCmdLineArgPresent(line.c_str(), c.name), c.present);
    EXPECT_EQ(Std(GetCmdLineArgValue(line.c_str(), c.name)), c.value);
  }
}

}  // namespace
}  // namespace qel
