/*
 * Checks the command-line queries at three levels: as searches over a given text, through an
 * installed command line, and in a started program that reads its own. A table drives the larger
 * tests, and each row states both the presence and the value expected. The installed command line
 * is state of the whole process, so the tests that change it share a fixture that clears it
 * afterwards. The last test needs a child process, because a running process cannot change the
 * arguments it was started with.
 */
#include "qel/process/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qel/process/process_test_support.h"
#include "tests/support/system_facts.h"

namespace qel {
namespace {

using testing::Units;

// Makes the text a std::wstring, so that EXPECT_EQ against a wide literal compares the characters
// and not two pointers.
std::wstring Std(const WString& text) { return std::wstring(text.begin(), text.end()); }

struct SearchCase {
  // May be null, as may the name. In x"y"--z=2 the token runs from x through the second quote and
  // ends there, so --z=2 is a token of its own although no blank precedes it.
  const wchar_t* commandLine;
  const wchar_t* name;
  bool present;
  // Never null, since it is compared with a std::wstring. It is empty for an absent name, but also
  // for a present one without a value: in "--Id 5" the 5 is a separate token.
  const wchar_t* value;
};

// Each line asks both searches, so that the presence and the value rules are
// seen to agree on where tokens begin and end.
const SearchCase kSearchCases[] = {
    {L"a.exe --x", L"--X", true, L""},
    {L"a.exe --xy", L"--x", false, L""},
    {L"a.exe --x=1", L"--x", true, L"1"},
    {L"a.exe --Id=\"a b\"", L"--id", true, L"a b"},
    {L"a.exe \"--Id=a b\"", L"--Id", true, L"a b"},
    {L"a.exe --Id 5", L"--Id", true, L""},
    {L"a.exe --Id=", L"--Id", true, L""},
    {L"a.exe --x\t--y", L"--y", false, L""},
    {L"a.exe --x\t--y", L"--x", false, L""},
    {L"a.exe --a \"--b", L"--b", false, L""},
    {L"a.exe \"\" --b", L"--b", false, L""},
    {L"a.exe --\u00C9", L"--\u00E9", false, L""},
    {L"a.exe --Verbose", L"--verbose", true, L""},
    {L"a.exe --VERBOSE=3", L"--Verbose", true, L"3"},
    {L"a.exe --VerboseLog", L"--Verbose", false, L""},
    {L"a.exe --n=1 --N=2", L"--n", true, L"1"},
    {L"a.exe --x=a=b", L"--x", true, L"a=b"},
    {L"a.exe --x=a\"b c\"", L"--x", true, L"a\"b c\""},
    {L"a.exe --Dir=\"/data/My Files\" --Next=1", L"--Next", true, L"1"},
    {L"a.exe x\"y\"--z=2", L"--z", true, L"2"},
    {L" \t --x=1", L"--x", true, L"1"},
    {L"", L"--x", false, L""},
    {nullptr, L"--x", false, L""},
    {L"a.exe --x", nullptr, false, L""},
};

TEST(CommandLineSearch, AnswersPresenceAndValueForEachCommandLine) {
  for (const SearchCase& c : kSearchCases) {
    SCOPED_TRACE(::testing::Message() << "command line [" << (c.commandLine ? c.commandLine : L"(null)") << "] name ["
                                    << (c.name ? c.name : L"(null)") << "]");
    EXPECT_EQ(IsCmdLineArgPresent(c.commandLine, c.name), c.present);
    EXPECT_EQ(Std(GetCmdLineArgValue(c.commandLine, c.name)), c.value);
  }
}

// The text holds no program path: its first token is already an argument, and the leading blank is
// skipped.
TEST(CommandLineSearch, ParsedCommandLineAnswersFromItsText) {
  ParsedCommandLine line(L" --Mode=fast --Quiet");
  EXPECT_EQ(Std(line.GetArgValue(L"--mode")), L"fast");
  EXPECT_TRUE(line.IsArgPresent(L"--QUIET"));
  EXPECT_FALSE(line.IsArgPresent(L"--Loud"));
}

class InstalledCommandLine : public ::testing::Test {
 protected:
  // Without this, a command line installed by one test would answer the queries of the next.
  void TearDown() override { SetCmdLine(nullptr); }

