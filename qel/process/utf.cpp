/*
 * Turns UTF-8 bytes and file system paths into UTF-16 text. The decoding loop asks a helper for
 * one sequence at a time, and the returned length tells it both whether the sequence was valid and
 * how far to advance. Paths enter through a template that picks copying or decoding by the path's
 * own character type.
 */
#include <cstdint>
#include <type_traits>

#include "qel/io/text/utf16_internal.h"
#include "qel/process/utf_internal.h"

namespace qel::detail {

namespace {

constexpr wchar_t kInvalidUnit = 0xFFFF;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence that starts at bytes[0]; returns its length and the
// code point, or 0 when the first byte begins no valid sequence.
std::size_t DecodeOne(std::string_view bytes, char32_t& codePoint) {
  // Reads the first byte unchecked, so the caller must pass at least one byte.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // Keeps the loop below inside the view when the text ends in mid-sequence.
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!IsContinuation(byte)) return 0;
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  // The bytes C0 80 pass the checks above and give 0, below the two-byte minimum 0x80, so they are
  // rejected here.
  const bool overlong = codePoint < minimum;
  if (overlong || IO::detail::IsSurrogate(codePoint) || codePoint > IO::detail::kMaxCodePoint) return 0;
  return length;
}

// A path's text: bytes (Linux), or UTF-16 units (Windows).
template <class Unit>
WString NativeToUtf16(std::basic_string_view<Unit> native) {
  // The branch must be resolved at compile time: a view of wchar_t does not convert to the byte
  // view that the other branch needs.
  if constexpr (std::is_same_v<Unit, wchar_t>)
    return WString(native);
  else
    return Utf8ToUtf16(native);
}

}  // namespace

WString Utf8ToUtf16(std::string_view bytes) {
  WString out;
  // Enough for any input, since no byte yields more than one unit: four bytes make at most a pair,
  // and an invalid byte makes one unit.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(bytes, codePoint);
    if (length == 0) {
      out.push_back(kInvalidUnit);
      // Skips one byte, not the length the lead announced, so that a valid character right after a
      // broken sequence survives: E2 82 41 gives FFFF FFFF 0041.
      bytes.remove_prefix(1);
      continue;
    }
    if (codePoint > IO::detail::kMaxSingleUnit) {
      out.push_back(IO::detail::HighSurrogateOf(codePoint));
      out.push_back(IO::detail::LowSurrogateOf(codePoint));
    } else {
      out.push_back(static_cast<wchar_t>(codePoint));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

WString PathToUtf16(const std::filesystem::path& path) {
  return NativeToUtf16(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
}

}  // namespace qel::detail
