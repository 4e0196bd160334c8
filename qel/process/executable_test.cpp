#include "qel/process/executable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qel/process/process_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::wstring Std(const WString& text) { return std::wstring(text.begin(), text.end()); }

// The tests' paths are ASCII, so widening byte by byte is exact.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

struct ExecutableCase {
  const char* folder;  // under a fresh temporary folder
  const char* fileName;
  const wchar_t* baseName;
};

// A copy of the test program is started from each place and reports where it
// finds itself: the name is the operating system's, not argv[0].
TEST(Executable, ReportsItsOwnFileFolderAndBaseName) {
  const std::string deep = "level-one-of-a-deep-tree/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  const ExecutableCase cases[] = {
      {"viewer.d", "Viewer", L"Viewer"},
      {"bin", "Viewer.bin", L"Viewer"},
      {deep.c_str(), "archive.tar.gz", L"archive.tar"},
      {"hidden", ".viewer", L".viewer"},
      {"My Programs", "two words", L"two words"},
  };
  for (const ExecutableCase& c : cases) {
    SCOPED_TRACE(c.fileName);
    const testing::TemporaryDirectory root;
    const fs::path folder = root.Path() / c.folder;
    fs::create_directories(folder);
    const fs::path program = folder / c.fileName;
    fs::copy_file(QEL_TEST_PROGRAM, program);

    const testing::ProgramRun run = testing::RunProgram(program, {"exe"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    const std::wstring expectedFolder = Widen(fs::canonical(folder).string()) + L"/";
    EXPECT_EQ(Std(testing::ParseUnits(run.lines[0])), expectedFolder + Widen(c.fileName));
    EXPECT_EQ(Std(testing::ParseUnits(run.lines[1])), expectedFolder);
    EXPECT_EQ(Std(testing::ParseUnits(run.lines[2])), c.baseName);
  }
}

TEST(Executable, LongPathComesBackWhole) {
  const testing::TemporaryDirectory root;
  fs::path folder = root.Path();
  for (int level = 0; level < 6; ++level) folder /= std::string(100, static_cast<char>('a' + level));
  fs::create_directories(folder);
  const fs::path program = folder / "Viewer";
  fs::copy_file(QEL_TEST_PROGRAM, program);
  ASSERT_GT(fs::canonical(program).string().size(), 600u);

  const testing::ProgramRun run = testing::RunProgram(program, {"exe"});
  ASSERT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(Std(testing::ParseUnits(run.lines[0])), Widen(fs::canonical(program).string()));
}

TEST(Executable, DumpAndSourcePathsFollowTheFolderUnresolved) {
  const std::wstring folder = Std(GetExecutablePath());
  ASSERT_EQ(folder.back(), L'/');
  EXPECT_EQ(Widen(GetDumpFilePath().string()), folder + L"../OutputTestFiles");
  EXPECT_EQ(Std(GetSourcePathAsString()), folder + L"../../");
}

TEST(Executable, NormalizeSeparatorTurnsOnlyBackslashes) {
  const struct {
    const wchar_t* path;
    const wchar_t* normalized;
  } cases[] = {
      {L"/opt/viewer/bin", L"/opt/viewer/bin"},
      {L"..\\data\\scan.e57", L"../data/scan.e57"},
      {L"a\\b/c\\\\d\\", L"a/b/c//d/"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path);
    EXPECT_EQ(Std(NormalizeSeparator(WString(c.path))), c.normalized);
    fs::path path(c.path);
    EXPECT_EQ(Std(NormalizeSeparator(std::move(path))), c.normalized);
    EXPECT_EQ(path.wstring(), c.normalized);  // changed in place
  }
}

}  // namespace
}  // namespace qel
