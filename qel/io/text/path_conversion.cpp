#include "qel/io/text/path_conversion.h"

#include <string_view>
#include <system_error>

#include "qel/base/utf_transcoder_internal.h"

namespace qel::IO {

namespace {

std::error_code IllegalByteSequence() { return std::make_error_code(std::errc::illegal_byte_sequence); }

}  // namespace

WString FsPathToWide(const std::filesystem::path& path) {
  WString result;
  if (!detail::DecodeUtf8(std::string_view(path.c_str()), detail::SurrogateForms::Lone, result))
    throw std::filesystem::filesystem_error("the path is not UTF-8", path, IllegalByteSequence());
  return result;
}

std::filesystem::path ToFsPath(const String& text) { return std::filesystem::path(std::string_view(text.c_str())); }

std::filesystem::path ToFsPath(const WString& text) {
  String utf8;
  if (!detail::EncodeUtf8(std::wstring_view(text.c_str()), detail::LoneSurrogates::Encode, utf8))
    throw std::filesystem::filesystem_error("the text holds a unit no path can hold", IllegalByteSequence());
  return std::filesystem::path(std::string_view(utf8));
}

}  // namespace qel::IO
