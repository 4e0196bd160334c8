/*
 * Writes a minidump of the running process on a thread made ready beforehand, so that a crashing
 * thread only hands over its exception and waits. StartMinidumpWriter stores the path, loads
 * dbghelp.dll and starts the thread, which sleeps on `request`. WriteMinidump fills in the shared
 * Station, signals `request` and waits for `done`, then reads the error code left there.
 * StopMinidumpWriter unpublishes the Station and wakes the thread to end; without a published
 * Station, WriteMinidump returns ERROR_NOT_READY.
 */
#include "qel/platform/win32/minidump_writer_internal.h"

#include <dbghelp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "qel/platform/win32/win32_error_internal.h"

namespace qel::Platform::Win32 {

namespace {

constexpr DWORD kTimeoutMilliseconds = 60'000;

using WriteDumpFunction = BOOL(WINAPI*)(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
                                         PMINIDUMP_EXCEPTION_INFORMATION exception,
                                         PMINIDUMP_USER_STREAM_INFORMATION streams,
                                         PMINIDUMP_CALLBACK_INFORMATION callback);

// Paths of up to 32,767 units, the system's limit with the "\\?\" prefix.
std::array<wchar_t, 32768> g_path{};

// What the writer's thread and the crashing thread share. The writer's
// thread owns it, and frees it when it ends.
struct Station {
  HANDLE request = nullptr;
  HANDLE done = nullptr;
  HMODULE dbghelp = nullptr;
  WriteDumpFunction writeDump = nullptr;
  HMODULE library = nullptr;  // the reference that keeps this library loaded
  std::atomic<bool> stop{false};
  // The crash to write, set before `request`, and the outcome, set before
  // `done`.
  EXCEPTION_POINTERS* exception = nullptr;
  DWORD thread = 0;
  DWORD error = 0;

  Station() = default;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  // `library` is not released here: the writer's thread destroys its Station while running this
  // library's code, and gives that reference up as its last act.
  ~Station() {
    if (request != nullptr) CloseHandle(request);
    if (done != nullptr) CloseHandle(done);
    if (dbghelp != nullptr) FreeLibrary(dbghelp);
  }
};

std::atomic<Station*> g_station{nullptr};

void WriteDump(Station& station) {
  HANDLE file = CreateFileW(g_path.data(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    station.error = GetLastError();
    return;
  }
  // The id is the crashing thread's, not this one's; FALSE says the exception pointers are
  // addresses in this process.
  MINIDUMP_EXCEPTION_INFORMATION exception{station.thread, station.exception, FALSE};
  constexpr auto kType = static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
  const BOOL written = station.writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, kType,
                                         station.exception != nullptr ? &exception : nullptr, nullptr, nullptr);
  station.error = written != 0 ? 0 : GetLastError();
  // A failure may leave no error code (an HRESULT kept elsewhere).
  if (written == 0 && station.error == 0) station.error = ERROR_GEN_FAILURE;
  // Closed before the delete: the file was opened with no sharing, so DeleteFileW would fail while
  // the handle is open.
  CloseHandle(file);
  if (written == 0) DeleteFileW(g_path.data());
}

DWORD WINAPI RunStation(void* argument) {
  auto* station = static_cast<Station*>(argument);
  for (;;) {
    WaitForSingleObject(station->request, INFINITE);
    // A stop and a dump arrive through the same event, so the flag tells them apart after each
    // wake.
    if (station->stop.load()) break;
    WriteDump(*station);
    SetEvent(station->done);
  }
  // Copied out before the Station goes. Freeing the library and then returning could run unmapped
  // code, so one system call does both.
  HMODULE library = station->library;
  delete station;
  FreeLibraryAndExitThread(library, 0);
}

}  // namespace

void StartMinidumpWriter(std::wstring_view path) {
  const std::size_t length = std::min(path.size(), g_path.size() - 1);
  path.copy(g_path.data(), length);
  g_path[length] = L'\0';
  // With a writer already running, a further call only changes the path.
  if (g_station.load() != nullptr) return;

  auto station = std::make_unique<Station>();
  station->dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (station->dbghelp == nullptr) ThrowLastError("cannot load dbghelp.dll for minidumps");
  // GetProcAddress hands every export out as one function type.
  station->writeDump = reinterpret_cast<WriteDumpFunction>(
      reinterpret_cast<void*>(GetProcAddress(station->dbghelp, "MiniDumpWriteDump")));
  if (station->writeDump == nullptr) ThrowLastError("cannot find MiniDumpWriteDump in dbghelp.dll");
  // Both events reset themselves when a wait is satisfied, so the thread sleeps again after each
  // request.
  station->request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  station->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (station->request == nullptr || station->done == nullptr) ThrowLastError("cannot create the minidump's events");
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunStation),
                         &station->library) == 0) {
    ThrowLastError("cannot keep the library loaded for minidumps");
  }
  HANDLE thread = CreateThread(nullptr, 0, &RunStation, station.get(), 0, nullptr);
  if (thread == nullptr) {
    // Kept across FreeLibrary, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    FreeLibrary(station->library);
    SetLastError(error);
    ThrowLastError("cannot start the minidump's thread");
  }
  CloseHandle(thread);
  g_station.store(station.release());  // the thread's now
}

void StopMinidumpWriter() noexcept {
  Station* station = g_station.exchange(nullptr);
  if (station == nullptr) return;
  station->stop.store(true);
  // The last use of `station` here: once woken, the thread may free it.
  SetEvent(station->request);
}

DWORD WriteMinidump(EXCEPTION_POINTERS* exception) noexcept {
  Station* station = g_station.load();
  if (station == nullptr) return ERROR_NOT_READY;
  station->exception = exception;
  station->thread = GetCurrentThreadId();
  SetEvent(station->request);
  if (WaitForSingleObject(station->done, kTimeoutMilliseconds) != WAIT_OBJECT_0) return ERROR_TIMEOUT;
  return station->error;
}

}  // namespace qel::Platform::Win32
