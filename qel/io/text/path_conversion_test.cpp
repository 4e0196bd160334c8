#include "qel/io/text/path_conversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>


namespace qel::IO {
namespace {

TEST(PathConversionTest, WideTextSurvivesTheRoundTrip) {
  const std::wstring texts[] = {
      L"",
      L"/data/scans/cloud_01.e57",
      L"caf\u00E9/\u20AC/\u6F22\u5B57",
      {L'/', wchar_t(0xD83D), wchar_t(0xDE00)},
      {L'a', wchar_t(0xD800), L'b'},        // unpaired high surrogate
      {wchar_t(0xDFFF)},                    // unpaired low surrogate
      {wchar_t(0xDBFF), wchar_t(0xDBFF)},   // two highs in a row
  };
  for (const std::wstring& text : texts) {
    const WString wide(text.c_str(), text.size());
    EXPECT_EQ(FsPathToWide(ToFsPath(wide)), wide);
  }
  EXPECT_TRUE(ToFsPath(WString()).empty());
  EXPECT_TRUE(ToFsPath(String()).empty());
}

TEST(PathConversionTest, TextEndsAtTheFirstNul) {
  EXPECT_EQ(ToFsPath(WString(L"ab\0cd", 5)), std::filesystem::path("ab"));
  EXPECT_EQ(ToFsPath(String("ab\0cd", 5)), std::filesystem::path("ab"));
}

}  // namespace
}  // namespace qel::IO
