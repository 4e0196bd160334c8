#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel/io/process/program_exec.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

using qel::testing::RunTool;

// The commands the tool lists in its own help, so that every command that
// exists is covered without a list to keep in step.
std::vector<std::string> ListedCommands() {
  const auto help = RunTool({"--help"});
  std::vector<std::string> commands;
  std::istringstream lines(help.out);
  bool inCommands = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Commands:") {
      inCommands = true;
    } else if (inCommands && line.starts_with("  ")) {
      // A long summary goes on in lines that start further right.
      if (line[2] != ' ') commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (inCommands) {
      break;
    }
  }
  return commands;
}

// The longest line of `text`, in bytes (the help is ASCII).
std::size_t WidestLine(const std::string& text) {
  std::size_t widest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) widest = std::max(widest, line.size());
  return widest;
}

// Whether a word of `help` names a value twice, as "--limit N:N" would.
bool NamesAValueTwice(const std::string& help) {
  std::istringstream words(help);
  for (std::string word; words >> word;) {
    const std::size_t colon = word.find(':');
    if (colon != 0 && colon != std::string::npos && word.substr(0, colon) == word.substr(colon + 1)) return true;
  }
  return false;
}

TEST(QelTool, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    const auto help = RunTool({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: qel [OPTION]... COMMAND")) << help.out;
    EXPECT_LE(WidestLine(help.out), 80u) << help.out;
  }
  const auto version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("qel ")) << version.out;
  const auto bare = RunTool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("usage: qel"), std::string::npos);
  EXPECT_TRUE(bare.out.empty()) << bare.out;
}

TEST(QelTool, EveryCommandHasHelpAndVersionAndRefusesABadOption) {
  const auto commands = ListedCommands();
  ASSERT_GE(commands.size(), 8u);
  const std::string version = RunTool({"--version"}).out;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    for (const char* flag : {"--help", "-h"}) {
      const auto help = RunTool({command, flag});
      EXPECT_EQ(help.status, 0);
      EXPECT_TRUE(help.out.starts_with("usage: qel " + command + " ")) << help.out;
      EXPECT_NE(help.out.find("--verbosity LEVEL"), std::string::npos) << "the global options are missing";
      EXPECT_LE(WidestLine(help.out), 80u) << help.out;
      EXPECT_FALSE(NamesAValueTwice(help.out)) << help.out;
      EXPECT_TRUE(help.err.empty()) << help.err;
    }
    const auto commandVersion = RunTool({command, "--version"});
    EXPECT_EQ(commandVersion.status, 0);
    EXPECT_EQ(commandVersion.out, version);

    const auto bad = RunTool({command, "--no-such-option"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "qel " + command + ": unknown option '--no-such-option'\nTry 'qel " + command + " --help'.\n");
    EXPECT_TRUE(bad.out.empty()) << bad.out;
  }
}

// The tool writes crash reports of its own; its help says where: the dump
// folder beside the folder of the executable.
TEST(QelTool, HelpTellsWhereTheToolsCrashReportsGo) {
  const auto help = RunTool({"--help"});
  ASSERT_EQ(help.status, 0);
  // The help wraps its lines: with every run of blanks and line ends made
  // one blank, the folder reads whole.
  std::istringstream words(help.out);
  std::string joined;
  for (std::string word; words >> word;) joined += (joined.empty() ? "" : " ") + word;
  const std::filesystem::path folder =
      (std::filesystem::canonical(qel::testing::ToolPath()).parent_path() / ".." / "OutputTestFiles").lexically_normal();
  EXPECT_NE(joined.find("qel's own reports go to " + folder.string()), std::string::npos) << help.out;
}

TEST(QelTool, UnknownCommandsAndGlobalOptionsAreUsageErrors) {
  const auto command = RunTool({"frobnicate"});
  EXPECT_EQ(command.status, 2);
  EXPECT_EQ(command.err, "qel: unknown command 'frobnicate'\nTry 'qel --help'.\n");
  const auto option = RunTool({"--frobnicate", "info"});
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.err, "qel: unknown option '--frobnicate'\nTry 'qel --help'.\n");
  EXPECT_TRUE(option.out.empty()) << option.out;
}

#if defined(_WIN32)
// NTFS takes any 16-bit units in a name, a surrogate without its pair too;
// the tool works in UTF-8, which has no form for it: replaced, the argument
// would name another file.
TEST(QelTool, AnArgumentWithoutAUtf8FormIsAUsageError) {
  // ProgramExec passes the three-byte form of a lone surrogate as that unit.
  const qel::IO::ProgramExecResult run = qel::IO::ProgramExec(QEL_TOOL_PATH, {"md5", "a\xED\xA0\x80"});
  EXPECT_EQ(run.end, qel::IO::EProgramEnd::Exited) << run.systemError.message();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(std::string(run.error.data(), run.error.size()),
            "qel: argument 2 holds a UTF-16 unit without its pair, which has no UTF-8 form\n");
  EXPECT_EQ(run.output, "");
}
#endif

TEST(QelTool, InfoReportsTheAllocator) {
  const auto result = RunTool({"info"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("allocator committed:"), std::string::npos) << result.out;
  const auto extra = RunTool({"info", "surplus"});
  EXPECT_EQ(extra.status, 2);
  EXPECT_NE(extra.err.find("qel info: extra operand 'surplus'"), std::string::npos) << extra.err;
}

}  // namespace

namespace {

TEST(QelTool, TogglesListsTheToolsOwnToggleAndTheEnvironmentSwitchesIt) {
  const auto off = RunTool({"toggles"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("QelPrintTimings\tdiagnostic\toff\n"), std::string::npos) << off.out;
  EXPECT_TRUE(off.err.empty()) << off.err;

  // The same command with the toggle set in its environment: the listing turns to on, and a timing
  // line appears on standard error, which was empty before.
  const auto on = RunTool({"toggles"}, {}, {"QelPrintTimings=on"});
  EXPECT_NE(on.out.find("QelPrintTimings\tdiagnostic\ton\n"), std::string::npos) << on.out;
  EXPECT_NE(on.err.find("qel toggles: "), std::string::npos) << "the timing line is missing";
  EXPECT_NE(on.err.find(" ms"), std::string::npos);
}

}  // namespace

namespace {

TEST(QelTool, AnOptionIsNeverTakenAsAnotherOptionsValue) {
  const auto swallowed = RunTool({"info", "--log-file", "--verbosity", "debug"});
  EXPECT_EQ(swallowed.status, 2);
  EXPECT_NE(swallowed.err.find("qel info: option '--log-file' needs a value"), std::string::npos) << swallowed.err;
  const auto beforeTheCommand = RunTool({"--log-file", "--verbosity", "debug", "info"});
  EXPECT_EQ(beforeTheCommand.status, 2);
  EXPECT_NE(beforeTheCommand.err.find("qel: option '--log-file' needs a value"), std::string::npos)
      << beforeTheCommand.err;
}

}  // namespace

namespace {

TEST(QelTool, AnOperandThatSpellsAToggleDoesNotSwitchIt) {
  const qel::testing::TemporaryDirectory folder;
  std::ofstream(folder.File("empty"));
  const auto result = RunTool({"md5", folder.File("empty"), "QelPrintTimings"});
  EXPECT_EQ(result.err.find(" ms\n"), std::string::npos) << "an operand switched the timings on: " << result.err;
}

}  // namespace
