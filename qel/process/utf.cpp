#include <cstdint>

#include "qel/process/utf_internal.h"

namespace qel::detail {

namespace {

constexpr wchar_t kInvalidUnit = 0xFFFF;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence that starts at bytes[0]; returns its length and the
// code point, or 0 when the first byte begins no valid sequence.
std::size_t DecodeOne(std::string_view bytes, char32_t& codePoint) {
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
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!IsContinuation(byte)) return 0;
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  const bool overlong = codePoint < minimum;
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (overlong || surrogate || codePoint > 0x10FFFF) return 0;
  return length;
}

}  // namespace

void AppendUtf8AsUtf16(std::string_view bytes, WString& out) {
  out.reserve(out.size() + bytes.size());
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(bytes, codePoint);
    if (length == 0) {
      out.push_back(kInvalidUnit);
      bytes.remove_prefix(1);
      continue;
    }
    if (codePoint > 0xFFFF) {
      codePoint -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(codePoint));
    }
    bytes.remove_prefix(length);
  }
}

WString Utf8ToUtf16(std::string_view bytes) {
  WString text;
  AppendUtf8AsUtf16(bytes, text);
  return text;
}

bool AppendUtf16AsUtf8(std::wstring_view text, String& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto codePoint = static_cast<std::uint32_t>(text[i]);
    if (codePoint > 0xFFFF || (codePoint >= 0xDC00 && codePoint <= 0xDFFF)) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      if (i + 1 == text.size()) return false;
      const auto low = static_cast<std::uint32_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (codePoint < 0x80) {
      out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
  }
  return true;
}

}  // namespace qel::detail
