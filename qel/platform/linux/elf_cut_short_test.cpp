/*
 * Checks the detection of truncated ELF modules against real plugin files and against copies
 * damaged on purpose. One test sets a whole module beside a shortened copy and paths that hold no
 * module; the other reads a module into memory, cuts it or overwrites header fields, and writes
 * each variant to a temporary folder. A cut counts only where the headers can still be read whole.
 */
#include "qel/platform/linux/elf_cut_short_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "plugin_test_support.h"

namespace {

using qel::Platform::Linux::IsCutShort;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(IsCutShort, TellsAModuleCutShortFromWholeFilesAndOthers) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path whole = qel::testing::TestPlugin("QelTen");
  const std::filesystem::path cut = folder.Path() / "Cut.so";
  qel::testing::CopyCutShort(whole, cut);
  const std::filesystem::path text = folder.Path() / "Text.so";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // check reads it.
  std::ofstream(text) << "not a module\n";
  const std::filesystem::path pipe = folder.Path() / "Pipe.so";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  EXPECT_TRUE(IsCutShort(cut));
  EXPECT_FALSE(IsCutShort(whole));
  EXPECT_FALSE(IsCutShort(text)) << "left to the loader to report";
  EXPECT_FALSE(IsCutShort(folder.Path() / "absent.so"));
  EXPECT_FALSE(IsCutShort(pipe)) << "and no wait for a writer";
  EXPECT_FALSE(IsCutShort(folder.Path()));
}

TEST(IsCutShort, DamagedHeadersAreNoModuleCutShortAndCauseNoStrayReads) {
  const std::string module = ReadFile(qel::testing::TestPlugin("Dependent"));
  // Strictly more than 8192 bytes, so that the 8 KiB case really loses something; a module that
  // could not be read is empty and stops the test here.
  ASSERT_GT(module.size(), 8192u);
  // Overwrites `width` bytes with the low bytes of `value`, which come first in memory on a
  // little-endian machine: 183 in two bytes becomes B7 00.
  const auto withField = [&module](std::size_t offset, std::uint64_t value, std::size_t width) {
    std::string damaged = module;
    damaged.replace(offset, width, reinterpret_cast<const char*>(&value), width);
    return damaged;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool cutShort;
  } cases[] = {
      // Headers the loader cannot read whole: it reports them itself.
      {"cut after the magic", module.substr(0, 4), false},
      {"cut after the file header", module.substr(0, 64), false},
      {"cut in the program headers", module.substr(0, 100), false},
      {"program headers beyond the end", withField(32, 0xFFFFFFFFFFFF0000u, 8), false},
      {"absurd program header count", withField(56, 0xFFFFu, 2), false},
      // Modules the loader passes over.
      {"32-bit class", withField(4, 1, 1), false},
      {"another machine", withField(18, 183, 2), false},  // AArch64
      // Headers whole, segments not.
      {"cut at 4 KiB", module.substr(0, 4096), true},
      {"cut at 8 KiB", module.substr(0, 8192), true},
  };
  qel::testing::TemporaryDirectory folder;
  for (const auto& entry : cases) {
    const std::filesystem::path path = folder.Path() / "Damaged.so";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << entry.bytes;
    EXPECT_EQ(IsCutShort(path), entry.cutShort) << entry.what;
  }
}

}  // namespace
