// The library's UTF-8 <-> UTF-16 transcoder.
//
// It accepts and produces exactly what the standard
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
#pragma once

#include <string_view>

#include "qel/memory/containers.h"

namespace qel::IO::detail {

/// How EncodeUtf8 treats a surrogate unit without its partner.
enum class LoneSurrogates {
  Reject,  // the text conversions: an unpaired surrogate is an error
  Encode,  // paths: it gets the three-byte form, which DecodeUtf8 reads back
};

/// Which three-byte forms of surrogates (ED A0 80 .. ED BF BF) decoding takes.
enum class SurrogateForms {
  Any,   // the text conversions, as the facet: each gives the unit it spells
  Lone,  // paths: all but a low one right after a high one (a pair spelled so)
  None,  // standard UTF-8, as the C runtime reads it
};

/// Replaces `result` with the UTF-16 units of the UTF-8 `text`, the forms of
/// surrogates taken as `forms` says. Returns false when `text` is rejected;
/// `result` is then empty.
[[nodiscard]] bool DecodeUtf8(std::string_view text, SurrogateForms forms, WString& result);

inline constexpr std::size_t kInvalidUtf8 = static_cast<std::size_t>(-1);

/// Appends to `result` the UTF-16 units of the complete characters at the
/// start of `text`, read as standard UTF-8 (no surrogate forms), and returns
/// how many bytes they took; a character cut by the end of `text` is left
/// for the caller to hand in again with what follows. Returns kInvalidUtf8
/// at an invalid sequence; `result` then keeps its earlier content.
[[nodiscard]] std::size_t AppendStrictUtf8(std::string_view text, WString& result);

/// Replaces `result` with the UTF-8 form of the UTF-16 `text`. Returns false
/// when `text` is rejected; `result` is then empty.
[[nodiscard]] bool EncodeUtf8(std::wstring_view text, LoneSurrogates lone, String& result);

}  // namespace qel::IO::detail
