#include "qel/io/text/shell_exec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qel/io/text/locale_test_support.h"

namespace qel::IO {
namespace {

using testing::kLatin1Locale;
using testing::kUtf8Locale;
using testing::ScopedLocale;

TEST(ShellExecTest, ReturnsTheOutputAndTheExitStatus) {
  struct Case {
    const wchar_t* command;
    const wchar_t* output;
    int status;
  };
  const Case cases[] = {
      {L"printf 'one\\ntwo\\n'", L"one\ntwo\n", 0},
      {L"printf partial; exit 3", L"partial", 3},
      {L"true", L"", 0},
      {L"echo to stderr >&2; exit 4", L"", 4},
      {L"qel_no_such_command_here 2>/dev/null", L"", 127},
      {L"echo before; kill -9 $$", L"before\n", 128 + 9},
  };
  for (const Case& c : cases) {
    WString output = L"left over from before";
    EXPECT_EQ(ShellExec(c.command, &output), c.status) << c.command;
    EXPECT_EQ(output, c.output) << c.command;
  }
}

TEST(ShellExecTest, RunsTheCommandWithoutAnOutputPointer) {
  const std::filesystem::path marker =
      std::filesystem::temp_directory_path() / ("qel_shell_exec_" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  const std::wstring command = L"echo ignored; touch '" + marker.wstring() + L"'; exit 5";
  EXPECT_EQ(ShellExec(command.c_str(), nullptr), 5);
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
}

TEST(ShellExecTest, LongLinesAndLargeOutputArriveWhole) {
  WString output;
  ASSERT_EQ(ShellExec(L"head -c 300000 /dev/zero | tr '\\0' 'a'; echo; echo end", &output), 0);
  EXPECT_EQ(output, WString(300000, L'a') + L"\nend\n");
}

TEST(ShellExecTest, DecodesTheOutputInTheLocalesEncoding) {
  ScopedLocale locale(kUtf8Locale);
  WString output;
  ASSERT_EQ(ShellExec(L"printf 'caf\\303\\251 \\360\\237\\230\\200'", &output), 0);
  EXPECT_EQ(output, (WString{L'c', L'a', L'f', 0xE9, L' ', 0xD83D, 0xDE00}));
  // Three-byte characters across many reads: some read ends inside one.
  ASSERT_EQ(ShellExec(L"for i in $(seq 1 40000); do printf '\\342\\202\\254'; done", &output), 0);
  EXPECT_EQ(output, WString(40000, L'\u20AC'));

  ScopedLocale::Switch(kLatin1Locale);
  ASSERT_EQ(ShellExec(L"printf 'caf\\351 \\377'", &output), 0);
  EXPECT_EQ(output, WString(L"caf\u00E9 \u00FF"));
}

TEST(ShellExecTest, FailsWithoutTouchingTheOutput) {
  ScopedLocale locale(kUtf8Locale);
  const WString before = L"unchanged";
  const wchar_t* const failing[] = {
      L"printf 'ok\\377'",  // not UTF-8
      L"printf 'cut \\342\\202'",  // ends inside a character
  };
  for (const wchar_t* command : failing) {
    WString output = before;
    EXPECT_EQ(ShellExec(command, &output), -1) << command;
    EXPECT_EQ(output, before);
  }

  // A command the interpreter would not see as written is not run at all.
  WString output = before;
  EXPECT_EQ(ShellExec(WString(L"echo a\0b", 8), &output), -1);
  ScopedLocale::Switch(kLatin1Locale);
  EXPECT_EQ(ShellExec(L"echo \u20AC", &output), -1);
  EXPECT_EQ(output, before);
}

}  // namespace
}  // namespace qel::IO
