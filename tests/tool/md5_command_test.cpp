// qel md5 against md5sum, run on the same inputs: real files, names that
// need escaping, standard input, digest lists in every form md5sum reads,
// and a standard output that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

using qel::testing::RunTool;

class Md5CommandTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(m_dir.File(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(m_dir.File(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs `command` through the shell in the test's folder; its output,
  // errors and exit status.
  qel::testing::ChildRun Shell(const std::string& command) const {
    return qel::testing::RunChild("/bin/sh", {"-c", command}, {.workingDirectory = m_dir.Path()});
  }

  qel::testing::TemporaryDirectory m_dir;
};

// The tool itself and the test program, real files of a few hundred KiB,
// give md5sum's very lines.
TEST_F(Md5CommandTest, AgreesWithMd5sumOnRealFiles) {
  std::vector<std::string> files;
  for (const char* file : {QEL_TOOL_PATH, "/proc/self/exe"}) files.push_back(std::filesystem::canonical(file).string());
  const qel::testing::ChildRun reference = qel::testing::RunChild("md5sum", files);
  ASSERT_EQ(reference.status, 0) << reference.err;
  std::vector<std::string> arguments{"md5"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const auto result = RunTool(arguments);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, reference.out);
}

// What qel md5 prints is what md5sum prints, byte for byte (lower-case
// digits, and names that need escaping included), md5sum -c accepts it, and
// qel md5 -c checks md5sum's own lines with md5sum's output and status.
TEST_F(Md5CommandTest, OutputAndCheckAgreeWithMd5sum) {
  const std::vector<std::string> names{"plain", "back\\slash", "line\nbreak", "carriage\rreturn", "blank name"};
  std::vector<std::string> arguments{"md5"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    Write(names[i], std::string(i * 1000, 'x'));
    arguments.push_back(names[i]);
  }
  const auto sums = qel::testing::RunTool(arguments, {}, {}, m_dir.Path());
  ASSERT_EQ(sums.status, 0) << sums.err;
  EXPECT_NE(sums.out.find("  plain\n"), std::string::npos) << sums.out;
  EXPECT_NE(sums.out.find("\n\\"), std::string::npos) << "escaped lines start with a backslash:\n" << sums.out;
  const qel::testing::ChildRun reference =
      qel::testing::RunChild("md5sum", {names.begin(), names.end()}, {.workingDirectory = m_dir.Path()});
  EXPECT_EQ(sums.out, reference.out);
  Write("qel.md5", sums.out);
  const qel::testing::ChildRun check =
      qel::testing::RunChild("md5sum", {"-c", "qel.md5"}, {.workingDirectory = m_dir.Path()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // md5sum's own list, with a damaged file, a missing one, a bad line.
  const qel::testing::ChildRun list =
      qel::testing::RunChild("md5sum", {"plain", "back\\slash"}, {.workingDirectory = m_dir.Path()});
  ASSERT_EQ(list.status, 0) << list.err;
  Write("md5sum.list", list.out);
  Write("plain", "changed");
  Write("md5sum.list", Read("md5sum.list") + "d41d8cd98f00b204e9800998ecf8427e  gone\nnot a digest line\n");
  const auto checked = qel::testing::RunTool({"md5", "-c", "md5sum.list"}, {}, {}, m_dir.Path());
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "plain: FAILED\nback\\slash: OK\ngone: FAILED open or read\n");
  EXPECT_EQ(checked.err,
            "qel md5: gone: No such file or directory\n"
            "qel md5: WARNING: 1 line is improperly formatted\n"
            "qel md5: WARNING: 1 listed file could not be read\n"
            "qel md5: WARNING: 1 computed checksum did NOT match\n");
  const auto quiet = qel::testing::RunTool({"md5", "-c", "--quiet", "--ignore-missing", "md5sum.list"}, {}, {},
                                           m_dir.Path());
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "plain: FAILED\n");
  const auto status = RunTool({"md5", "--check", "--status", "-"}, sums.out);
  EXPECT_EQ(status.status, 1) << "the names are relative to the test's folder, not the tool's";
  EXPECT_EQ(status.out, "");
  const auto good = qel::testing::RunTool({"md5", "-c", "qel.md5"}, {}, {}, m_dir.Path());
  EXPECT_EQ(good.status, 1) << "plain changed since";
  EXPECT_NE(good.out.find("\\line\\nbreak: OK\n"), std::string::npos) << good.out;
  const auto none = RunTool({"md5", "-c"}, "no digests here\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "qel md5: standard input: no properly formatted checksum lines found\n");
}

// Standard input is read once, in order, however many operands name it:
// the first "-" gets all of it, the next ones find its end.
TEST_F(Md5CommandTest, StandardInputIsReadOnceInOrder) {
  std::mt19937 random(5);
  std::string input(6 * 1024 * 1024 + 3, '\0');
  for (char& c : input) c = static_cast<char>(random());
  Write("input", input);
  const std::string whole = Shell("md5sum < input").out.substr(0, 32);
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  const auto hashed = RunTool({"md5", "-", "-", "-"}, input);
  EXPECT_EQ(hashed.status, 0) << hashed.err;
  EXPECT_EQ(hashed.out, whole + "  -\n" + empty + "  -\n" + empty + "  -\n");

  Write("list", whole + "  -\n" + empty + "  -\n");
  const auto checked = RunTool({"md5", "-c", m_dir.File("list")}, input);
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "-: OK\n-: OK\n");
}

// Each list is checked by md5sum -c --warn and by qel md5 -c --warn: the
// same lines, the same messages (but for the program's name) and status.
TEST_F(Md5CommandTest, ChecksListsAsMd5sumDoes) {
  Write("a", "hi\n");
  Write("b c", "");
  Write("back\\slash", "x");
  const std::string d = Shell("md5sum a").out.substr(0, 32);
  std::string upper = d;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  const std::string blank = Shell("md5sum 'b c'").out.substr(0, 32);
  const std::string slash = Shell("md5sum 'back\\slash'").out.substr(1, 32);
  const struct {
    const char* what;
    std::string list;
  } cases[] = {
      {"two blanks", d + "  a\n"},
      {"a star", d + " *a\n"},
      {"one blank", d + " a\n"},
      {"a tab", d + "\ta\n"},
      {"blanks before the digest", " \t " + d + "  a\n"},
      {"upper case", upper + "  a\n"},
      {"tagged", "MD5 (a) = " + d + "\n"},
      {"tagged without blanks", "MD5(a)=" + d + "\n"},
      {"tagged with tabs", "MD5 (a)\t=\t" + d + "\n"},
      {"tagged, blanks before", "  MD5 (a) = " + d + "\n"},
      {"tagged, a blank after", "MD5 (a) = " + d + " \n"},
      {"tagged, no name", "MD5 () = " + d + "\n"},
      {"tagged, a parenthesis in the name", "MD5 (a)) = " + d + "\n"},
      {"a name with blanks", blank + "  b c\n"},
      {"escaped", "\\" + slash + "  back\\\\slash\n"},
      {"a wrong escape", "\\" + d + "  a\\q\n"},
      {"carriage return", d + "  a\r\n"},
      {"a NUL in the name", d + "  a" + std::string(1, '\0') + "zz\n"},
      {"no line end", d + "  a"},
      {"standard, then one blank", d + "  a\n" + d + " a\n"},
      {"one blank, then standard", d + " a\n" + d + "  a\n"},
      {"wrong digest", std::string(32, '0') + "  a\n"},
      {"missing file", d + "  gone\n"},
      {"a short digest", d.substr(1) + "  a\n"},
      {"a long digest", d + "0  a\n"},
      {"no name", d + "  \n"},
      {"no valid line", "junk\n"},
      {"comments and empty lines", "# a comment\n\n" + d + "  a\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    Write("list", each.list);
    const auto expected = Shell("md5sum -c --warn list");
    const auto result = qel::testing::RunTool({"md5", "-c", "--warn", "list"}, {}, {}, m_dir.Path());
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.status, expected.status);
    // md5sum quotes a name with blanks or none in its messages; the tool
    // names files as they are everywhere (no name in the table holds a quote).
    std::string errors;
    for (const char c : expected.err)
      if (c != '\'') errors += c;
    for (std::size_t at = 0; (at = errors.find("md5sum: ", at)) != std::string::npos; at += 9)
      errors.replace(at, 8, "qel md5: ");
    EXPECT_EQ(result.err, errors);
  }
}

// On a standard output that fails, the first failure's reason is told and
// the files after it are not hashed (the missing one last is never opened).
TEST_F(Md5CommandTest, AFailedOutputIsToldWithItsReasonAndEndsTheRun) {
  Write("a", "x");
  std::string hashing = "md5";
  std::string list;
  for (int i = 0; i < 1000; ++i) {  // more than a buffer of output either way
    hashing += " a";
    list += "9dd4e461268c8034f5c8564e155c67a6  a\n";
  }
  Write("list", list + "9dd4e461268c8034f5c8564e155c67a6  gone\n");
  hashing += " gone";
  const std::string tool = std::string("'") + qel::testing::ToolPath().string() + "'";
  for (const std::string& arguments : {hashing, std::string("md5 -c list")}) {
    SCOPED_TRACE(arguments);
    const auto result = Shell("{ " + tool + " " + arguments + " 2>&1 > /dev/full; }");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "qel md5: write error: No space left on device\n");
  }
}

// Under a limit of address space that md5sum works in, files are hashed in
// parallel still: before, the C library's allocator reserved 64 MiB for
// each thread's arena, the library's allocator a heap for each, and the
// limit ran out before the scheduler's threads started (an abort).
TEST_F(Md5CommandTest, HashesUnderALimitOfAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
#else
  std::mt19937 random(9);
  std::string big(8 * 1024 * 1024, '\0');
  for (char& c : big) c = static_cast<char>(random());
  Write("big", big);
  Write("a", "x");
  const std::string limited = "ulimit -v 400000 && '" + qel::testing::ToolPath().string() + "' md5";
  const std::string pair = Shell("md5sum big a").out;
  std::string operands;
  std::string sums;
  for (int files = 2; files <= 16; files += 2) {  // up to more files at once than threads
    operands += " big a";
    sums += pair;
    const auto result = Shell(limited + operands);
    EXPECT_EQ(result.status, 0) << files << " files: " << result.err;
    EXPECT_EQ(result.out, sums);
  }
#endif
}

}  // namespace
