// Differential test: the library's UTF-8 conversions against the standard
// std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>> on crafted and
// random input. Where the standard converter converts the whole input, both
// results must be equal; where it throws, or stops early and hands back part
// of the text, the library must throw "bad conversion".
#include <gtest/gtest.h>

#include <algorithm>
#include <codecvt>
#include <cstdint>
#include <limits>
#include <locale>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "qel/io/text/encoding.h"

namespace qel::IO {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
using StandardConverter = std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>>;

// Building a converter costs far more than a conversion; without a state
// object of its own it starts every call afresh, so one per thread serves.
StandardConverter& Converter() {
  thread_local StandardConverter converter;
  return converter;
}

// The standard converter's verdict: the whole conversion, or nothing.
template <class Text, class Convert>
auto StandardVerdict(const Text& text, Convert convert) -> std::optional<decltype(convert(Converter(), text))> {
  StandardConverter& converter = Converter();
  try {
    auto result = convert(converter, text);
    if (converter.converted() != text.size()) return std::nullopt;
    return result;
  } catch (const std::range_error&) {
    return std::nullopt;
  }
}

std::optional<std::wstring> StandardFromBytes(const std::string& text) {
  return StandardVerdict(text, [](StandardConverter& converter, const std::string& bytes) {
    return converter.from_bytes(bytes);
  });
}

std::optional<std::string> StandardToBytes(const std::wstring& text) {
  return StandardVerdict(text, [](StandardConverter& converter, const std::wstring& units) {
    return converter.to_bytes(units);
  });
}
#pragma GCC diagnostic pop

// The library's verdict, with the standard library's string types.
template <class Convert>
auto OurVerdict(Convert convert) -> std::optional<decltype(convert())> {
  try {
    return convert();
  } catch (const std::range_error& error) {
    EXPECT_STREQ(error.what(), "bad conversion");
    return std::nullopt;
  }
}

std::optional<std::wstring> OursFromBytes(const std::string& text) {
  return OurVerdict([&] {
    const WString result = Utf8ToWideString(text.c_str());
    return std::wstring(result.begin(), result.end());
  });
}

std::optional<std::string> OursToBytes(const std::wstring& text) {
  return OurVerdict([&] {
    const String result = WideToUtf8String(text.c_str());
    return std::string(result.begin(), result.end());
  });
}

std::string Hex(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) shown += std::to_string(byte) + ' ';
  return shown;
}

std::string Hex(const std::wstring& units) {
  std::string shown;
  for (wchar_t unit : units) shown += std::to_string(static_cast<std::uint32_t>(unit)) + ' ';
  return shown;
}

void AppendUtf16(std::uint32_t codePoint, std::wstring& units) {
  if (codePoint > 0xFFFF) {
    units += static_cast<wchar_t>(0xD7C0 + (codePoint >> 10));
    units += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
  } else {
    units += static_cast<wchar_t>(codePoint);
  }
}

// Counts the inputs both sides accepted, so that a table cannot pass by
// being rejected as a whole.
struct Agreement {
  int accepted = 0;
  int rejected = 0;

  void CheckBytes(const std::string& text) {
    const auto standard = StandardFromBytes(text);
    ASSERT_EQ(OursFromBytes(text), standard) << "bytes: " << Hex(text);
    ++(standard ? accepted : rejected);
  }
  void CheckUnits(const std::wstring& text) {
    const auto standard = StandardToBytes(text);
    ASSERT_EQ(OursToBytes(text), standard) << "units: " << Hex(text);
    ++(standard ? accepted : rejected);
  }
};

// Bytes that matter to a UTF-8 decoder: ASCII, each continuation range's
// edges, every lead class and the bytes that can never appear.
const std::vector<unsigned char> kInterestingBytes = {
    0x01, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
    0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFE, 0xFF};

// The largest unit a wchar_t holds: 0xFFFF where it has 16 bits (Windows).
constexpr std::uint32_t kLargestUnit = std::numeric_limits<std::make_unsigned_t<wchar_t>>::max();

// Units that matter to a UTF-16 encoder, including what only a 32-bit
// wchar_t can hold (left out where it has 16 bits).
const std::vector<std::uint32_t> kInterestingUnits = [] {
  std::vector<std::uint32_t> units = {
      0x41,   0x7F,     0x80,     0x7FF,    0x800,   0xD7FF,     0xD800,    0xDBFF,     0xDC00,
      0xDFFF, 0xE000,   0xFEFF,   0xFFFD,   0xFFFF,  0x10000,    0x1F600,   0x10FFFF,   0x110000,
      0xFFFFFFFF /* a negative wchar_t */};
  std::erase_if(units, [](std::uint32_t unit) { return unit > kLargestUnit; });
  return units;
}();

TEST(Utf8DifferentialTest, EveryOneAndTwoByteText) {
  Agreement agreement;
  for (int first = 1; first < 256; ++first) {
    agreement.CheckBytes(std::string(1, static_cast<char>(first)));
    for (int second = 1; second < 256; ++second)
      agreement.CheckBytes({static_cast<char>(first), static_cast<char>(second)});
  }
  EXPECT_GT(agreement.accepted, 0);
  EXPECT_GT(agreement.rejected, 0);
}

