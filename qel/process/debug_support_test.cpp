/*
 * Checks the assert settings and the debug support calls against real process state: the command
 * line, the current directory and a child process. That state belongs to the whole process, so the
 * tests that change it end by setting it again. The file tests share the DebugFile fixture, which
 * works inside a temporary directory and builds the expected paths from it.
 */
#include "qel/process/debug_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "qel/process/assert_settings.h"
#include "qel/process/command_line.h"
#include "qel/process/process_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The filesystem converts char16_t text without the locale; wide text would
// need a UTF-8 locale.
std::u16string Utf16(const WString& text) { return std::u16string(text.begin(), text.end()); }

TEST(AssertSettings, KeepWhatTheApplicationSets) {
  // These defaults hold only while nothing in the process has changed the settings, which is why
  // the test ends by setting the same values again.
  EXPECT_FALSE(Crt::IsAssertMessageBoxDisabled());
  EXPECT_TRUE(Crt::IsPrintAssertMessageEnabled());
  EXPECT_EQ(Crt::GetAssertCallback(), nullptr);

  Crt::DisableAssertMessageBox(true);
  EXPECT_TRUE(Crt::IsAssertMessageBoxDisabled());
  Crt::DisablePrintAssertMessage(true);
  EXPECT_FALSE(Crt::IsPrintAssertMessageEnabled());
  Crt::DisablePrintAssertMessage(false);
  EXPECT_TRUE(Crt::IsPrintAssertMessageEnabled());

  const Crt::AssertCallback callback = [](const char*, int line, const char*) { return line + 1; };
  Crt::SetAssertCallback(callback);
  // A fatal check, because the next line calls through the pointer. The callback returns line + 1,
  // so 41 must come back as 42.
  ASSERT_EQ(Crt::GetAssertCallback(), callback);
  EXPECT_EQ(Crt::GetAssertCallback()("file.cpp", 41, "x"), 42);
  Crt::SetAssertCallback(nullptr);
  Crt::DisableAssertMessageBox(false);
}

TEST(DebugSupport, BreakIsDisabledByItsSwitchOnly) {
  // The switch is matched without regard to case, but as a whole argument: a longer word that
  // begins with it does not count.
  const struct {
    const char* argument;
    bool disabled;
  } cases[] = {{"--NoBreakIfFailed", true}, {"--nobreakiffailed", true}, {"--NoBreakIfFailedLater", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string program = "program";
    std::string argument = c.argument;
    char* argv[] = {program.data(), argument.data(), nullptr};
    ParseCmdLine(2, argv);
    EXPECT_EQ(Debug::IsBreakDisabled(), c.disabled);
  }
  SetCmdLine(nullptr);
}

// A child asks the question itself, once alone and once debugged by this
// process: the test must not depend on whether it runs under a debugger.
TEST(DebugSupport, DebuggerAttachedOnlyWhileTraced) {
  EXPECT_EQ(testing::AskChildWhetherDebugged(QEL_TEST_PROGRAM, false), 0);
  // The child's answer is 0 for not traced, 1 for traced and 3 when the system refuses tracing.
  const int traced = testing::AskChildWhetherDebugged(QEL_TEST_PROGRAM, true);
  if (traced == 3) GTEST_SKIP() << "tracing is not permitted here";
  EXPECT_EQ(traced, 1);
}

class DebugFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = fs::current_path();
    // The canonical form has its symbolic links resolved, so that it agrees with what
    // current_path() reports and the expected paths compare equal.
    m_directory = fs::canonical(m_root.Path());
    fs::current_path(m_directory);
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time m_root goes.
  void TearDown() override { fs::current_path(m_previous); }

  const fs::path& Directory() const { return m_directory; }

 private:
  testing::TemporaryDirectory m_root;
  fs::path m_previous;
  fs::path m_directory;
};

TEST_F(DebugFile, LivesUnderDebugWithItsFoldersMadeButNotItself) {
  // Appending an absolute path replaces the left side, so this name ends up outside "Debug", and
  // its folders are made too.
  const fs::path absolute = Directory() / "elsewhere" / "deep" / "trace.txt";
  const struct {
    std::wstring name;
    fs::path expected;
  } cases[] = {
      {L"log.txt", Directory() / "Debug" / "log.txt"},
      {L"sub/log.txt", Directory() / "Debug" / "sub" / "log.txt"},
      {L"sub\\deeper\\log.txt", Directory() / "Debug" / "sub" / "deeper" / "log.txt"},
      {L"gr\u00FCn/\u00E9t\u00E9.txt", Directory() / "Debug" / u8"gr\u00FCn" / u8"\u00E9t\u00E9.txt"},
      {std::wstring(absolute.native().begin(), absolute.native().end()), absolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.string());
    const WString file = Debug::MakeDebugFile(c.name);
    EXPECT_EQ(Utf16(file), c.expected.u16string());
    EXPECT_TRUE(fs::is_directory(c.expected.parent_path()));
    EXPECT_FALSE(fs::exists(c.expected));
  }
}

TEST_F(DebugFile, FailuresRaiseFilesystemErrors) {
  std::ofstream(Directory() / "Debug") << "a file where the folder should be";
  EXPECT_THROW(static_cast<void>(Debug::MakeDebugFile(L"sub/log.txt")), fs::filesystem_error);

  // 0xD800 opens a surrogate pair that u'b' does not complete. The name is converted before
  // folders are made, so the file in the way of "Debug" plays no part here.
  const WString loneSurrogate = testing::Units({u'a', 0xD800, u'b'});
  EXPECT_THROW(static_cast<void>(Debug::MakeDebugFile(loneSurrogate)), fs::filesystem_error);

  // A current directory that was removed (Windows removes no folder that a
  // process works in).
  if (fs::path::preferred_separator == '/') {
    const fs::path gone = Directory() / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    EXPECT_THROW(static_cast<void>(Debug::MakeDebugFile(L"log.txt")), fs::filesystem_error);
  }
}

TEST_F(DebugFile, ThreadsMakingTheSameFoldersAllSucceed) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int index = 0; index < 8; ++index) {
    threads.emplace_back([&failures] {
      // An exception that left the thread's function would end the whole process, so it is counted
      // instead.
      try {
        static_cast<void>(Debug::MakeDebugFile(L"a/b/c/d/e/log.txt"));
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs::is_directory(Directory() / "Debug/a/b/c/d/e"));
}

}  // namespace
}  // namespace qel
