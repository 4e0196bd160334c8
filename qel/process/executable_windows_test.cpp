// The executable's names on Windows, where the system names the running
// program (GetModuleFileNameW) with backslashes and keeps its file in place
// while it runs.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qel/process/executable.h"
#include "qel/process/process_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::wstring Std(const WString& text) { return std::wstring(text.begin(), text.end()); }

struct ExecutableFacts {
  std::wstring fileName, folder, baseName, dumpPath, sourcePath;
};

ExecutableFacts RunForFacts(const fs::path& program, const std::vector<std::string>& arguments) {
  const testing::ProgramRun run = testing::RunProgram(program, arguments);
  EXPECT_EQ(run.exitCode, 0);
  if (run.lines.size() != 5) {
    ADD_FAILURE() << run.lines.size() << " lines from the test program";
    return {};
  }
  const auto text = [&](std::size_t line) { return Std(testing::ParseUnits(run.lines[line])); };
  return {text(0), text(1), text(2), text(3), text(4)};
}

// A copy of the test program in `folder`, with the DLLs it needs beside it.
fs::path CopyTestProgram(const fs::path& folder, const fs::path& fileName) {
  fs::create_directories(folder);
  const fs::path built = fs::path(QEL_TEST_PROGRAM);
  for (const fs::directory_entry& entry : fs::directory_iterator(built.parent_path()))
    if (entry.path().extension() == ".dll") fs::copy_file(entry.path(), folder / entry.path().filename());
  fs::copy_file(built, folder / fileName);
  return folder / fileName;
}

// A copy of the test program is started from each place and reports where it
// finds itself: the name is the system's, whatever its length.
TEST(Executable, ReportsItsOwnFileFolderAndBaseName) {
  const std::string deep = "level-one-of-a-deep-tree\\" + std::string(60, 'd') + "\\" + std::string(60, 'e');
  const struct {
    std::string folder;  // under a fresh temporary folder
    const char* fileName;
    const wchar_t* baseName;
  } cases[] = {
      {"viewer.d", "Viewer.exe", L"Viewer"},
      {"bin", "Viewer", L"Viewer"},
      {deep, "archive.tar.exe", L"archive.tar"},
      {"My Programs", "two words.exe", L"two words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    const testing::TemporaryDirectory root;
    const fs::path folder = fs::canonical(root.Path()) / c.folder;
    const fs::path program = CopyTestProgram(folder, c.fileName);
    const ExecutableFacts facts = RunForFacts(program, {"exe"});
    const std::wstring expectedFolder = folder.wstring() + L"\\";
    EXPECT_EQ(facts.fileName, program.wstring());
    EXPECT_EQ(facts.folder, expectedFolder);
    EXPECT_EQ(facts.baseName, c.baseName);
    EXPECT_EQ(facts.dumpPath, expectedFolder + L"..\\OutputTestFiles");
    EXPECT_EQ(facts.sourcePath, expectedFolder + L"..\\..\\");
  }
}

// GetModuleFileNameW gives a name longer than MAX_PATH only to a buffer that
// holds it: the library's grows until it does. Wine 8's CreateProcessW
// starts no program by such a path (ERROR_INVALID_NAME, and
// ERROR_FILE_NOT_FOUND for the long "\\?\" form), but its loader does,
// started from the host as Wine starts every program.
TEST(Executable, NamesLongerThanMaxPathComeBackWhole) {
  const testing::TemporaryDirectory root;
  fs::path folder = fs::canonical(root.Path());
  for (int level = 0; level < 6; ++level) folder /= std::string(100, static_cast<char>('a' + level));
  const fs::path program = CopyTestProgram(folder, "Viewer.exe");
  ASSERT_GT(program.wstring().size(), 2u * MAX_PATH) << "the buffer grows twice";
  fs::path started = L"\\\\?\\" + program.wstring();
  testing::ProgramRun run;
  try {
    run = testing::RunProgram(started, {"exe"});
    ASSERT_EQ(run.exitCode, 0);
  } catch (const std::system_error& error) {
    const std::optional<testing::ChildRun> loaded = testing::RunThroughWineLoader(program, {"exe"});
    if (!loaded) GTEST_SKIP() << "the system starts no program by a path longer than MAX_PATH: " << error.what();
    started = program;
    run = testing::AsProgramRun(*loaded);
  }
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(Std(testing::ParseUnits(run.lines[0])), started.wstring());
  EXPECT_EQ(Std(testing::ParseUnits(run.lines[1])), started.parent_path().wstring() + L"\\");
  EXPECT_EQ(Std(testing::ParseUnits(run.lines[2])), L"Viewer");
}

// The file path is the system's, beyond the ANSI code page too.
TEST(Executable, FilePathKeepsEveryCharacter) {
  const testing::TemporaryDirectory root;
  const fs::path program = CopyTestProgram(fs::canonical(root.Path()) / u8"scans-caf\u00e9-\U0001F600", "Viewer.exe");
  const testing::ProgramRun run = testing::RunProgram(program, {"exe-file-path"});
  EXPECT_EQ(run.exitCode, 0);
  const std::u8string utf8 = program.u8string();
  EXPECT_EQ(run.lines, std::vector<std::string>{std::string(utf8.begin(), utf8.end())});
}

}  // namespace
}  // namespace qel