TEST(Utf8DifferentialTest, EveryLeadWithEverySecondByteAndInterestingTails) {
  Agreement agreement;
  const unsigned char tails[] = {0x41, 0x80, 0xBF, 0xC2};
  for (int lead = 0xC0; lead < 256; ++lead) {
    for (int second = 1; second < 256; ++second)
      for (unsigned char third : tails)
        agreement.CheckBytes({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)});
    if (lead < 0xF0) continue;
    for (unsigned char second : kInterestingBytes)
      for (unsigned char third : kInterestingBytes)
        for (unsigned char fourth : tails)
          agreement.CheckBytes({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                                static_cast<char>(fourth)});
  }
  EXPECT_GT(agreement.accepted, 0);
  EXPECT_GT(agreement.rejected, 0);
}

TEST(Utf8DifferentialTest, EveryCodePointAsOneWideUnitAndItsUtf8FormBack) {
  Agreement agreement;
  const std::uint32_t last = std::min<std::uint32_t>(0x110000, kLargestUnit);
  for (std::uint32_t unit = 1; unit <= last; ++unit) {
    const std::wstring text(1, static_cast<wchar_t>(unit));
    agreement.CheckUnits(text);
    if (const auto utf8 = StandardToBytes(text)) agreement.CheckBytes(*utf8);
  }
  // Every unit but the surrogates, and its UTF-8 form back.
  const int characters = static_cast<int>(std::min<std::uint32_t>(last, 0x10FFFF)) - 0x800;
  EXPECT_EQ(agreement.accepted, 2 * characters);
  EXPECT_GT(agreement.rejected, 0);
}

TEST(Utf8DifferentialTest, EveryPairOfInterestingUnits) {
  Agreement agreement;
  for (std::uint32_t first : kInterestingUnits)
    for (std::uint32_t second : kInterestingUnits) {
      agreement.CheckUnits({static_cast<wchar_t>(first), static_cast<wchar_t>(second)});
      agreement.CheckUnits({L'x', static_cast<wchar_t>(first), static_cast<wchar_t>(second), L'y'});
    }
  EXPECT_GT(agreement.accepted, 0);
  EXPECT_GT(agreement.rejected, 0);
}

TEST(Utf8DifferentialTest, EveryTruncationOfAMixedText) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\x9F\xBF\xEF\xBB\xBF z";
  const std::wstring utf16 = *StandardFromBytes(utf8);
  Agreement agreement;
  for (std::size_t length = 0; length <= utf8.size(); ++length) agreement.CheckBytes(utf8.substr(0, length));
  for (std::size_t length = 0; length <= utf16.size(); ++length) agreement.CheckUnits(utf16.substr(0, length));
  EXPECT_GT(agreement.rejected, 0);  // the cuts inside a sequence or a pair
}

TEST(Utf8DifferentialTest, RandomAndMutatedTexts) {
  std::mt19937 random(20261222);
  const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  const std::uint32_t codePointClasses[][2] = {{0x01, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
  Agreement agreement;
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = 1 + pick(40);
    std::wstring units;
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
      if (pick(8) == 0) {
        units += static_cast<wchar_t>(kInterestingUnits[pick(kInterestingUnits.size())]);
        bytes += static_cast<char>(kInterestingBytes[pick(kInterestingBytes.size())]);
      } else {
        const auto& range = codePointClasses[pick(4)];
        const auto codePoint = std::uniform_int_distribution<std::uint32_t>(range[0], range[1])(random);
        AppendUtf16(codePoint, units);
      }
    }
    agreement.CheckUnits(units);
    // Well-formed UTF-8 of the same text, then one byte of it damaged.
    if (const auto utf8 = StandardToBytes(units)) {
      agreement.CheckBytes(*utf8 + bytes);
      std::string damaged = *utf8;
      damaged[pick(damaged.size())] = static_cast<char>(kInterestingBytes[pick(kInterestingBytes.size())]);
      agreement.CheckBytes(damaged);
    }
  }
  EXPECT_GT(agreement.accepted, 1000);
  EXPECT_GT(agreement.rejected, 1000);
}

// Long runs of one sequence length, as real text has them, go through the
// block paths; damaging them at every position checks those paths' error
// handling too.
TEST(Utf8DifferentialTest, LongRunsDamagedAtEveryPosition) {
  std::mt19937 random(31);
  const std::uint32_t classes[][2] = {{0x20, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
  Agreement agreement;
  for (const auto& first : classes)
    for (const auto& second : classes) {
      std::wstring units;
      for (int run = 0; run < 4; ++run) {
        const auto& range = run % 2 == 0 ? first : second;
        for (int i = 0; i < 12; ++i) {
          const auto codePoint = std::uniform_int_distribution<std::uint32_t>(range[0], range[1])(random);
          AppendUtf16(codePoint, units);
        }
      }
      const std::string utf8 = *StandardToBytes(units);
      agreement.CheckBytes(utf8);
      for (std::size_t position = 0; position < utf8.size(); ++position) {
        std::string damaged = utf8;
        damaged[position] = static_cast<char>(kInterestingBytes[position % kInterestingBytes.size()]);
        agreement.CheckBytes(damaged);
      }
      for (std::size_t position = 0; position < units.size(); ++position) {
        std::wstring damaged = units;
        damaged[position] = static_cast<wchar_t>(kInterestingUnits[position % kInterestingUnits.size()]);
        agreement.CheckUnits(damaged);
      }
    }
  EXPECT_GT(agreement.accepted, 1000);
  EXPECT_GT(agreement.rejected, 1000);
}

}  // namespace
}  // namespace qel::IO
