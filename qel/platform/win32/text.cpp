#include "qel/platform/win32/text_internal.h"

#include "qel/base/utf_transcoder_internal.h"

namespace qel::Platform::Win32 {

String ToUtf8(std::wstring_view text) {
  String utf8;
  // Encoding every unit, lone surrogates included, cannot fail.
  (void)detail::EncodeUtf8(text, detail::LoneSurrogates::Encode, utf8);
  return utf8;
}

bool ToUtf16(std::string_view text, WString& wide) noexcept {
  try {
    return detail::DecodeUtf8(text, detail::SurrogateForms::Lone, wide);
  } catch (...) {
    return false;
  }
}

}  // namespace qel::Platform::Win32
