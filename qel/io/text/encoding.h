// Text conversions between the three encodings the application meets: wide
// text (UTF-16 code units in wchar_t, on every platform, also where wchar_t
// has 32 bits), UTF-8, and the multibyte encoding of the current locale
// (called ANSI here: LC_CTYPE of the locale set with setlocale).
//
//   qel::WString title = qel::IO::Utf8ToWideString("Caf\xC3\xA9 \xF0\x9F\x98\x80");
//   // title holds 'C' 'a' 'f' 0xE9 ' ' 0xD83D 0xDE00
//   qel::String utf8 = qel::IO::WideToUtf8String(title.c_str());
//
//   qel::WString fromUser = qel::IO::AnsiOrUtf8ToWideString(argv[1]);
//
// Every function takes a NUL-terminated text and never a null pointer; pass
// an empty string for no text. Results come from the library heap: their
// allocation raises Exception::E_NotEnoughMemory when it is exhausted. All
// functions may run on any number of threads at once; the ANSI ones use the
// locale current at the time of the call.
#pragma once

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel::IO {

/// `text` decoded from UTF-8 when the current locale's encoding is UTF-8
/// (Utf8ToWideString, including its exception), otherwise from the locale's
/// encoding (AnsiToWideString). The locale is looked at anew at each call.
[[nodiscard]] QEL_API WString AnsiOrUtf8ToWideString(const char* text);

/// `text` encoded as UTF-8 when the current locale's encoding is UTF-8
/// (WideToUtf8String, including its exception), otherwise in the locale's
/// encoding (WideToAnsiString). The locale is looked at anew at each call.
[[nodiscard]] QEL_API String WideToAnsiOrUtf8String(const wchar_t* text);

/// `text` decoded from the current locale's multibyte encoding. Returns an
/// empty string, never a partial one, when `text` does not decode.
[[nodiscard]] QEL_API WString AnsiToWideString(const char* text);

/// `text` encoded in the current locale's multibyte encoding. When any
/// character has no encoding there (an unpaired surrogate included), the
/// whole text falls back to one byte per UTF-16 unit: units below 128 keep
/// their value and every other unit becomes '?', even those the locale could
/// have encoded, and each half of a surrogate pair gives its own '?'.
[[nodiscard]] QEL_API String WideToAnsiString(const wchar_t* text);

/// `text` decoded from UTF-8. A character above U+FFFF becomes a surrogate
/// pair; a leading byte-order mark is kept as the unit U+FEFF; the
/// three-byte form of a surrogate gives the unit it spells, as the standard
/// codecvt_utf8_utf16 facet has it (two such forms may make a pair). Throws
/// std::range_error whose what() is "bad conversion" for a byte that cannot
/// start a sequence, a missing continuation byte, a sequence cut off by the
/// end of the text, an overlong three- or four-byte form and a value above
/// U+10FFFF; no partial result is ever returned.
[[nodiscard]] QEL_API WString Utf8ToWideString(const char* text);

/// `text` encoded as UTF-8, without a byte-order mark. Throws
/// std::range_error whose what() is "bad conversion" for an unpaired
/// surrogate (a high surrogate followed by anything but a low one, the end
/// of the text included, or a low surrogate on its own) and for a unit above
/// U+10FFFF; no partial result is ever returned.
[[nodiscard]] QEL_API String WideToUtf8String(const wchar_t* text);

}  // namespace qel::IO
