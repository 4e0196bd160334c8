// The decoder that reads command output in the locale's encoding: its fast
// paths against the C runtime's own mbrtowc, on text cut at every point.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/scoped_locale.h"
#include "qel/platform/locale_encoding.h"

namespace qel::Platform {
namespace {

using testing::kLatin1Locale;
using testing::kUtf8Locale;
using testing::ScopedLocale;
using Method = LocaleTextDecoder::Method;

// Feeds `bytes` in two pieces cut at `cut`, carrying a cut character over as
// a reader does. Returns the text, or nothing when decoding failed.
std::optional<WString> DecodeInTwoPieces(Method method, const std::string& bytes, std::size_t cut) {
  LocaleTextDecoder decoder(method);
  WString text;
  const std::size_t first = decoder.DecodeCompleteCharacters(std::string_view(bytes).substr(0, cut), text);
  if (first == LocaleTextDecoder::kInvalid) return std::nullopt;
  const std::size_t second = decoder.DecodeCompleteCharacters(std::string_view(bytes).substr(first), text);
  if (second != bytes.size() - first) return std::nullopt;
  return text;
}

void ExpectFastPathAgreesWithTheRuntime(const std::string& bytes) {
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const auto fast = DecodeInTwoPieces(Method::Fastest, bytes, cut);
    ASSERT_EQ(fast, DecodeInTwoPieces(Method::RuntimeCharacters, bytes, cut)) << "cut at " << cut;
    ASSERT_EQ(fast, DecodeInTwoPieces(Method::Fastest, bytes, bytes.size())) << "cut at " << cut;
  }
}

TEST(LocaleDecodingTest, Utf8CutAtEveryPoint) {
  QEL_SKIP_WITHOUT_LOCALE(kUtf8Locale);
  ScopedLocale locale(kUtf8Locale);
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 plain ascii run\n";
  ExpectFastPathAgreesWithTheRuntime(text);
  // Long runs of three-byte characters, with a surrogate's form (invalid in
  // strict UTF-8) or an overlong form amid them.
  std::string euros;
  for (int i = 0; i < 12; ++i) euros += "\xE2\x82\xAC";
  ExpectFastPathAgreesWithTheRuntime(euros);
  ExpectFastPathAgreesWithTheRuntime(euros + "\xED\xA0\x80" + euros);
  ExpectFastPathAgreesWithTheRuntime(euros + "\xE0\x82\xAC" + euros);
  const WString expected{L'a', 0xE9, 0x20AC, 0xD83D, 0xDE00};
  EXPECT_EQ(DecodeInTwoPieces(Method::Fastest, text, 3)->substr(0, 5), expected);
}

// Characters of two bytes, cut between their bytes, in both systems' C
// runtimes (GB18030 holds GBK's characters with their two bytes).
TEST(LocaleDecodingTest, DoubleByteCutAtEveryPoint) {
#if defined(_WIN32)
  ScopedLocale locale(testing::kGbkLocale);
#else
  ScopedLocale locale(testing::kGb18030Locale);
#endif
  const std::string text = "a\xB5\xE3\xD4\xC6 \xB0\xA1\xB0\xA1\xB0\xA1 plain\n";  // 点云 啊啊啊
  ExpectFastPathAgreesWithTheRuntime(text);
  const WString expected{L'a', 0x70B9, 0x4E91, L' ', 0x554A, 0x554A, 0x554A};
  EXPECT_EQ(DecodeInTwoPieces(Method::Fastest, text, 2)->substr(0, 7), expected);
}

TEST(LocaleDecodingTest, FastPathsAgreeWithTheRuntimeOnRandomBytes) {
  std::mt19937 random(5);
  // Whole characters, and single bytes that start, continue or break them.
  const std::string pieces[] = {"A", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", std::string(1, '\0'),
                                "\x7F", "\x80", "\xA0", "\xBF", "\xC2", "\xE0", "\xED", "\xF0", "\xF4", "\xF8", "\xFF"};
  for (const char* name : {kUtf8Locale, kLatin1Locale}) {
    if (name == nullptr) continue;  // a locale the system's C runtime has not
    ScopedLocale locale(name);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
      std::string bytes;
      for (int count = 1 + random() % 6; count > 0; --count)
        bytes += pieces[random() % (random() % 2 ? 4 : std::size(pieces))];
      ExpectFastPathAgreesWithTheRuntime(bytes);
      accepted += DecodeInTwoPieces(Method::Fastest, bytes, bytes.size()).has_value();
    }
    EXPECT_GT(accepted, 100) << name;
  }
}

TEST(LocaleDecodingTest, Latin1DecodesEveryByte) {
  ScopedLocale locale(kLatin1Locale);
  std::string every;
  WString expected;
  for (int byte = 0; byte < 256; ++byte) {
    every += static_cast<char>(byte);
    expected += static_cast<wchar_t>(byte);
  }
  EXPECT_EQ(DecodeInTwoPieces(Method::Fastest, every, 100), expected);
}

}  // namespace
}  // namespace qel::Platform
