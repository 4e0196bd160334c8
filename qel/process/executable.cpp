#include "qel/process/executable.h"

#include <algorithm>
#include <string_view>

#include "qel/platform/process.h"
#include "qel/process/executable_internal.h"
#include "qel/process/utf_internal.h"

namespace qel {

namespace {

using detail::kOtherPathSeparator;
using detail::kPathSeparator;

// What the platform takes for a separator: on Windows the slash as well as
// the backslash.
constexpr bool kBackslashSeparates = kPathSeparator == L'\\';
constexpr std::wstring_view kWideSeparators = kBackslashSeparates ? L"\\/" : L"/";
constexpr std::string_view kNarrowSeparators = kBackslashSeparates ? "\\/" : "/";

}  // namespace

namespace detail {

std::size_t FileNameStart(std::wstring_view path) noexcept {
  const std::size_t slash = path.find_last_of(kWideSeparators);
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
// folder is then "/" (on Windows "\\"), and what is built on it stays
// absolute. UTF-8.
String ExecutableFolderBytes() {
  String path = Platform::ReadExecutablePath();
  const std::size_t slash = path.find_last_of(kNarrowSeparators);
  if (slash != String::npos) path.resize(slash);
  path.push_back(static_cast<char>(kPathSeparator));
  return path;
}

}  // namespace

WString GetExecutableFileName() { return detail::Utf8ToUtf16(Platform::ReadExecutablePath()); }

std::filesystem::path GetExecutableFilePath() {
  const String path = Platform::ReadExecutablePath();
  // UTF-8 on every system: a path of bytes takes them unchanged.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

WString GetExecutablePath() { return detail::Utf8ToUtf16(ExecutableFolderBytes()); }

WString GetExecutableBaseName() {
  const WString path = GetExecutableFileName();
  const std::size_t nameStart = detail::FileNameStart(path);
  return path.substr(nameStart, detail::ExtensionStart(path) - nameStart);
}

WString NormalizeSeparator(const WString& path) {
  WString normalized = path;
  std::ranges::replace(normalized, kOtherPathSeparator, kPathSeparator);
  return normalized;
}

WString NormalizeSeparator(std::filesystem::path&& path) {
  using Unit = std::filesystem::path::value_type;
  std::filesystem::path::string_type text = path.native();
  std::ranges::replace(text, static_cast<Unit>(kOtherPathSeparator), static_cast<Unit>(kPathSeparator));
  path = std::move(text);
  return detail::PathToUtf16(path);
}

std::filesystem::path GetDumpFilePath() {
  const String folder = ExecutableFolderBytes();
  const std::u8string_view utf8(reinterpret_cast<const char8_t*>(folder.data()), folder.size());
  return std::filesystem::path(utf8) / ".." / "OutputTestFiles";
}

WString GetSourcePathAsString() { return NormalizeSeparator(GetExecutablePath() + L"../../"); }

}  // namespace qel
