/*
 * Collects text in the caller's buffer and hands it to the sink when more text arrives than fits.
 * Numbers, UTF-16 and dates are first laid out in small arrays on the stack, then pass through
 * Add, the one place that writes the buffer. A buffer filled exactly stays pending until the next
 * Add or Flush, so the caller must end with Flush.
 */
#include "qel/process/fixed_text_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qel/io/text/utf16_internal.h"

namespace qel::detail {

FixedText& FixedText::Add(std::string_view text) noexcept {
  while (!text.empty()) {
    // Flushing first leaves at least one free byte, so each round makes progress. With 4 bytes of
    // room, "abcdef" goes out as "abcd" and leaves "ef" pending.
    if (m_used == m_buffer.size()) Flush();
    const std::size_t part = std::min(text.size(), m_buffer.size() - m_used);
    std::memcpy(m_buffer.data() + m_used, text.data(), part);
    m_used += part;
    text.remove_prefix(part);
  }
  return *this;
}

FixedText& FixedText::AddDecimal(std::uint64_t value) noexcept { return AddPadded(value, 1); }

FixedText& FixedText::AddPadded(std::uint64_t value, int digits) noexcept {
  std::array<char, 20> text{};
  std::size_t start = text.size();
  // Digits are made from the last to the first, filling the array from its end. Running the body
  // before the test gives 0 its one digit; 7 padded to 3 becomes "007". The 20 places hold the
  // largest 64-bit value, and `digits` must not exceed them.
  do {
    text[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || static_cast<int>(text.size() - start) < digits);
  return Add(std::string_view(text.data() + start, text.size() - start));
}

FixedText& FixedText::AddHex(std::uint64_t value, int digits) noexcept {
  std::array<char, 16> text{};
  std::size_t start = text.size();
  do {
    text[--start] = "0123456789abcdef"[value & 0xFu];
    value >>= 4;
  } while (value != 0 || static_cast<int>(text.size() - start) < digits);
  return Add("0x").Add(std::string_view(text.data() + start, text.size() - start));
}

FixedText& FixedText::AddUtf16(std::basic_string_view<wchar_t> units) noexcept {
  using namespace IO::detail;
  for (std::size_t index = 0; index < units.size(); ++index) {
    const std::uint32_t unit = UnitValue(units[index]);
    // A 32-bit wchar_t can hold values beyond Unicode's range.
    char32_t codePoint = unit > kMaxCodePoint ? 0xFFFDu : unit;
    if (IsHighSurrogate(unit) && index + 1 < units.size() && IsLowSurrogate(UnitValue(units[index + 1]))) {
      // The extra increment consumes the low surrogate: D83D DE00 becomes U+1F600, written as F0
      // 9F 98 80.
      codePoint = CombineSurrogates(unit, UnitValue(units[++index]));
    } else if (IsSurrogate(unit)) {
      codePoint = 0xFFFDu;
    }
    std::array<char, 4> bytes{};
    std::size_t count = 0;
    if (codePoint < 0x80) {
      bytes[count++] = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      bytes[count++] = static_cast<char>(0xC0 | (codePoint >> 6));
      bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      bytes[count++] = static_cast<char>(0xE0 | (codePoint >> 12));
      bytes[count++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      bytes[count++] = static_cast<char>(0xF0 | (codePoint >> 18));
      bytes[count++] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    Add(std::string_view(bytes.data(), count));
  }
  return *this;
}

FixedText& FixedText::AddUtcTime(std::int64_t seconds, unsigned int milliseconds) noexcept {
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar,
  // eras of 400 years).
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 borrows a day: -1 becomes day -1, second
  // 86399.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Counts days from 0000-03-01. With years starting in March, the leap day comes last and months
  // follow one formula. Day 0 gives era 4, year 369 of it, day 306 and month index 10, hence
  // January 1 of 1970.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const auto dayOfEra = static_cast<std::uint64_t>(shifted - era * 146097);
  const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::uint64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::uint64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::uint64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const auto year = static_cast<std::uint64_t>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
  const auto second = static_cast<std::uint64_t>(secondOfDay);
  AddPadded(year, 4).Add('-').AddPadded(month, 2).Add('-').AddPadded(day, 2).Add(' ');
  AddPadded(second / 3600, 2).Add(':').AddPadded(second / 60 % 60, 2).Add(':').AddPadded(second % 60, 2);
  return Add('.').AddPadded(milliseconds, 3).Add(" UTC");
}

void FixedText::Flush() noexcept {
  if (m_used == 0) return;
  m_sink(m_context, m_buffer.data(), m_used);
  m_used = 0;
}

}  // namespace qel::detail