  static void Parse(std::vector<std::string> arguments) {
    // Must come before the pointers are taken: inserting moves the strings, and a short string may
    // hold its characters inside itself.
    arguments.insert(arguments.begin(), "program");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer. The strings end with this function while the
    // queries follow it, so the installed command line must hold its own copy.
    ParseCmdLine(static_cast<int>(arguments.size()), argv.data());
  }
};

struct ArgumentsCase {
  const char* description;
  std::vector<std::string> arguments;
  const wchar_t* name;
  bool present;
  WString value;
};

// The expected values are UTF-16 units. The bytes F0 9F 98 80 encode U+1F600; less 0x10000 that is
// 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
TEST_F(InstalledCommandLine, EachArgumentStaysOneToken) {
  const ArgumentsCase cases[] = {
      {"blank in the value", {"--Dir=/data/My Files", "--Next"}, L"--Dir", true, L"/data/My Files"},
      {"after an argument with a blank", {"--Dir=/data/My Files", "--Next"}, L"--Next", true, L""},
      {"tab in the value", {"--Dir=a\tb"}, L"--Dir", true, L"a\tb"},
      {"after an empty argument", {"", "--x=1"}, L"--x", true, L"1"},
      {"double quotes are left out", {"--Say=say \"hi\" now"}, L"--Say", true, L"say hi now"},
      {"after a lone double quote", {"a\"b", "--x=1"}, L"--x", true, L"1"},
      {"program name is skipped", {"--y"}, L"program", false, L""},
      {"two-byte character", {"--x=\xC3\xA9"}, L"--x", true, Units({0xE9})},
      {"three-byte character", {"--x=\xE2\x82\xAC"}, L"--x", true, Units({0x20AC})},
      {"character beyond U+FFFF", {"--x=\xF0\x9F\x98\x80!"}, L"--x", true, Units({0xD83D, 0xDE00, '!'})},
      {"highest character", {"--x=\xF4\x8F\xBF\xBF"}, L"--x", true, Units({0xDBFF, 0xDFFF})},
      {"invalid byte", {"--x=a\xFF" "b"}, L"--x", true, Units({'a', 0xFFFF, 'b'})},
      {"stray continuation byte", {"--x=\x80"}, L"--x", true, Units({0xFFFF})},
      {"cut-off sequence", {"--x=\xE2\x82"}, L"--x", true, Units({0xFFFF, 0xFFFF})},
      {"overlong form", {"--x=\xC0\xAF"}, L"--x", true, Units({0xFFFF, 0xFFFF})},
      {"encoded surrogate", {"--x=\xED\xA0\x80"}, L"--x", true, Units({0xFFFF, 0xFFFF, 0xFFFF})},
      {"beyond U+10FFFF", {"--x=\xF4\x90\x80\x80"}, L"--x", true, Units({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF})},
  };
  for (const ArgumentsCase& c : cases) {
    SCOPED_TRACE(c.description);
    Parse(c.arguments);
    EXPECT_EQ(IsCmdLineArgPresent(c.name), c.present);
    EXPECT_EQ(Std(GetCmdLineArgValue(c.name)), Std(c.value));
  }
}

TEST_F(InstalledCommandLine, EmptyInstallHidesTheProcessCommandLineUntilCleared) {
  // The first token of the process's own command line is its program path.
  const std::string program = testing::SystemProgramArgument();
  ASSERT_FALSE(program.empty());
  // Widens char by char, which equals the decoded path as long as the path is ASCII.
  const WString name(program.begin(), program.end());
  EXPECT_TRUE(IsCmdLineArgPresent(name.c_str()));

  std::string programCopy = program;
  char* argv[] = {programCopy.data(), nullptr};
  ParseCmdLine(1, argv);
  // The path was passed as argv[0], which is skipped, so even this name is not found.
  EXPECT_FALSE(IsCmdLineArgPresent(name.c_str()));

  SetCmdLine(nullptr);
  EXPECT_TRUE(IsCmdLineArgPresent(name.c_str()));

  // A count of 3 with a null argv must install an empty command line without reading the array.
  ParseCmdLine(3, nullptr);
  EXPECT_FALSE(IsCmdLineArgPresent(name.c_str()));
}

class RecordingCmdLine : public ICmdLine {
 public:
  explicit RecordingCmdLine(int& destroyed) : m_destroyed(destroyed) {}
  ~RecordingCmdLine() override { ++m_destroyed; }
  // Echoes the name, so a test sees that the answer came from this object and which name reached
  // it.
  WString GetArgValue(const wchar_t* name) override { return WString(L"asked ") + name; }
  bool IsArgPresent(const wchar_t*) override { return true; }

