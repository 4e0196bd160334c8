// The text conversions where the C runtime knows code pages only (Windows):
// a double-byte code page, and the choosing pair, which follows the
// process's ANSI code page rather than the runtime's locale.
#include <windows.h>
#include <gtest/gtest.h>

#include "qel/io/text/encoding.h"
#include "qel/io/text/locale_test_support.h"

namespace qel::IO {
namespace {

using testing::kGbkLocale;
using testing::kLatin1Locale;
using testing::ScopedLocale;

TEST(AnsiConversionTest, DoubleByteCodePageDecodesWholeTextsOnly) {
  ScopedLocale locale(kGbkLocale);
  EXPECT_EQ(AnsiToWideString("a\xB0\xA1 b"), WString(L"a\u554A b"));
  EXPECT_EQ(WideToAnsiString(L"a\u554A b"), String("a\xB0\xA1 b"));
  // A character cut by the end of the text, or a lead byte followed by no
  // trail byte: nothing, never the text before it.
  for (const char* undecodable : {"a\xB0", "\xB0", "ab\x81"}) {
    SCOPED_TRACE(undecodable);
    EXPECT_EQ(AnsiToWideString(undecodable), WString());
  }
  // U+1F600 has no form in this code page: the whole text falls back, each
  // unit of the pair giving its own '?'.
  const WString emoji{L'\u554A', L'a', wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(WideToAnsiString(emoji.c_str()), String("?a??"));
}

TEST(ChoosingConversionTest, FollowsTheAnsiCodePage) {
  ScopedLocale locale(kLatin1Locale);
  if (GetACP() == CP_UTF8) {
    EXPECT_EQ(AnsiOrUtf8ToWideString("caf\xC3\xA9"), WString(L"caf\u00E9"));
  } else {
    // Whatever the ANSI code page, the runtime's locale then decodes.
    EXPECT_EQ(AnsiOrUtf8ToWideString("caf\xC3\xA9"), WString(L"caf\u00C3\u00A9"));
    EXPECT_EQ(WideToAnsiOrUtf8String(L"\u20AC"), String("?"));
  }
}

}  // namespace
}  // namespace qel::IO
