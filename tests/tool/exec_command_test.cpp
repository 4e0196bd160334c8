// qel exec as a person runs it, on any system: every word after the program
// reaches it unchanged (on Windows through two command lines, the tool's
// and the program's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_runner.h"

namespace {

using qel::testing::RunTool;

TEST(QelExec, PassesEveryWordAfterTheProgramUnchanged) {
  std::vector<std::string> words = {
      "two words", "'quoted'", "\"double\"", "$HOME", "a;b", "`id`", "%PATH% & | < > ^", "back\\slash", "trailing\\",
      "\\\\\"", "caf\xC3\xA9 \xE7\x82\xB9\xE4\xBA\x91 \xF0\x9F\x98\x80", "", "*", "--log-file", "--verbosity", "-h",
      "--help", "--", "--timeout", "5", "--shell"};
#if !defined(_WIN32)
  words.emplace_back("\xFF");  // no UTF-8: Linux passes bytes, Windows UTF-16
#endif
  std::vector<std::string> arguments = {"exec", QEL_PROGRAM_EXEC_TEST_PROGRAM, "args"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const auto run = RunTool(arguments);
  std::string expected;
  for (const std::string& word : words) expected += word + '\0';
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "exit status: 0\n");
  EXPECT_EQ(run.status, 0);

  // Before the program, -- ends the tool's options.
  const auto marked = RunTool({"exec", "--", QEL_PROGRAM_EXEC_TEST_PROGRAM, "args", "--shell"});
  EXPECT_EQ(marked.out, std::string("--shell\0", 8));
}

}  // namespace
