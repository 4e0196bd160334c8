#include "qel/platform/thread_description.h"

#include <windows.h>

#include <memory>

// The system keeps each thread's description, whole, for its debuggers and
// tools. The two functions exist from Windows 10 1607 on and are looked up
// at run time, so that the library still loads where they do not exist;
// there the description is simply not kept.

namespace qel::Platform {

namespace {

using SetDescription = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);
using GetDescription = HRESULT(WINAPI*)(HANDLE thread, PWSTR* description);

// Looked up once each, on first use, in the already loaded Kernel32.dll
// (never loaded for this).
template <class Function>
Function LookUp(const char* name) noexcept {
  HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
  if (kernel == nullptr) return nullptr;
  // GetProcAddress hands every export out as one function type.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

SetDescription DescriptionWriter() noexcept {
  static const SetDescription writer = LookUp<SetDescription>("SetThreadDescription");
  return writer;
}

GetDescription DescriptionReader() noexcept {
  static const GetDescription reader = LookUp<GetDescription>("GetThreadDescription");
  return reader;
}

}  // namespace

void SetCurrentThreadDescription(std::wstring_view description, std::string_view) {
  const SetDescription writer = DescriptionWriter();
  if (writer == nullptr) return;
  const WString text(description);  // NUL-terminated
  (void)writer(GetCurrentThread(), text.c_str());
}

bool GetCurrentThreadDescription(WString& description) {
  const GetDescription reader = DescriptionReader();
  if (reader == nullptr) return false;
  PWSTR text = nullptr;
  if (FAILED(reader(GetCurrentThread(), &text)) || text == nullptr) return false;
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
  // A thread nobody named has an empty description: it has none.
  if (*text == L'\0') return false;
  description.assign(text);
  return true;
}

}  // namespace qel::Platform
