#include "qel/io/text/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "qel/io/text/locale_test_support.h"

namespace qel::IO {
namespace {

using testing::kGb18030Locale;
using testing::kLatin1Locale;
using testing::kUtf8Locale;
using testing::ScopedLocale;

// Passes only for std::range_error with the exact text. A call that returns reaches ADD_FAILURE,
// and another exception type leaves the helper and fails the test.
template <class Call>
void ExpectBadConversion(Call call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const std::range_error& error) {
    EXPECT_STREQ(error.what(), "bad conversion");
  }
}

struct Utf8Pair {
  std::string utf8;
  std::wstring utf16;
};

TEST(Utf8ConversionTest, ConvertsBothWays) {
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00. U+10FFFF gives the highest pair, DBFF DFFF. The "bom" literal is split because the
  // hex escape would otherwise take in the 'b'.
  const Utf8Pair pairs[] = {
      {"", L""},
      {"plain ascii text", L"plain ascii text"},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xE2\x82\xAC 5", L"\u20AC 5"},
      {"\xF0\x9F\x98\x80", {wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"\xF4\x8F\xBF\xBF", {wchar_t(0xDBFF), wchar_t(0xDFFF)}},
      {"\xEF\xBB\xBF" "bom", {wchar_t(0xFEFF), L'b', L'o', L'm'}},
  };
  for (const Utf8Pair& pair : pairs) {
    EXPECT_EQ(Utf8ToWideString(pair.utf8.c_str()), WString(pair.utf16.c_str())) << pair.utf8;
    EXPECT_EQ(WideToUtf8String(pair.utf16.c_str()), String(pair.utf8.c_str())) << pair.utf8;
  }
}

TEST(Utf8ConversionTest, RejectsMalformedUtf8) {
  // The three overlong forms would all decode to U+002F, the slash, which has a one-byte form. F4
  // 90 80 80 would be 0x110000, the first value past the Unicode range.
  const char* const malformed[] = {
      "\xFF",              // cannot start a sequence
      "ok\x80",            // a lone continuation byte
      "\xC0\xAF",          // overlong two-byte form
      "\xE0\x80\xAF",      // overlong three-byte form
      "\xF0\x80\x80\xAF",  // overlong four-byte form
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "a\xC3",             // cut inside a two-byte sequence
      "a\xF0\x9F\x98",     // cut inside a four-byte sequence
      "\xC3(",             // missing continuation byte
  };
  for (const char* text : malformed) ExpectBadConversion([&] { (void)Utf8ToWideString(text); });
}

// As the standard facet reads them; paths, which must read back as the
// same bytes, refuse the pair (path_conversion.h).
TEST(Utf8ConversionTest, ThreeByteFormsOfSurrogatesGiveTheUnitsTheySpell) {
  EXPECT_EQ(Utf8ToWideString("\xED\xA0\xBD"), WString{wchar_t(0xD83D)});
  EXPECT_EQ(Utf8ToWideString("a\xED\xA0\xBD\xED\xB8\x80"), (WString{L'a', wchar_t(0xD83D), wchar_t(0xDE00)}));
}

TEST(Utf8ConversionTest, RejectsUnpairedSurrogatesAndUnitsBeyondUnicode) {
  const std::wstring malformed[] = {
      {wchar_t(0xD83D)},                    // high surrogate at the end
      {L'a', wchar_t(0xD83D), L'b'},        // high surrogate before a non-surrogate
      {wchar_t(0xDE00), L'x'},              // low surrogate on its own
  };
  for (const std::wstring& text : malformed) ExpectBadConversion([&] { (void)WideToUtf8String(text.c_str()); });
  // Only a 32-bit wchar_t holds a unit beyond U+10FFFF.
  if constexpr (sizeof(wchar_t) == 4) {
    const std::wstring beyond{wchar_t(0x110000)};
    ExpectBadConversion([&] { (void)WideToUtf8String(beyond.c_str()); });
  }
}

TEST(AnsiConversionTest, SingleByteLocaleConvertsItsCharactersExactly) {
  ScopedLocale locale(kLatin1Locale);
  // In ISO-8859-1 each byte equals its code point, so E9 becomes U+00E9 and FF becomes U+00FF.
  EXPECT_EQ(AnsiToWideString("caf\xE9 \xFF"), WString(L"caf\u00E9 \u00FF"));
  EXPECT_EQ(WideToAnsiString(L"caf\u00E9 \u00FF"), String("caf\xE9 \xFF"));
  EXPECT_EQ(AnsiToWideString(""), WString());
}

TEST(AnsiConversionTest, UnencodableCharacterTurnsEveryNonAsciiUnitIntoQuestionMarks) {
  ScopedLocale locale(kLatin1Locale);
  // U+00E9 exists in ISO-8859-1 but the euro sign does not: the whole text falls back.
  EXPECT_EQ(WideToAnsiString(L"caf\u00E9 \u20AC!"), String("caf? ?!"));
  const std::wstring emoji{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'};
  // Four units give four bytes: each half of the pair has its own question mark.
  EXPECT_EQ(WideToAnsiString(emoji.c_str()), String("a??b"));
  const std::wstring loneSurrogate{wchar_t(0xDE00), L'z'};
  EXPECT_EQ(WideToAnsiString(loneSurrogate.c_str()), String("?z"));
}

TEST(AnsiConversionTest, Utf8LocaleCarriesSupplementaryCharactersAsSurrogatePairs) {
  QEL_SKIP_WITHOUT_LOCALE(kUtf8Locale);
  ScopedLocale locale(kUtf8Locale);
  const WString pair{wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(AnsiToWideString("\xF0\x9F\x98\x80"), pair);
  EXPECT_EQ(WideToAnsiString(pair.c_str()), String("\xF0\x9F\x98\x80"));
  // A value beyond U+10FFFF is no character, even where the C library would encode it.
  if constexpr (sizeof(wchar_t) == 4) {
    const WString beyond{L'a', wchar_t(0x110000)};
    EXPECT_EQ(WideToAnsiString(beyond.c_str()), String("a?"));
  }
}

TEST(AnsiConversionTest, UndecodableInputGivesAnEmptyStringNotAPartialOne) {
  QEL_SKIP_WITHOUT_LOCALE(kUtf8Locale);
  ScopedLocale locale(kUtf8Locale);
  EXPECT_EQ(AnsiToWideString("valid start \xFF"), WString());
  EXPECT_EQ(AnsiToWideString("cut \xE2\x82"), WString());
  EXPECT_EQ(AnsiToWideString("beyond Unicode \xF4\x90\x80\x80"), WString());
}

TEST(AnsiConversionTest, MultibyteLocaleDecodesWholeTextsOnly) {
  QEL_SKIP_WITHOUT_LOCALE(kGb18030Locale);
  ScopedLocale locale(kGb18030Locale);
  const WString supplementary{L'a', wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(AnsiToWideString("a\x81\x30\x81\x30\xB0\xA1"), WString(L"a\u0080\u554A"));
  EXPECT_EQ(AnsiToWideString("a\x94\x39\xFC\x36"), supplementary);
  EXPECT_EQ(WideToAnsiString(supplementary.c_str()), String("a\x94\x39\xFC\x36"));
  // A character cut by the end of the text, at each of its bytes, or
  // broken inside: nothing, never the text before it.
  for (const char* undecodable :
       {"a\x81\x30", "\x81\x30", "ab\x81", "a\x81\x30\x81", "a\x94\x39\xFC", "a\x81\x30\xFF\x30"}) {
    SCOPED_TRACE(undecodable);
    EXPECT_EQ(AnsiToWideString(undecodable), WString());
    EXPECT_EQ(AnsiOrUtf8ToWideString(undecodable), WString());
  }
}

TEST(ChoosingConversionTest, FollowsTheLocaleAtEachCall) {
  QEL_SKIP_WITHOUT_LOCALE(kUtf8Locale);
  ScopedLocale locale(kUtf8Locale);
  EXPECT_EQ(AnsiOrUtf8ToWideString("caf\xC3\xA9"), WString(L"caf\u00E9"));
  EXPECT_EQ(WideToAnsiOrUtf8String(L"\u20AC"), String("\xE2\x82\xAC"));
  ExpectBadConversion([] { (void)AnsiOrUtf8ToWideString("\xFF"); });
  const std::wstring loneSurrogate{wchar_t(0xD800)};
  ExpectBadConversion([&] { (void)WideToAnsiOrUtf8String(loneSurrogate.c_str()); });

  ScopedLocale::Switch(kLatin1Locale);
  EXPECT_EQ(AnsiOrUtf8ToWideString("caf\xC3\xA9"), WString(L"caf\u00C3\u00A9"));
  EXPECT_EQ(AnsiOrUtf8ToWideString("\xFF"), WString(L"\u00FF"));
  EXPECT_EQ(WideToAnsiOrUtf8String(L"\u20AC"), String("?"));
  EXPECT_EQ(WideToAnsiOrUtf8String(loneSurrogate.c_str()), String("?"));
}

}  // namespace
}  // namespace qel::IO
