#include "qel/process/executable.h"

#include <algorithm>
#include <string_view>

#include "qel/base/utf_transcoder_internal.h"
#include "qel/platform/process.h"
#include "qel/process/executable_internal.h"

namespace qel {

namespace detail {

std::size_t FileNameStart(std::wstring_view path) noexcept {
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring_view::npos ? 0 : slash + 1;
}

std::size_t ExtensionStart(std::wstring_view path) noexcept {
  const std::size_t nameStart = FileNameStart(path);
  const std::wstring_view name = path.substr(nameStart);
  if (name == L"." || name == L"..") return path.size();
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || dot == 0) return path.size();
  return nameStart + dot;
}

}  // namespace detail

namespace {

// The folder keeps its separator, so that joining adds none. A name without
// a separator (the empty one of an unreadable path) gets one appended: the
// folder is then "/", and what is built on it stays absolute.
String ExecutableFolderBytes() {
  String path = Platform::ReadExecutablePath();
  const std::size_t slash = path.rfind('/');
  if (slash != String::npos) path.resize(slash);
  path.push_back('/');
  return path;
}

}  // namespace

WString GetExecutableFileName() { return detail::DecodeUtf8Replacing<WString>(Platform::ReadExecutablePath()); }

std::filesystem::path GetExecutableFilePath() {
  return std::filesystem::path(std::string_view(Platform::ReadExecutablePath()));
}

WString GetExecutablePath() { return detail::DecodeUtf8Replacing<WString>(ExecutableFolderBytes()); }

WString GetExecutableBaseName() {
  const WString path = GetExecutableFileName();
  const std::size_t nameStart = detail::FileNameStart(path);
  return path.substr(nameStart, detail::ExtensionStart(path) - nameStart);
}

WString NormalizeSeparator(const WString& path) {
  WString normalized = path;
  std::ranges::replace(normalized, L'\\', L'/');
  return normalized;
}

WString NormalizeSeparator(std::filesystem::path&& path) {
  std::string text = path.native();
  std::ranges::replace(text, '\\', '/');
  path = std::move(text);
  return detail::DecodeUtf8Replacing<WString>(path.native());
}

std::filesystem::path GetDumpFilePath() {
  const String folder = ExecutableFolderBytes();
  return std::filesystem::path(std::string_view(folder)) / "../OutputTestFiles";
}

WString GetSourcePathAsString() { return NormalizeSeparator(GetExecutablePath() + L"../../"); }

}  // namespace qel
