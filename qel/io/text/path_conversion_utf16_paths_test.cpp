// Paths of UTF-16 units, as on Windows: wide text goes in and comes out
// unchanged, lone surrogates too; narrow text takes the standard library's
// conversion from the ANSI code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qel/io/text/path_conversion.h"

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

TEST(PathConversionTest, NarrowTextIsReadInTheAnsiCodePage) {
  // Wine and an English Windows run with code page 1252, where E9 is U+00E9.
  EXPECT_EQ(ToFsPath(String("caf\xE9")).native(), L"caf\u00E9");
  EXPECT_EQ(ToFsPath(String("scans/cloud")).native(), L"scans/cloud");
}

}  // namespace
}  // namespace qel::IO
