/*
 * Runs the ELF readers on real test modules, on damaged copies of them and on paths that are no
 * module. The damaged copies are made in memory from one plugin and written one after another to
 * the same temporary file. Where the damage makes the names unreachable, the list must be empty;
 * elsewhere only the form of the names is checked. The truncation check has its own test, with a
 * copy shortened on disk.
 */
#include "qel/platform/linux/elf_dependencies_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "plugin_test_support_internal.h"

namespace {

using qel::Platform::Linux::ReadNeededLibraries;
using testing::Contains;
using testing::IsSupersetOf;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(ReadNeededLibraries, ListsTheNeededNamesOfRealModules) {
  // A superset is asked for because the linker may record further libraries, such as the C++
  // runtime.
  EXPECT_THAT(ReadNeededLibraries(qel::test::TestPlugin("Dependent")),
              IsSupersetOf({"libqel_test_outer.so", "libQelBase.so.0"}));
  EXPECT_THAT(ReadNeededLibraries(qel::test::TestDependency("libqel_test_outer.so")), Contains("libqel_test_inner.so"));
  EXPECT_TRUE(ReadNeededLibraries(qel::test::TestDependency("absent.so")).empty());
}

TEST(ReadNeededLibraries, DamagedFilesGiveNoNamesAndNoStrayReads) {
  const std::string module = ReadFile(qel::test::TestPlugin("Dependent"));
  // A module that could not be read is an empty string and stops the test here, before the cuts
  // and replacements that need its bytes.
  ASSERT_GT(module.size(), 4096u);
  // The offsets used below are those of the ELF header's fields: 4 is the class, 18 the machine,
  // 32 the position of the program headers and 56 their count. The low bytes of `value` come first
  // in memory, so a narrow field receives the right ones.
  const auto withField = [&module](std::size_t offset, std::uint64_t value, std::size_t width) {
    std::string damaged = module;
    damaged.replace(offset, width, reinterpret_cast<const char*>(&value), width);
    return damaged;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool mayKeepNames;  // the damage leaves the dynamic section whole
  } cases[] = {
      {"text", "not a module\n", false},
      {"cut after the magic", module.substr(0, 4), false},
      {"cut after the file header", module.substr(0, 64), false},
      {"cut in the program headers", module.substr(0, 100), false},
      {"cut at 4 KiB", module.substr(0, 4096), false},
      {"cut in half", module.substr(0, module.size() / 2), true},
      {"program headers beyond the end", withField(32, 0xFFFFFFFFFFFF0000u, 8), false},
      {"absurd program header count", withField(56, 0xFFFFu, 2), false},
      {"32-bit class", withField(4, 1, 1), false},
      {"another machine", withField(18, 183, 2), false},  // AArch64
  };
  qel::test::TemporaryFolder folder;
  for (const auto& entry : cases) {
    const std::filesystem::path path = folder.Path() / "Damaged.so";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << entry.bytes;
    const auto names = ReadNeededLibraries(path);
    // Half a module may or may not still hold its string table, so that case accepts names as well
    // as none.
    if (!entry.mayKeepNames) {
      EXPECT_TRUE(names.empty()) << entry.what;
    }
    // Names that do come back must at least not be empty, whatever the damage.
    for (const auto& name : names) EXPECT_FALSE(name.empty()) << entry.what;
  }
}

TEST(IsCutShort, TellsAModuleCutShortFromWholeFilesAndOthers) {
  qel::test::TemporaryFolder folder;
  const std::filesystem::path whole = qel::test::TestPlugin("QelTen");
  const std::filesystem::path cut = folder.Path() / "Cut.so";
  std::filesystem::copy_file(whole, cut);
  // This leaves 4112 bytes: the headers stay readable, while a segment starting at 4096 keeps only
  // 16 bytes.
  std::filesystem::resize_file(cut, 4096 + 16);  // into the code, which starts on the second page
  const std::filesystem::path text = folder.Path() / "Text.so";
  std::ofstream(text) << "not a module\n";
  const std::filesystem::path pipe = folder.Path() / "Pipe.so";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  EXPECT_TRUE(qel::Platform::Linux::IsCutShort(cut));
  EXPECT_FALSE(qel::Platform::Linux::IsCutShort(whole));
  EXPECT_FALSE(qel::Platform::Linux::IsCutShort(text)) << "left to the loader to report";
  EXPECT_FALSE(qel::Platform::Linux::IsCutShort(folder.Path() / "absent.so"));
  EXPECT_FALSE(qel::Platform::Linux::IsCutShort(pipe)) << "and no wait for a writer";
  EXPECT_FALSE(qel::Platform::Linux::IsCutShort(folder.Path()));
}

}  // namespace
