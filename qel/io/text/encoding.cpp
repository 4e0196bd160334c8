/*
 * Converts NUL-terminated text between wide, UTF-8 and locale encodings, leaving the actual coding
 * to the platform layer and the UTF transcoder. The two choosing functions query the locale on
 * each call, then forward to one of the other four. On bad input the UTF-8 pair throws, while the
 * locale pair returns an empty or substituted string.
 */
#include "qel/io/text/encoding.h"

#include <stdexcept>
#include <string_view>

#include "qel/io/text/utf16_internal.h"
#include "qel/io/text/utf_transcoder_internal.h"
#include "qel/platform/locale_encoding.h"

namespace qel::IO {

namespace {

[[noreturn]] void ThrowBadConversion() { throw std::range_error("bad conversion"); }

}  // namespace

WString AnsiOrUtf8ToWideString(const char* text) {
  return Platform::AnsiCodePageIsUtf8() ? Utf8ToWideString(text) : AnsiToWideString(text);
}

String WideToAnsiOrUtf8String(const wchar_t* text) {
  return Platform::AnsiCodePageIsUtf8() ? WideToUtf8String(text) : WideToAnsiString(text);
}

WString AnsiToWideString(const char* text) {
  WString result;
  // Clearing keeps the result empty whatever a failed decoding left in it.
  if (!Platform::DecodeLocaleText(text, result)) result.clear();
  return result;
}

String WideToAnsiString(const wchar_t* text) {
  const std::wstring_view units(text);
  String result;
  if (Platform::EncodeLocaleText(units, result)) return result;
  // Each unit gives one byte, so the size is known beforehand and every position is overwritten,
  // including anything the failed encoding left.
  result.resize_and_overwrite(units.size(), [&](char* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t unit = detail::UnitValue(units[i]);
      buffer[i] = unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return size;
  });
  return result;
}

WString Utf8ToWideString(const char* text) {
  WString result;
  if (!detail::DecodeUtf8(text, detail::SurrogateForms::Any, result)) ThrowBadConversion();
  return result;
}

String WideToUtf8String(const wchar_t* text) {
  String result;
  // Stricter than Utf8ToWideString: the bytes ED A0 BD decode to the lone unit D83D, which is
  // refused here, so not all decoded text converts back.
  if (!detail::EncodeUtf8(text, detail::LoneSurrogates::Reject, result)) ThrowBadConversion();
  return result;
}

}  // namespace qel::IO
