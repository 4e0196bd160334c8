// UTF-16 code-unit arithmetic shared by the transcoders and the platform
// layer. Units are taken as unsigned 32-bit values, so that a negative
// wchar_t never passes for a valid unit.
#pragma once

#include <cstdint>

namespace qel::IO::detail {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;
inline constexpr char32_t kMaxSingleUnit = 0xFFFF;

constexpr std::uint32_t UnitValue(wchar_t unit) noexcept { return static_cast<std::uint32_t>(unit); }

constexpr bool IsHighSurrogate(std::uint32_t unit) noexcept { return unit - 0xD800u < 0x400u; }
constexpr bool IsLowSurrogate(std::uint32_t unit) noexcept { return unit - 0xDC00u < 0x400u; }
constexpr bool IsSurrogate(std::uint32_t unit) noexcept { return unit - 0xD800u < 0x800u; }

constexpr char32_t CombineSurrogates(std::uint32_t high, std::uint32_t low) noexcept {
  return 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
}
constexpr wchar_t HighSurrogateOf(char32_t codePoint) noexcept {
  return static_cast<wchar_t>(0xD7C0u + (codePoint >> 10));
}
constexpr wchar_t LowSurrogateOf(char32_t codePoint) noexcept {
  return static_cast<wchar_t>(0xDC00u + (codePoint & 0x3FFu));
}

/// Whether a wide character of the C runtime has a UTF-16 form: where the
/// runtime's wchar_t holds UTF-32 (Linux), its multibyte functions read
/// forms up to 0x7FFFFFFF, and UTF-16 ends at U+10FFFF; where it holds
/// UTF-16 (Windows), every unit has.
constexpr bool HasUtf16Form(wchar_t character) noexcept { return UnitValue(character) <= kMaxCodePoint; }

/// Appends a wide character of the C runtime to UTF-16 `text`: a code point
/// beyond U+FFFF, which only a UTF-32 wchar_t holds, as its surrogate pair.
template <class Utf16Text>
void AppendRuntimeCharacter(wchar_t character, Utf16Text& text) {
  const std::uint32_t value = UnitValue(character);
  if (value > kMaxSingleUnit) {
    text.push_back(HighSurrogateOf(value));
    text.push_back(LowSurrogateOf(value));
  } else {
    text.push_back(character);
  }
}

}  // namespace qel::IO::detail
