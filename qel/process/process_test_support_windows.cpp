/*
 * Starts a program from a quoted command line, with its output on an inherited pipe, and gathers
 * its lines and exit code. The debugger question uses a child without a pipe, which this process
 * steers through its debug events until it exits.
 */
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "qel/io/text/encoding.h"
#include "qel/process/process_test_support.h"

namespace qel::testing {

namespace {

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Quoted as the runtime library's parser reads arguments back: the test
// controls what the program sees of its own command line.
void AppendQuoted(std::wstring_view argument, std::wstring& line) {
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    // Backslashes are counted and held back, because their meaning depends on what follows: before
    // a quote they are doubled and one more escapes the quote, before other characters they stay
    // as they are. The argument a\"b becomes "a\\\"b".
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(unit);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory) {
  std::wstring line;
  // The program's own name comes first, as the child's argument 0.
  AppendQuoted(program.wstring(), line);
  for (const std::string& argument : arguments) {
    line.push_back(L' ');
    const WString wide = IO::Utf8ToWideString(argument.c_str());
    AppendQuoted(std::wstring_view(wide.data(), wide.size()), line);
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (CreatePipe(&read, &write, &inheritable, 0) == FALSE) ThrowLastError("CreatePipe");
  // Only the write end is meant for the child, so the read end is taken out of inheritance.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // CreateProcessW may modify the command line, hence the writable buffer. The TRUE lets the child
  // inherit the pipe.
  const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &started);
  // While this process held a write end, ReadFile would wait for more output and not report the
  // end.
  CloseHandle(write);
  if (created == FALSE) {
    CloseHandle(read);
    ThrowLastError("CreateProcessW");
  }
  CloseHandle(started.hThread);

  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(read, chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) output.append(chunk, got);
  CloseHandle(read);
  // Waiting follows the reading, since a child blocked on a full pipe would not exit.
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  // The runtime writes text mode lines with "\r\n".
  std::erase(output, '\r');
  return {.processId = static_cast<int>(started.dwProcessId),
          .exitCode = static_cast<int>(code),
          .lines = SplitLines(output)};
}

int AskChildWhetherDebugged(const std::filesystem::path& testProgram, bool traced) {
  std::wstring line = L"\"" + testProgram.wstring() + L"\" debugger";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // A failed start gives 3 when tracing was asked for, otherwise -1.
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, traced ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr,
                     nullptr, &startup, &started) == FALSE)
    return traced ? 3 : -1;
  CloseHandle(started.hThread);
  if (traced) {
    // The debugger's part: every event goes on as the child would have it.
    for (;;) {
      DEBUG_EVENT event{};
      if (WaitForDebugEvent(&event, INFINITE) == FALSE) break;
      // The debugger owns the file handles that come with process and DLL events and has to close
      // them.
      if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) CloseHandle(event.u.CreateProcessInfo.hFile);
      if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) CloseHandle(event.u.LoadDll.hFile);
      // The system raises a breakpoint as a debugged process starts, which is taken as handled.
      // Other exceptions go back to the child's own handlers.
      const DWORD status = event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                                   event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT
                               ? DBG_EXCEPTION_NOT_HANDLED
                               : DBG_CONTINUE;
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
      // Leaving comes after ContinueDebugEvent, because the child finishes exiting only once its
      // exit event is continued; the wait below depends on that.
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
