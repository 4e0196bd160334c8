#include "qel/platform/thread_description.h"

#include <windows.h>

#include <atomic>
#include <memory>

#include "qel/process/library_objects_internal.h"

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

void WINAPI FreeCopy(void* copy) { delete static_cast<WString*>(copy); }

class CopySlot {
 public:
  CopySlot() noexcept : m_index(FlsAlloc(&FreeCopy)) {}
  // Threads that still name themselves afterwards find no slot.
  ~CopySlot() {
    const DWORD index = m_index.exchange(FLS_OUT_OF_INDEXES);
    if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
  }
  CopySlot(const CopySlot&) = delete;
  CopySlot& operator=(const CopySlot&) = delete;

  // The calling thread's copy; null when it has none.
  [[nodiscard]] WString* Get() const noexcept {
    const DWORD index = m_index.load();
    if (index == FLS_OUT_OF_INDEXES) return nullptr;
    // The thread's own last error must survive a look at its description.
    const DWORD lastError = GetLastError();
    auto* copy = static_cast<WString*>(FlsGetValue(index));
    SetLastError(lastError);
    return copy;
  }

  // Gives the calling thread its copy, if the slot works.
  [[nodiscard]] WString* Create() {
    const DWORD index = m_index.load();
    if (index == FLS_OUT_OF_INDEXES) return nullptr;
    auto copy = std::make_unique<WString>();
    if (FlsSetValue(index, copy.get()) == 0) return nullptr;
    return copy.release();
  }

 private:
  std::atomic<DWORD> m_index;
};

// With the scheduler state, so that it outlasts the global task group,
// whose workers name themselves until it is gone.
QEL_LIBRARY_OBJECT(TaskScheduler) CopySlot g_copies;

}  // namespace

void SetCurrentThreadDescription(std::wstring_view description, std::string_view) {
  WString* copy = g_copies.Get();
  if (copy == nullptr) copy = g_copies.Create();
  // Workers are named again on every entry into their arena: an unchanged
  // description is not copied again. The system's is always set, since
  // other code may have renamed the thread meanwhile.
  if (copy != nullptr && *copy != description) copy->assign(description);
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

std::wstring_view PeekCurrentThreadDescription() noexcept {
  const WString* copy = g_copies.Get();
  return copy == nullptr ? std::wstring_view() : std::wstring_view(*copy);
}

}  // namespace qel::Platform
