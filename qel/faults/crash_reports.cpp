#include "qel/faults/crash_reports.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "qel/base/fixed_text_internal.h"
#include "qel/platform/crash_handler.h"
#include "qel/process/command_line.h"
#include "qel/process/command_line_internal.h"
#include "qel/process/executable.h"
#include "qel/process/process_info.h"

namespace qel::Crt {

namespace {

std::mutex g_switchMutex;
std::atomic<bool> g_enabled{false};
std::terminate_handler g_previousTerminate = nullptr;

// The texts the platform's handler copies; kept here between the calls.
struct Texts {
  std::string header;
  std::string fileStart;
  std::string fileEnd;
};

void AppendToString(void* context, const char* data, std::size_t size) noexcept {
  // Only reached while EnableCrashReports builds the texts, where a failed
  // allocation is reported by the caller's own next one.
  try {
    static_cast<std::string*>(context)->append(data, size);
  } catch (...) {
  }
}

// UTF-16 text as UTF-8.
std::string Utf8(const WString& text) {
  std::string utf8;
  char buffer[256];
  detail::FixedText writer(buffer, &AppendToString, &utf8);
  writer.AddUtf16(std::wstring_view(text));
  writer.Flush();
  return utf8;
}

// A path's text in UTF-8, and back. (The narrow text of a path is the ANSI
// code page's on Windows.)
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path PathOf(std::string_view utf8) {
  return std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
}

// The file's name up to the process id and after it, in UTF-8.
std::pair<std::string, std::string> ReportFileName() {
  std::string start = PathText(GetDumpFilePath() / PathOf(Utf8(GetExecutableBaseName())));
  const WString reportId = GetCmdLineArgValue(L"--ReportId");
  if (!reportId.empty()) start.append("_").append(Utf8(reportId));
  start.append("_");
  return {start, "_CrashReport.txt"};
}

Texts MakeTexts() {
  Texts texts;
  std::string& header = texts.header;
  header.append("Run: ").append(Utf8(GetExecutionUniqueId())).append("\n");
  if (const WString reportId = GetCmdLineArgValue(L"--ReportId"); !reportId.empty())
    header.append("Report id: ").append(Utf8(reportId)).append("\n");
  header.append("Executable: ").append(Utf8(GetExecutableFileName())).append("\n");
  std::string commandLine = Utf8(detail::ProcessCommandLine());
  if (commandLine.starts_with(' ')) commandLine.erase(0, 1);
  header.append("Command line: ").append(commandLine).append("\n");
  std::tie(texts.fileStart, texts.fileEnd) = ReportFileName();
  return texts;
}

[[noreturn]] void OnTerminate() noexcept {
  const void* caller = __builtin_return_address(0);
  // A terminate handler installed after this one that calls it, and that
  // this one calls in turn, would make a circle on this thread. Another
  // thread that reaches here meanwhile is no circle: it goes on, and waits
  // while this thread writes the process's one report.
  constinit thread_local bool t_running = false;
  if (t_running) std::abort();
  t_running = true;
  if (g_enabled.load()) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    const char* what = nullptr;
    if (type != nullptr) {
      try {
        throw;
      } catch (const std::exception& exception) {
        what = exception.what();
      } catch (...) {
      }
    }
    Platform::WriteUncaughtExceptionReport(type != nullptr ? type->name() : nullptr, what, caller);
  }
  if (g_previousTerminate != nullptr) g_previousTerminate();
  std::abort();
}

// Crash reports end with the library: after dlclose no terminate handler
// may point into code that left the process, and the host's own is back.
// At the process's exit this comes after the program's own static objects
// are destroyed, whose crashes are still reported.
class SwitchOffAtUnload {
 public:
  SwitchOffAtUnload() = default;
  SwitchOffAtUnload(const SwitchOffAtUnload&) = delete;
  SwitchOffAtUnload& operator=(const SwitchOffAtUnload&) = delete;
  ~SwitchOffAtUnload() { DisableCrashReports(); }
};

SwitchOffAtUnload g_switchOffAtUnload;

}  // namespace

void EnableCrashReports() {
  const std::lock_guard lock(g_switchMutex);
  if (g_enabled.load()) {
    Platform::PrepareThreadForCrashReports();
    return;
  }
  const Texts texts = MakeTexts();
  Platform::InstallCrashHandlers({texts.header, texts.fileStart, texts.fileEnd});
  if (std::get_terminate() != &OnTerminate) g_previousTerminate = std::set_terminate(&OnTerminate);
  g_enabled.store(true);
}

void DisableCrashReports() noexcept {
  const std::lock_guard lock(g_switchMutex);
  if (!g_enabled.load()) return;
  g_enabled.store(false);
  Platform::RemoveCrashHandlers();
  // A handler installed after ours keeps its place (it may call ours).
  if (std::get_terminate() == &OnTerminate) std::set_terminate(g_previousTerminate);
}

bool AreCrashReportsEnabled() noexcept { return g_enabled.load(); }

std::filesystem::path GetCrashReportFilePath() {
  const auto [start, end] = ReportFileName();
  return PathOf(start + std::to_string(GetProcessId()) + end);
}

}  // namespace qel::Crt
