#include "qel/base/fixed_text_internal.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qel::detail {
namespace {

void Append(void* context, const char* data, std::size_t size) noexcept {
  static_cast<std::string*>(context)->append(data, size);
}

std::string Utf8Of(const std::wstring& units) {
  std::string written;
  std::array<char, 16> buffer;  // smaller than the text: it flushes on the way
  FixedText text(buffer, &Append, &written);
  text.AddUtf16(units);
  text.Flush();
  return written;
}

TEST(FixedText, Utf16BecomesUtf8WithReplacementsForWhatIsNoCharacter) {
  const std::wstring pair{wchar_t{0xD83D}, wchar_t{0xDE00}};
  EXPECT_EQ(Utf8Of(L"ab\u00E9\u20AC"), "ab\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Utf8Of(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8Of({L'a', wchar_t{0xD83D}, L'b'}), "a\xEF\xBF\xBD" "b");  // a high surrogate alone
  EXPECT_EQ(Utf8Of({wchar_t{0xDE00}}), "\xEF\xBF\xBD");
  if constexpr (sizeof(wchar_t) == 4) {  // a unit of 16 bits holds no code point beyond U+FFFF
    EXPECT_EQ(Utf8Of({static_cast<wchar_t>(0x1F600)}), "\xF0\x9F\x98\x80");  // a whole code point in one unit
    EXPECT_EQ(Utf8Of({static_cast<wchar_t>(0x110000), L'x'}), "\xEF\xBF\xBD" "x");
  }
}

// Long texts go in pieces; a pair at every place, the ends of pieces
// included, stays one character.
TEST(FixedText, PairsSurviveLongTexts) {
  for (std::size_t at = 0; at < 200; ++at) {
    std::wstring units(200, L'x');
    units.insert(at, {wchar_t{0xD83D}, wchar_t{0xDE00}});
    const std::string expected = std::string(at, 'x') + "\xF0\x9F\x98\x80" + std::string(200 - at, 'x');
    ASSERT_EQ(Utf8Of(units), expected) << "pair at " << at;
  }
}

}  // namespace
}  // namespace qel::detail
