#include "qel/process/unload_marker.h"

#include <string_view>

#include "qel/base/library_objects_internal.h"
#include "qel/base/utf_transcoder_internal.h"
#include "qel/platform/file.h"
#include "qel/process/command_line.h"
#include "qel/process/command_line_internal.h"
#include "qel/process/executable.h"
#include "qel/process/executable_internal.h"

namespace qel::Crt {

namespace {

constexpr std::string_view kMarkerContent = "QelBase Unload Ok!";

class UnloadMarker {
 public:
  // Decided from the operating system's command line: nothing the
  // application installs can exist yet, and none may change the decision.
  UnloadMarker() noexcept : m_armed(IsRequested()) {}
  ~UnloadMarker() {
    if (m_armed) Write();
  }
  UnloadMarker(const UnloadMarker&) = delete;
  UnloadMarker& operator=(const UnloadMarker&) = delete;

 private:
  static bool IsRequested() noexcept {
    try {
      const wchar_t* line = detail::ProcessCommandLine().c_str();
      return IsCmdLineArgPresent(line, L"--DumpMemLeakFile") || IsCmdLineArgPresent(line, L"--ReportId");
    } catch (...) {
      // Out of memory while the library loads: no marker rather than no
      // library.
      return false;
    }
  }

  // Nothing may escape a destructor that runs at unload; a marker that
  // cannot be written is simply missing, which is what the harness checks.
  static void Write() noexcept {
    try {
      String path;
      if (!detail::EncodeUtf8(GetQelBaseUnloadOkFileName(), detail::LoneSurrogates::Reject, path)) return;
      static_cast<void>(Platform::ReplaceFileContent(path.c_str(), kMarkerContent.data(), kMarkerContent.size()));
    } catch (...) {
    }
  }

  bool m_armed;
};

QEL_LIBRARY_OBJECT(UnloadMarker) UnloadMarker g_unloadMarker;

}  // namespace

WString GetQelBaseUnloadOkFileName() {
  const WString executable = GetExecutableFileName();
  // Only the file name's extension goes: a dot in a folder name must not
  // move the marker.
  WString name = executable.empty() ? WString(L"QelTest") : executable.substr(0, detail::ExtensionStart(executable));
  const WString reportId = GetCmdLineArgValue(L"--ReportId");
  if (!reportId.empty()) {
    name.push_back(L'_');
    name.append(reportId);
  }
  name.append(L"_QelBaseUnLoadOk.txt");
  return name;
}

}  // namespace qel::Crt
