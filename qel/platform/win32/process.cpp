#include "qel/platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "qel/platform/win32/text_internal.h"

namespace qel::Platform {

std::optional<WString> ReadProcessCommandLine() { return WString(GetCommandLineW()); }

Vector<String> ReadProcessArguments() {
  int count = 0;
  const std::unique_ptr<LPWSTR[], decltype(&LocalFree)> arguments(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                 &LocalFree);
  Vector<String> result;
  if (arguments == nullptr) return result;
  result.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) result.push_back(Win32::ToUtf8(arguments[index]));
  return result;
}

std::filesystem::path ReadExecutablePath() {
  // The result fills the buffer when the name was cut (without saying how
  // long the whole name is): the buffer grows until it does not. The units
  // stay as they are, an unpaired surrogate (which a file name may hold)
  // too.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(std::move(path));
    }
    path.resize(path.size() * 2);
  }
}

std::uint64_t CurrentProcessId() noexcept { return GetCurrentProcessId(); }

bool IsBeingTraced() noexcept { return IsDebuggerPresent() != FALSE; }

bool ProcessIsTerminating() noexcept {
  // ntdll's own answer, looked up once; it has no import library entry.
  using ShutdownInProgress = BOOLEAN(WINAPI*)();
  static const auto inProgress = reinterpret_cast<ShutdownInProgress>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
  return inProgress != nullptr && inProgress() != FALSE;
}

bool ThreadEndWaitsForTheLoader() noexcept { return true; }

}  // namespace qel::Platform
