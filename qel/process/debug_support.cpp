#include "qel/process/debug_support.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "qel/platform/process.h"
#include "qel/process/command_line.h"
#include "qel/process/executable_internal.h"
#include "qel/io/text/utf_transcoder_internal.h"
#include "qel/process/utf_internal.h"

namespace qel::Debug {

bool IsBreakDisabled() { return IsCmdLineArgPresent(L"--NoBreakIfFailed"); }

bool IsDebuggerAttached() noexcept { return Platform::IsBeingTraced(); }

WString MakeDebugFile(std::wstring_view name) {
  namespace fs = std::filesystem;
  fs::path file = fs::current_path() / "Debug";
  // Separators are made the platform's before the folders are created, so
  // that the folders made are those of the name returned. The current
  // directory is left as it is: a backslash there is part of a folder name.
  String relative;
  if (!IO::detail::EncodeUtf8(name, IO::detail::LoneSurrogates::Reject, relative)) {
    throw fs::filesystem_error("MakeDebugFile: the name is not valid UTF-16", file,
                               std::make_error_code(std::errc::illegal_byte_sequence));
  }
  std::ranges::replace(relative, static_cast<char>(detail::kOtherPathSeparator),
                       static_cast<char>(detail::kPathSeparator));
  file /= std::u8string_view(reinterpret_cast<const char8_t*>(relative.data()), relative.size());
  fs::create_directories(file.parent_path());
  return detail::PathToUtf16(file);
}

}  // namespace qel::Debug
