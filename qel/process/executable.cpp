#include "qel/process/executable.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "qel/base/utf_transcoder_internal.h"
#include "qel/platform/process.h"
#include "qel/process/executable_internal.h"

namespace qel {

namespace {

using detail::kOtherPathSeparator;
using detail::kPathSeparator;

// What the platform takes for a separator: on Windows the slash as well as
// the backslash.
constexpr std::wstring_view kWideSeparators = kPathSeparator == L'\\' ? L"\\/" : L"/";

}  // namespace

namespace detail {

std::size_t FileNameStart(std::wstring_view path) noexcept {
  const std::size_t slash = path.find_last_of(kWideSeparators);
  return slash == std::wstring_view::npos ? 0 : slash + 1;
}

// Without an extension the result is the path's length, so the caller's subtraction keeps the
// whole name. Only the last component is searched: /opt/a.b/Viewer has no extension, nor has
// .profile, whose only dot comes first.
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

using PathText = std::filesystem::path::string_type;

// The folder keeps its separator, so that joining adds none. A name without
// a separator (the empty one of an unreadable path) gets one appended: the
// folder is then "/" (on Windows "\\"), and what is built on it stays
// absolute. In the system's own units.
PathText ExecutableFolderText() {
  PathText path = Platform::ReadExecutablePath().native();
  using Unit = PathText::value_type;
  const Unit separators[] = {static_cast<Unit>(kPathSeparator), static_cast<Unit>('/')};
  const std::size_t slash = path.find_last_of(separators, PathText::npos, std::size(separators));
  if (slash != PathText::npos) path.resize(slash);
  path.push_back(static_cast<Unit>(kPathSeparator));
  return path;
}

}  // namespace

WString GetExecutableFileName() { return detail::PathToUtf16<WString>(Platform::ReadExecutablePath()); }

std::filesystem::path GetExecutableFilePath() { return Platform::ReadExecutablePath(); }

WString GetExecutablePath() { return detail::PathToUtf16<WString>(ExecutableFolderText()); }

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
  return detail::PathToUtf16<WString>(path);
}

std::filesystem::path GetDumpFilePath() {
  return std::filesystem::path(ExecutableFolderText()) / ".." / "OutputTestFiles";
}

// For /opt/viewer/bin/Viewer this gives /opt/viewer/bin/../../, with the dots left unresolved.
WString GetSourcePathAsString() { return NormalizeSeparator(GetExecutablePath() + L"../../"); }

}  // namespace qel
