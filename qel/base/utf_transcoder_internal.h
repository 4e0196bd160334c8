// The library's one UTF-8 <-> UTF-16 transcoder, with a strict and a
// never-failing policy over the same decoder.
//
// Strict: it accepts and produces exactly what the standard
// std::codecvt_utf8_utf16<wchar_t> facet does on complete input (highest
// code point U+10FFFF, no byte-order mark consumed or written), with two
// deliberate differences: text that ends inside a UTF-8 sequence, or wide
// text that ends in a high surrogate, is rejected instead of being cut
// short, and a rejection never leaves a partial result.
//
// What the facet lets through and we therefore keep in the text
// conversions:
//   - UTF-8 forms of surrogates (ED A0 80 .. ED BF BF) decode to the lone
//     unit they spell, also two that spell a pair (as CESU-8 does);
//   - a wide unit from U+10000 to U+10FFFF stored whole in one wchar_t
//     encodes to its four-byte form.
// What it rejects, and so do we: bytes that cannot start a sequence (80..C1,
// F5..FF), a missing continuation byte, overlong three- and four-byte forms,
// values above U+10FFFF; unpaired surrogates in wide text.
//
// Paths need bytes and wide text to correspond one to one, so that two file
// names never read alike: there a pair spelled in two three-byte forms is
// refused, since its four-byte form is another name, and a lone surrogate's
// form, which EncodeUtf8 writes for paths, reads back.
//
// Never failing (DecodeUtf8Replacing, PathToUtf16), for the bytes the
// operating system hands over (arguments, paths): standard UTF-8, where each byte that begins
// no valid sequence becomes one U+FFFF and decoding goes on with the next.
//
// The functions fill any string of wchar_t or char with resize_and_overwrite
// (the library's WString and String), which is what may throw.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <type_traits>

namespace qel::detail {

/// How EncodeUtf8 treats a surrogate unit without its partner.
enum class LoneSurrogates {
  Reject,   // the text conversions: an unpaired surrogate is an error
  Encode,   // paths: it gets the three-byte form, which DecodeUtf8 reads back
  Replace,  // reports: U+FFFD stands for it, and for a unit beyond U+10FFFF
};

/// Which three-byte forms of surrogates (ED A0 80 .. ED BF BF) decoding takes.
enum class SurrogateForms {
  Any,   // the text conversions, as the facet: each gives the unit it spells
  Lone,  // paths: all but a low one right after a high one (a pair spelled so)
  None,  // standard UTF-8, as the C runtime reads it
};

/// Where decoding stopped: at the end, at an invalid sequence, or at a
/// sequence that the end of the input cuts.
enum class Utf8Stop { End, Invalid, Truncated };

struct Utf8Decoded {
  std::size_t bytesRead;     // the complete, valid characters before the stop
  std::size_t unitsWritten;  // their UTF-16 units
  Utf8Stop stop;
};

/// Decodes `text` into `out`, which has room for `text.size()` units (no
/// sequence gives more units than it has bytes), up to the end or the first
/// sequence that does not decode under `forms`. Under SurrogateForms::Lone
/// the units written before `out` by an earlier call are not looked at.
[[nodiscard]] Utf8Decoded DecodeUtf8Units(std::string_view text, SurrogateForms forms, wchar_t* out) noexcept;

/// Decodes standard UTF-8 `text` into `out` (room for `text.size()` units),
/// one U+FFFF for each byte that begins no valid sequence (a stray
/// continuation byte, a cut-off, overlong or surrogate sequence, anything
/// beyond U+10FFFF). Returns the number of units written.
[[nodiscard]] std::size_t DecodeUtf8UnitsReplacing(std::string_view text, wchar_t* out) noexcept;

enum class Utf16Stop { End, Rejected, NeedsRoom };

struct Utf16Encoded {
  std::size_t unitsRead;
  std::size_t bytesWritten;
  Utf16Stop stop;
};

/// Encodes `text` into [out, out + room), up to the end or the first unit
/// that `lone` rejects. Allocates nothing (a signal handler may call it). `room` must be at least three bytes per unit and one
/// more, enough for everything but a supplementary code point held whole in
/// one unit: for those it stops with NeedsRoom when the room runs short, and
/// the caller goes on with the rest in a larger buffer.
[[nodiscard]] Utf16Encoded EncodeUtf16Units(std::wstring_view text, LoneSurrogates lone, char* out,
                                            std::size_t room) noexcept;

/// Replaces `result` with the UTF-16 units of the UTF-8 `text`, the forms of
/// surrogates taken as `forms` says. Returns false when `text` is rejected;
/// `result` is then empty.
template <class WideString>
[[nodiscard]] bool DecodeUtf8(std::string_view text, SurrogateForms forms, WideString& result) {
  bool accepted = false;
  result.resize_and_overwrite(text.size(), [&](wchar_t* buffer, std::size_t) {
    const Utf8Decoded decoded = DecodeUtf8Units(text, forms, buffer);
    accepted = decoded.stop == Utf8Stop::End;
    return accepted ? decoded.unitsWritten : 0;
  });
  return accepted;
}

/// `text` decoded by the never-failing policy, as a `WideString`.
template <class WideString>
[[nodiscard]] WideString DecodeUtf8Replacing(std::string_view text) {
  WideString result;
  result.resize_and_overwrite(text.size(),
                              [&](wchar_t* buffer, std::size_t) { return DecodeUtf8UnitsReplacing(text, buffer); });
  return result;
}

/// The text of `path` as a `WideString`, never failing: where paths are
/// bytes (Linux) they are decoded as DecodeUtf8Replacing decodes, where
/// they are UTF-16 (Windows) their units are copied.
template <class WideString>
[[nodiscard]] WideString PathToUtf16(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>)
    return WideString(path.native().begin(), path.native().end());
  else
    return DecodeUtf8Replacing<WideString>(path.native());
}

