#include <windows.h>

#include <filesystem>
#include <string>

#include "qel/process/process_test_support.h"

namespace qel::testing {

int AskChildWhetherDebugged(const std::filesystem::path& testProgram, bool traced) {
  std::wstring line = L"\"" + testProgram.wstring() + L"\" debugger";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, traced ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr,
                     nullptr, &startup, &started) == FALSE)
    return traced ? 3 : -1;
  CloseHandle(started.hThread);
  if (traced) {
    // The debugger's part: every event goes on as the child would have it.
    for (;;) {
      DEBUG_EVENT event{};
      if (WaitForDebugEvent(&event, INFINITE) == FALSE) break;
      if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) CloseHandle(event.u.CreateProcessInfo.hFile);
      if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) CloseHandle(event.u.LoadDll.hFile);
      const DWORD status = event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                                   event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT
                               ? DBG_EXCEPTION_NOT_HANDLED
                               : DBG_CONTINUE;
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
      if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
    }
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  return static_cast<int>(code);
}

}  // namespace qel::testing
