#include "qel/platform/process.h"

#include <windows.h>

#include <cstring>

#include "qel/platform/win32/thread_information_block_internal.h"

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

bool ThreadEndWaitsForThisThread() noexcept {
  // The loader's lock is the critical section that the process environment
  // block points to; Windows and Wine keep both pointers where x64 puts
  // them (no documented call asks who holds the lock).
  constexpr std::size_t kEnvironmentBlockOffset = 0x60;  // in the thread's block
  constexpr std::size_t kLoaderLockOffset = 0x110;       // in the process's
  const auto* thread = reinterpret_cast<const unsigned char*>(Win32::CurrentThreadInformationBlock());
  const unsigned char* environment = nullptr;
  std::memcpy(&environment, thread + kEnvironmentBlockOffset, sizeof environment);
  RTL_CRITICAL_SECTION* loaderLock = nullptr;
  std::memcpy(&loaderLock, environment + kLoaderLockOffset, sizeof loaderLock);
  return loaderLock != nullptr && loaderLock->OwningThread == ULongToHandle(GetCurrentThreadId());
}

void RunAtExitStart(void (* /*handler*/)()) noexcept {}

void NoteExitStatus() noexcept {}

std::optional<int> ExitStatus() noexcept { return std::nullopt; }

}  // namespace qel::Platform
