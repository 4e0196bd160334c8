// Paths of bytes, as on Linux: wide text goes to UTF-8 and back.
#include "qel/io/text/path_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace qel::IO {
namespace {

TEST(PathConversionTest, PathsHoldUtf8Bytes) {
  EXPECT_EQ(ToFsPath(WString(L"caf\u00E9")).native(), "caf\xC3\xA9");
  EXPECT_EQ(ToFsPath(String("caf\xC3\xA9")).native(), "caf\xC3\xA9");
  // Narrow text is taken as the file system's bytes, whatever they are.
  EXPECT_EQ(ToFsPath(String("latin\xE9")).native(), "latin\xE9");
}


TEST(PathConversionTest, NonUtf8PathsAndUnitsBeyondUnicodeAreErrors) {
  EXPECT_THROW((void)FsPathToWide(std::filesystem::path("latin\xE9")), std::filesystem::filesystem_error);
  const WString beyond{wchar_t(0x110000)};
  EXPECT_THROW((void)ToFsPath(beyond), std::filesystem::filesystem_error);
}

WString Wide(std::initializer_list<std::uint32_t> units) {
  WString text;
  for (std::uint32_t unit : units) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

// U+1F600 as UTF-8 has four bytes; spelled instead as its two surrogates in
// three bytes each (as CESU-8 does), it would name another file.
constexpr const char* kFourByteForm = "\xF0\x9F\x98\x80";
constexpr const char* kSurrogateForms = "\xED\xA0\xBD\xED\xB8\x80";

// Two files whose names differ only so: one reads as wide text that names it
// again, the other is not UTF-8, as any name of bytes that are not.
TEST(PathConversionTest, FilesNamedByASurrogatePairInThreeByteFormsAreNotUtf8) {
  const testing::TemporaryDirectory folder;
  std::ofstream(folder.Path() / kFourByteForm) << "four";
  std::ofstream(folder.Path() / kSurrogateForms) << "three and three";
  int named = 0;
  int refused = 0;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().native();
    if (name == kFourByteForm) {
      const WString wide = FsPathToWide(entry.path());
      EXPECT_EQ(ToFsPath(wide), entry.path());
      ++named;
    } else {
      EXPECT_EQ(name, kSurrogateForms);
      EXPECT_THROW((void)FsPathToWide(entry.path()), std::filesystem::filesystem_error);
      ++refused;
    }
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(refused, 1);
}

// Every accepted name reads as a wide text that names it again, and so no
// two names read alike. Names are put together from pieces that matter: the
// three-byte forms of surrogates at the edges of both halves, the
// four-byte forms of the pairs they make, and what lies around them; long
// ones pass through the decoder's block paths too.
TEST(PathConversionTest, EveryAcceptedNameReadsBackAsItself) {
  const std::vector<std::string> pieces = {
      "a", "\xED\x9F\xBF", "\xED\xA0\x80", "\xED\xAF\xBF", "\xED\xB0\x80", "\xED\xBF\xBF",
      "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xE6\xBC\xA2"};
  const auto isHigh = [](const std::string& piece) { return piece == "\xED\xA0\x80" || piece == "\xED\xAF\xBF"; };
  const auto isLow = [](const std::string& piece) { return piece == "\xED\xB0\x80" || piece == "\xED\xBF\xBF"; };
  std::string cjk;
  for (int i = 0; i < 6; ++i) cjk += "\xE6\xBC\xA2";
  const std::string surroundings[] = {"", cjk, cjk + "scan/" + cjk};
  int accepted = 0;
  for (const std::string& first : pieces) {
    for (const std::string& second : pieces) {
      for (const std::string& third : pieces) {
        const bool pairSpelledInForms = (isHigh(first) && isLow(second)) || (isHigh(second) && isLow(third));
        for (const std::string& around : surroundings) {
          const std::string name = around + first + second + third + around;
          SCOPED_TRACE(::testing::PrintToString(name));
          const std::filesystem::path path(name);
          if (pairSpelledInForms) {
            EXPECT_THROW((void)FsPathToWide(path), std::filesystem::filesystem_error);
          } else {
            EXPECT_EQ(ToFsPath(FsPathToWide(path)), path);
            ++accepted;
          }
        }
      }
    }
  }
  EXPECT_GT(accepted, 2500);
  EXPECT_EQ(FsPathToWide(std::filesystem::path("\xED\xA0\xBD")), Wide({0xD83D}));
  EXPECT_EQ(FsPathToWide(std::filesystem::path("\xED\xB8\x80\xED\xA0\xBD")), Wide({0xDE00, 0xD83D}));
}

}  // namespace
}  // namespace qel::IO
