/*
 * Answers from Win32 calls, with text crossing between the system's UTF-16 and the tests' UTF-8 in
 * both directions. Strings the system allocates are copied into a std::string first and then
 * released with LocalFree.
 */
#include <windows.h>
#include <shellapi.h>

#include <bit>
#include <cstdlib>
#include <string>

#include "tests/support/system_facts.h"

// Kernel32 exports them from Windows 10 1607 on; MinGW-w64's headers do
// not declare them.
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

namespace qel::testing {

std::uint64_t SystemProcessId() { return GetCurrentProcessId(); }

std::uint64_t SystemThreadId() { return GetCurrentThreadId(); }

namespace {

std::string Utf8(const wchar_t* text) {
  // A length of -1 means zero-terminated text, and the size returned counts the terminator: U+00E9
  // gives 3, two bytes and the zero.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // A failed conversion reports size 0; one byte is kept all the same, so that the resize below
  // ends at an empty string and does not wrap around.
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

}  // namespace

std::string SystemProgramArgument() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::string first = arguments != nullptr && count > 0 ? Utf8(arguments[0]) : std::string();
  // The array and its strings are one block, freed by one call; LocalFree accepts null, so the
  // failure path needs no branch.
  LocalFree(arguments);
  return first;
}

std::wstring SystemCommandLine() { return GetCommandLineW(); }

unsigned SystemProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == FALSE) return 0;
  // Each set bit is one processor: a mask of 0b1011 gives 3.
  return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
}

std::string SystemThreadName() {
  PWSTR description = nullptr;
  if (FAILED(GetThreadDescription(GetCurrentThread(), &description))) return "(unreadable)";
  const std::string name = Utf8(description);
  LocalFree(description);
  return name;
}

void SetSystemThreadName(const char* name) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  // The size includes the terminator, so the string ends in an extra zero, which c_str() hides
  // from the call below.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), size);
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}

// The runtime library keeps its own copy of the environment, which getenv
// reads; an empty value removes the variable there.
void SetEnvironmentEntry(const char* name, const char* value) { _putenv_s(name, value); }

void RemoveEnvironmentEntry(const char* name) { _putenv_s(name, ""); }

}  // namespace qel::testing
