#include "qel/platform/process.h"

#include <windows.h>

namespace qel::Platform {

std::optional<WString> ReadProcessCommandLine() { return WString(GetCommandLineW()); }

// Never asked for: the command line comes whole (ReadProcessCommandLine).
Vector<String> ReadProcessArguments() { return {}; }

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
