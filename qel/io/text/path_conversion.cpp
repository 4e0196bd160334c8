#include "qel/io/text/path_conversion.h"

#include <string_view>
#include <type_traits>
#include <system_error>

#include "qel/base/utf_transcoder_internal.h"
#include "qel/platform/narrow_path.h"

namespace qel::IO {

namespace {

std::error_code IllegalByteSequence() { return std::make_error_code(std::errc::illegal_byte_sequence); }

// Where paths are bytes (Linux) they hold UTF-8, with the lone surrogates of
// wide text in their three-byte forms; where they are UTF-16 (Windows) they
// hold the wide text's own units.
using PathUnit = std::filesystem::path::value_type;
constexpr bool kWidePaths = std::is_same_v<PathUnit, wchar_t>;

template <class Unit>
WString ToWide(const std::filesystem::path& path, std::basic_string_view<Unit> native) {
  if constexpr (kWidePaths) {
    return WString(native);
  } else {
    WString result;
    if (!detail::DecodeUtf8(native, detail::SurrogateForms::Lone, result))
      throw std::filesystem::filesystem_error("the path is not UTF-8", path, IllegalByteSequence());
    return result;
  }
}

std::filesystem::path FromWide(std::wstring_view text) {
  if constexpr (kWidePaths) {
    return std::filesystem::path(text);
  } else {
    String utf8;
    if (!detail::EncodeUtf8(text, detail::LoneSurrogates::Encode, utf8))
      throw std::filesystem::filesystem_error("the text holds a unit no path can hold", IllegalByteSequence());
    return std::filesystem::path(std::string_view(utf8));
  }
}

}  // namespace

WString FsPathToWide(const std::filesystem::path& path) {
  return ToWide(path, std::basic_string_view<PathUnit>(path.c_str()));
}

std::filesystem::path ToFsPath(const String& text) { return Platform::PathFromNarrowText(text.c_str()); }

std::filesystem::path ToFsPath(const WString& text) { return FromWide(std::wstring_view(text.c_str())); }

}  // namespace qel::IO
