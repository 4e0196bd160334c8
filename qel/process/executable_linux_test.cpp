#include "qel/process/executable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qel/process/process_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::wstring Std(const WString& text) { return std::wstring(text.begin(), text.end()); }

// The tests' paths are ASCII, so widening byte by byte is exact.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// What the test program prints for its "exe" modes, one text a line.
struct ExecutableFacts {
  std::wstring fileName, folder, baseName, dumpPath, sourcePath;
};

ExecutableFacts RunForFacts(const fs::path& program, const std::vector<std::string>& arguments,
                            const fs::path& workingDirectory = {}) {
  const testing::ProgramRun run = testing::RunProgram(program, arguments, workingDirectory);
  EXPECT_EQ(run.exitCode, 0);
  if (run.lines.size() != 5) {
    ADD_FAILURE() << run.lines.size() << " lines from the test program";
    return {};
  }
  const auto text = [&](std::size_t line) { return Std(testing::ParseUnits(run.lines[line])); };
  return {text(0), text(1), text(2), text(3), text(4)};
}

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
      {"bin", "Viewer (deleted)", L"Viewer (deleted)"},  // the kernel's suffix, but a real name
  };
  for (const ExecutableCase& c : cases) {
    SCOPED_TRACE(c.fileName);
    const testing::TemporaryDirectory root;
    const fs::path folder = root.Path() / c.folder;
    fs::create_directories(folder);
    const fs::path program = folder / c.fileName;
    fs::copy_file(QEL_TEST_PROGRAM, program);

    const ExecutableFacts facts = RunForFacts(program, {"exe"});
    const std::wstring expectedFolder = Widen(fs::canonical(folder).string()) + L"/";
    EXPECT_EQ(facts.fileName, expectedFolder + Widen(c.fileName));
    EXPECT_EQ(facts.folder, expectedFolder);
    EXPECT_EQ(facts.baseName, c.baseName);
    EXPECT_EQ(facts.dumpPath, expectedFolder + L"../OutputTestFiles");
    EXPECT_EQ(facts.sourcePath, expectedFolder + L"../../");
  }
}

// The kernel names a running program whose file was removed, or replaced
// as an update does, "<name> (deleted)"; the program keeps the name it was
// started under, and a file really called so keeps its name.
TEST(Executable, DeletedOrReplacedWhileRunningKeepsItsName) {
  const struct {
    const char* mode;
    const char* fileName;
    const wchar_t* baseName;
  } cases[] = {
      {"exe-after-unlink", "Viewer", L"Viewer"},
      {"exe-after-replace", "Viewer", L"Viewer"},
      {"exe-after-unlink", "Viewer.bin", L"Viewer"},
      {"exe-after-replace", "Viewer (deleted)", L"Viewer (deleted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.fileName);
    const testing::TemporaryDirectory root;
    const fs::path program = root.Path() / c.fileName;
    fs::copy_file(QEL_TEST_PROGRAM, program);

    const ExecutableFacts facts = RunForFacts(program, {c.mode});
    const std::wstring expectedFolder = Widen(fs::canonical(root.Path()).string()) + L"/";
    EXPECT_EQ(facts.fileName, expectedFolder + Widen(c.fileName));
    EXPECT_EQ(facts.folder, expectedFolder);
    EXPECT_EQ(facts.baseName, c.baseName);
  }
}

// Bytes that are not UTF-8 read as U+FFFF in the texts; the file path keeps
// them.
TEST(Executable, FilePathKeepsTheBytesOfANameThatIsNotUtf8) {
  const testing::TemporaryDirectory root;
  for (const char* name : {"Viewer", "scans-\xff\xfe-caf\xc3\xa9/Viewer\x80.bin"}) {
    SCOPED_TRACE(name);
    const fs::path program = fs::canonical(root.Path()) / name;
    fs::create_directories(program.parent_path());
    fs::copy_file(QEL_TEST_PROGRAM, program);
    const testing::ProgramRun run = testing::RunProgram(program, {"exe-file-path"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{program.native()});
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

// A folder deeper than the kernel can name (its path beyond 4,096 bytes),
// made level by level relative to the one above. This process reaches it
// through its open descriptor, as /proc/self/fd/N.
class FolderBeyondPathMax {
 public:
  explicit FolderBeyondPathMax(const fs::path& root)
      : m_descriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    const std::string level(200, 'd');
    for (std::size_t length = root.native().size(); length <= 4096; length += 1 + level.size()) {
      if (m_descriptor < 0 || ::mkdirat(m_descriptor, level.c_str(), 0755) != 0)
        throw std::system_error(errno, std::generic_category(), "mkdirat");
      const int inner = ::openat(m_descriptor, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(m_descriptor);
      m_descriptor = inner;
    }
  }
  ~FolderBeyondPathMax() { ::close(m_descriptor); }
  FolderBeyondPathMax(const FolderBeyondPathMax&) = delete;
  FolderBeyondPathMax& operator=(const FolderBeyondPathMax&) = delete;

  [[nodiscard]] fs::path Path() const { return "/proc/self/fd/" + std::to_string(m_descriptor); }

 private:
  int m_descriptor;
};

// Without a readable path the file name is empty and the folder is "/", the
// separator appended to it: the derived folders stay absolute, and only the
// unload marker, which has a name of its own for this, lands in the working
// directory.
TEST(Executable, PathBeyondWhatTheKernelCanNameGivesTheRootFolder) {
  const testing::TemporaryDirectory root;
  const FolderBeyondPathMax deep(root.Path());
  fs::copy_file(QEL_TEST_PROGRAM, deep.Path() / "Viewer");

  const ExecutableFacts facts = RunForFacts("./Viewer", {"exe", "--ReportId=17"}, deep.Path());
  EXPECT_EQ(facts.fileName, L"");
  EXPECT_EQ(facts.folder, L"/");
  EXPECT_EQ(facts.baseName, L"");
  EXPECT_EQ(facts.dumpPath, L"/../OutputTestFiles");
  EXPECT_EQ(facts.sourcePath, L"/../../");
  EXPECT_TRUE(fs::exists(deep.Path() / "QelTest_17_QelBaseUnLoadOk.txt"));
}

}  // namespace
}  // namespace qel
