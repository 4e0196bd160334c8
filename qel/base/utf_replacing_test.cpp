// The never-failing decoding policy against a plain decoder that reads one
// sequence at a time, on crafted, random and damaged input long enough for
// the transcoder's block paths.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "qel/base/utf16_internal.h"
#include "qel/base/utf_transcoder_internal.h"

namespace qel::detail {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid sequence at the start of `bytes` and its code
// point, or 0 when its first byte begins none.
std::size_t ReadOne(std::string_view bytes, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(bytes[i]))) return 0;
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  if (codePoint < minimum || IsSurrogate(codePoint) || codePoint > kMaxCodePoint) return 0;
  return length;
}

std::wstring Reference(std::string_view bytes) {
  std::wstring units;
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = ReadOne(bytes, codePoint);
    if (length == 0) {
      units.push_back(kReplacementUnit);
      bytes.remove_prefix(1);
    } else {
      AppendUtf16(codePoint, units);
      bytes.remove_prefix(length);
    }
  }
  return units;
}

std::wstring Replacing(std::string_view bytes) { return DecodeUtf8Replacing<std::wstring>(bytes); }

TEST(Utf8Replacing, EachUnreadableByteBecomesOneReplacementUnit) {
  const struct {
    const char* name;
    std::string bytes;
    std::wstring units;
  } cases[] = {
      {"text", "a\xC3\xA9\xE2\x82\xAC", L"a\u00E9\u20AC"},
      {"beyond U+FFFF", "\xF0\x9F\x98\x80", {wchar_t{0xD83D}, wchar_t{0xDE00}}},
      {"invalid byte", "a\xFF" "b", {L'a', kReplacementUnit, L'b'}},
      {"cut-off sequence", "\xE2\x82", {kReplacementUnit, kReplacementUnit}},
      {"overlong form", "\xC0\xAF", {kReplacementUnit, kReplacementUnit}},
      {"encoded surrogate", "\xED\xA0\x80", std::wstring(3, kReplacementUnit)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::wstring(4, kReplacementUnit)},
      {"empty", "", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(Replacing(c.bytes), c.units) << c.name;
}

// Runs of ASCII, of accented and of CJK text take the transcoder's block
// paths; each damage falls somewhere inside or at the edge of a block.
TEST(Utf8Replacing, AgreesWithThePlainDecoderOnDamagedRuns) {
  const std::string pieces[] = {"abcdefgh", "\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\x80", "\xFF", "\xE2\x82"};
  std::mt19937 random(17);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) bytes += pieces[random() % std::size(pieces)];
    if (random() % 2 == 0 && !bytes.empty()) bytes[random() % bytes.size()] = static_cast<char>(random());
    ASSERT_EQ(Replacing(bytes), Reference(bytes)) << "round " << round;
  }
}

}  // namespace
}  // namespace qel::detail
