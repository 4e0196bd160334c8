// Paths of UTF-16 units, as on Windows: wide text goes in and comes out
// unchanged, lone surrogates too; narrow text is read in the code page of
// the narrow file functions.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qel/io/text/path_conversion.h"
#include "tests/support/scoped_locale.h"

namespace qel::IO {
namespace {

TEST(PathConversionTest, PathsHoldTheWideUnitsUnchanged) {
  const std::wstring texts[] = {
      L"caf\u00E9",
      {L'a', wchar_t(0xD800), L'b'},       // unpaired high surrogate
      {wchar_t(0xDFFF)},                   // unpaired low surrogate
      {wchar_t(0xD83D), wchar_t(0xDE00)},  // U+1F600
  };
  for (const std::wstring& text : texts) {
    const WString wide(text.c_str(), text.size());
    EXPECT_EQ(ToFsPath(wide).native(), text);
    EXPECT_EQ(FsPathToWide(std::filesystem::path(text)), wide);
  }
}

// As the narrow file functions read it: in the ANSI code page, or the OEM
// one once they are switched to it, whatever the C runtime's locale.
TEST(PathConversionTest, NarrowTextIsReadInTheCodePageOfTheFileFunctions) {
  // Wine and an English Windows run with the code pages 1252 and 437.
  if (GetACP() != 1252 || GetOEMCP() != 437) GTEST_SKIP() << "code pages " << GetACP() << " and " << GetOEMCP();
  EXPECT_EQ(ToFsPath(String("caf\xE9 \x80")).native(), L"caf\u00E9 \u20AC");
  EXPECT_EQ(ToFsPath(String("scans/cloud")).native(), L"scans/cloud");
  {
    const testing::ScopedLocale locale(testing::kGbkLocale);
    EXPECT_EQ(ToFsPath(String("\xB0\xA1")).native(), L"\u00B0\u00A1");
  }
  SetFileApisToOEM();
  EXPECT_EQ(ToFsPath(String("\x80")).native(), L"\u00C7");
  SetFileApisToANSI();
}

}  // namespace
}  // namespace qel::IO