 private:
  // Belongs to the test, so it must outlive the object, whose destructor writes to it.
  int& m_destroyed;
};

TEST_F(InstalledCommandLine, ApplicationObjectAnswersAndIsDeletedOnceWhenReplaced) {
  int firstDestroyed = 0;
  int secondDestroyed = 0;
  auto first = std::make_unique<RecordingCmdLine>(firstDestroyed);
  // Kept because the move empties the unique_ptr, and the same address is installed again below.
  ICmdLine* firstObject = first.get();
  SetCmdLine(std::move(first));
  EXPECT_TRUE(IsCmdLineArgPresent(L"--anything"));
  EXPECT_EQ(Std(GetCmdLineArgValue(L"--x")), L"asked --x");

  // Installing the installed object again must not delete it.
  SetCmdLine(std::unique_ptr<ICmdLine>(firstObject));
  EXPECT_EQ(firstDestroyed, 0);
  EXPECT_EQ(Std(GetCmdLineArgValue(L"--y")), L"asked --y");

  SetCmdLine(std::make_unique<RecordingCmdLine>(secondDestroyed));
  EXPECT_EQ(firstDestroyed, 1);
  EXPECT_EQ(secondDestroyed, 0);
  // Deletes the second object while its counter is still in scope.
  SetCmdLine(nullptr);
  EXPECT_EQ(secondDestroyed, 1);
}

struct ProcessCase {
  const char* description;
  std::vector<std::string> arguments;  // after "query=NAME"
  const char* name;
  bool present;
  WString value;
};

// The process's own command line comes from the operating system: a real
// program is started with the arguments and says what it finds. Linux keeps
// the arguments, which the library joins, each one a token; Windows keeps
// the command line, which the library reads as it is, here with every
// argument in double quotes (and so an empty one, "", ends the search).
TEST(ProcessCommandLine, GivesBackEachArgumentTheProgramWasStartedWith) {
  std::vector<ProcessCase> cases = {
      {"blank in the value", {"--Dir=/data/My Files", "--Next"}, "--Dir", true, L"/data/My Files"},
      {"after an argument with a blank", {"a b", "--Next=2"}, "--Next", true, L"2"},
      {"case of A to Z", {"--id"}, "--ID", true, L""},
      {"absent", {"--Ids=1"}, "--Id", false, L""},
      {"character beyond U+FFFF", {"--x=\xF0\x9F\x98\x80"}, "--x", true, Units({0xD83D, 0xDE00})},
  };
  // Decided at run time, so both branches compile on either platform.
  if (std::filesystem::path::preferred_separator == '/') {
    cases.push_back({"after an empty argument and a quote", {"", "x\"y", "--Id=17"}, "--Id", true, L"17"});
    cases.push_back({"invalid byte", {"--x=\xFF"}, "--x", true, Units({0xFFFF})});
  } else {
    cases.push_back({"after an empty argument", {"", "--Id=17"}, "--Id", false, L""});
    // The closing quote follows a backslash, which is doubled when the argument is quoted. The
    // search does not undo this, so the value ends in two.
    cases.push_back({"backslashes stay", {"--Dir=C:\\My Files\\"}, "--Dir", true, L"C:\\My Files\\\\"});
  }
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.description);
    // The token starts with "query=", so it cannot itself match the name being asked for.
    std::vector<std::string> arguments{std::string("query=") + c.name};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const testing::ProgramRun run = testing::RunProgram(QEL_TEST_PROGRAM, arguments);
    ASSERT_EQ(run.exitCode, 0);
    // Stops the test here, since both lines are indexed next.
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], c.present ? "present" : "absent");
    EXPECT_EQ(Std(testing::ParseUnits(run.lines[1])), Std(c.value));
  }
}

}  // namespace
}  // namespace qel
