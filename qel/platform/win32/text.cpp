#include "qel/platform/win32/text_internal.h"

#include "qel/io/text/utf_transcoder_internal.h"

namespace qel::Platform::Win32 {

String ToUtf8(std::wstring_view text) {
  String utf8;
  // Encoding every unit, lone surrogates included, cannot fail.
  (void)IO::detail::EncodeUtf8(text, IO::detail::LoneSurrogates::Encode, utf8);
  return utf8;
}

}  // namespace qel::Platform::Win32
