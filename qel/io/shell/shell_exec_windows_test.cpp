// ShellExec through the Windows command interpreter (_wpopen runs cmd.exe):
// the command line as written, its output with line ends as "\n", as the
// runtime's text mode gives them, and every other byte kept, decoded in the
// runtime locale's code page.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_locale.h"
#include "qel/io/shell/shell_exec.h"
#include "tests/support/temporary_directory.h"

namespace qel::IO {
namespace {

using testing::kGbkLocale;
using testing::kLatin1Locale;
using testing::ScopedLocale;

// A file holding `bytes`, for `type` to print as they are (it prints
// nothing of a file that holds a NUL).
std::wstring FileHolding(const qel::testing::TemporaryDirectory& folder, const char* name, const std::string& bytes) {
  const std::filesystem::path file = folder.Path() / name;
  std::ofstream(file, std::ios::binary) << bytes;
  return L"type \"" + file.wstring() + L"\"";
}

// The test program of the program runner, quoted: it writes the bytes it is
// given, and its arguments back.
std::wstring TestProgram() { return L"\"" + std::filesystem::path(QEL_PROGRAM_EXEC_TEST_PROGRAM).wstring() + L"\""; }

TEST(ShellExecTest, ReturnsTheOutputAndTheExitStatus) {
  struct Case {
    const wchar_t* command;
    const wchar_t* output;
    int status;
  };
  const Case cases[] = {
      {L"echo one& echo two", L"one\ntwo\n", 0},
      {L"echo partial& exit 3", L"partial\n", 3},
      {L"rem nothing", L"", 0},
      {L"echo to stderr 1>&2& exit 4", L"", 4},
  };
  for (const Case& c : cases) {
    WString output = L"left over from before";
    EXPECT_EQ(ShellExec(c.command, &output), c.status) << c.command;
    EXPECT_EQ(output, c.output) << c.command;
  }
  // A command the interpreter cannot find is no failure of ShellExec.
  WString output;
  EXPECT_GT(ShellExec(L"qel_no_such_command_here 2>nul", &output), 0);
  EXPECT_EQ(output, L"");
  // A program that a fault ends gives its code, through cmd.exe, as Windows
  // has no signals: what it wrote before comes back.
  EXPECT_EQ(ShellExec((TestProgram() + L" write 6f6b crash").c_str(), &output),
            static_cast<int>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(output, L"ok");
}

TEST(ShellExecTest, RunsTheCommandWithoutAnOutputPointer) {
  const qel::testing::TemporaryDirectory folder;
  const std::filesystem::path marker = folder.Path() / "marker";
  const std::wstring command = L"echo ignored& type nul > \"" + marker.wstring() + L"\"& exit 5";
  EXPECT_EQ(ShellExec(command.c_str(), nullptr), 5);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(ShellExecTest, LongLinesAndLargeOutputArriveWhole) {
  const qel::testing::TemporaryDirectory folder;
  WString output;
  ASSERT_EQ(ShellExec(FileHolding(folder, "long", std::string(300000, 'a') + "\r\nend\r\n").c_str(), &output), 0);
  EXPECT_EQ(output, WString(300000, L'a') + L"\nend\n");
  // CR LF becomes LF also where a read of 64 KiB ends between the two; any
  // other CR stays, the last byte too.
  const std::string lines = std::string(65535, 'a') + "\r\nb\r\r\nc\r";
  ASSERT_EQ(ShellExec(FileHolding(folder, "lines", lines).c_str(), &output), 0);
  EXPECT_EQ(output, WString(65535, L'a') + L"\nb\r\nc\r");
}

// The runtime's text mode ends its input at a Ctrl-Z: before, "a^Zb" came
// back as "a", and the output after it was lost with status 0.
TEST(ShellExecTest, ACtrlZInTheOutputIsAByteLikeAnyOther) {
  WString output;
  ASSERT_EQ(ShellExec((TestProgram() + L" write 611a62").c_str(), &output), 0);
  EXPECT_EQ(output, WString(L"a\x1a" L"b"));
  ASSERT_EQ(ShellExec((TestProgram() + L" write 1a repeat 200000 x").c_str(), &output), 0);
  EXPECT_EQ(output, WString(L"\x1a") + WString(200000, L'x'));
}

// cmd.exe /c alone strips the first and the last quote of a line holding
// more than two: a quoted program path with quoted arguments was "not
// recognized" (9009).
TEST(ShellExecTest, AQuotedProgramPathWithQuotedArgumentsRunsAsWritten) {
  const qel::testing::TemporaryDirectory folder;
  const std::filesystem::path copy = folder.Path() / "with blank" / "test program.exe";
  std::filesystem::create_directory(copy.parent_path());
  std::filesystem::copy_file(QEL_PROGRAM_EXEC_TEST_PROGRAM, copy);
  for (const std::wstring& program : {TestProgram(), L"\"" + copy.wstring() + L"\""}) {
    WString output;
    ASSERT_EQ(ShellExec((program + L" args \"a b\" c \"d\"").c_str(), &output), 0) << program;
    EXPECT_EQ(output, WString(L"a b\0c\0d\0", 8)) << program;
  }
  // A line with no quote, with cmd.exe's own syntax in it, as before.
  WString output;
  ASSERT_EQ(ShellExec(L"echo one&echo two", &output), 0);
  EXPECT_EQ(output, L"one\ntwo\n");
}

TEST(ShellExecTest, KeepsNulCharactersOfTheOutput) {
  const std::wstring command = TestProgram() + L" write 6100620a0063";
  WString output;
  ASSERT_EQ(ShellExec(command.c_str(), &output), 0);
  EXPECT_EQ(output, WString(L"a\0b\n\0c", 6));
}

TEST(ShellExecTest, DecodesTheOutputInTheLocalesCodePage) {
  const qel::testing::TemporaryDirectory folder;
  ScopedLocale locale(kLatin1Locale);
  WString output;
  ASSERT_EQ(ShellExec(FileHolding(folder, "latin", "caf\xE9 \xFF").c_str(), &output), 0);
  EXPECT_EQ(output, WString(L"caf\u00E9 \u00FF"));
  ScopedLocale::Switch(kGbkLocale);
  ASSERT_EQ(ShellExec(FileHolding(folder, "gbk", "a\xB0\xA1").c_str(), &output), 0);
  EXPECT_EQ(output, WString(L"a\u554A"));
}

TEST(ShellExecTest, FailsWithoutTouchingTheOutput) {
  const qel::testing::TemporaryDirectory folder;
  ScopedLocale locale(kGbkLocale);
  const WString before = L"unchanged";
  // Ends inside a double-byte character.
  WString output = before;
  EXPECT_EQ(ShellExec(FileHolding(folder, "cut", "cut \xB0").c_str(), &output), -1);
  EXPECT_EQ(output, before);
  // A command the interpreter would not see as written is not run at all.
  EXPECT_EQ(ShellExec(WString(L"echo a\0b", 8), &output), -1);
  EXPECT_EQ(output, before);
}

}  // namespace
}  // namespace qel::IO
