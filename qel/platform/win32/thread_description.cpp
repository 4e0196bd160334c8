#include "qel/platform/thread_description.h"

#include <windows.h>

#include <memory>

#include "qel/base/library_objects_internal.h"
#include "qel/platform/win32/thread_blocks_internal.h"

// The system keeps each thread's description, whole, for its debuggers and
// tools. The two functions exist from Windows 10 1607 on and are looked up
// at run time, so that the library still loads where they do not exist;
// there the system does not keep it.
//
// Reading the system's copy allocates it anew, which a crash report cannot
// afford, so the library keeps its own copy of what it set, in fiber-local
// storage: a slot read without allocating, whose callback frees the copy
// when the thread ends (and for every thread when the library unloads:
// threads still alive then keep no copy).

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

// Each thread's copy, freed when the thread ends. It lives with the
// scheduler state, so that it outlasts the global task group, whose workers
// name themselves until it is gone; at unload every copy goes.
QEL_LIBRARY_OBJECT(TaskScheduler) Win32::ThreadBlocks<WString> g_descriptions;

}  // namespace

void SetCurrentThreadDescription(std::wstring_view description, std::string_view) {
  // Workers are named again on every entry into their arena: an unchanged
  // description is not copied again. The system's is always set, since
  // other code may have renamed the thread meanwhile. Once the library is
  // being unloaded there is no copy any more, and the system's description
  // is set from one of the moment.
  WString* copy = g_descriptions.GetOrMake();
  WString unloading;
  if (copy == nullptr) copy = &unloading;
  if (*copy != description) copy->assign(description);
  if (const SetDescription writer = DescriptionWriter()) (void)writer(GetCurrentThread(), copy->c_str());
}

std::wstring_view PeekCurrentThreadDescription() noexcept {
  const WString* copy = g_descriptions.Get();
  return copy != nullptr ? std::wstring_view(*copy) : std::wstring_view();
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