inline constexpr std::size_t kInvalidUtf8 = static_cast<std::size_t>(-1);

/// Appends to `result` the UTF-16 units of the complete characters at the
/// start of `text`, read as standard UTF-8 (no surrogate forms), and returns
/// how many bytes they took; a character cut by the end of `text` is left
/// for the caller to hand in again with what follows. Returns kInvalidUtf8
/// at an invalid sequence; `result` then keeps its earlier content.
template <class WideString>
[[nodiscard]] std::size_t AppendStrictUtf8(std::string_view text, WideString& result) {
  const std::size_t start = result.size();
  std::size_t consumed = kInvalidUtf8;
  result.resize_and_overwrite(start + text.size(), [&](wchar_t* buffer, std::size_t) {
    const Utf8Decoded decoded = DecodeUtf8Units(text, SurrogateForms::None, buffer + start);
    if (decoded.stop == Utf8Stop::Invalid) return start;
    consumed = decoded.bytesRead;
    return start + decoded.unitsWritten;
  });
  return consumed;
}

/// Replaces `result` with the UTF-8 form of the UTF-16 `text`. Returns false
/// when `text` is rejected; `result` is then empty.
template <class NarrowString>
[[nodiscard]] bool EncodeUtf8(std::wstring_view text, LoneSurrogates lone, NarrowString& result) {
  std::size_t read = 0;
  std::size_t written = 0;
  std::size_t capacity = 3 * text.size() + 1;
  Utf16Stop stop = Utf16Stop::NeedsRoom;
  while (stop == Utf16Stop::NeedsRoom) {
    result.resize_and_overwrite(capacity, [&](char* buffer, std::size_t) {
      const Utf16Encoded encoded = EncodeUtf16Units(text.substr(read), lone, buffer + written, capacity - written);
      read += encoded.unitsRead;
      stop = encoded.stop;
      written = stop == Utf16Stop::Rejected ? 0 : written + encoded.bytesWritten;
      return written;
    });
    // Four bytes for every unit still to come, and the byte of room, always suffice.
    capacity = written + 4 * (text.size() - read) + 1;
  }
  return stop == Utf16Stop::End;
}

}  // namespace qel::detail
