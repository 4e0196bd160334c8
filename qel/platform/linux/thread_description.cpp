#include "qel/platform/thread_description.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "qel/process/library_objects_internal.h"

namespace qel::Platform {

namespace {

// Linux keeps 16 bytes per thread name, the terminating NUL included.
constexpr std::size_t kSystemNameBytes = 15;

// Each thread's description lives in a block owned through a thread-specific
// key whose destructor frees it when the thread ends. A C++ thread_local
// with a destructor would keep the library mapped after dlclose for as long
// as any named thread lives; a key does not.
//
// The key lives with the scheduler state, so that it outlasts the global
// task group, whose workers name themselves until it is gone. Deleting it
// at unload frees the unloading thread's block; threads still alive then
// keep theirs, and their end no longer calls into the unloaded library.
class DescriptionKey {
 public:
  DescriptionKey() noexcept { m_valid = pthread_key_create(&m_key, &FreeDescription) == 0; }
  ~DescriptionKey() {
    if (!m_valid.exchange(false)) return;
    FreeDescription(pthread_getspecific(m_key));
    pthread_key_delete(m_key);
  }
  DescriptionKey(const DescriptionKey&) = delete;
  DescriptionKey& operator=(const DescriptionKey&) = delete;

  [[nodiscard]] WString* Get() const noexcept {
    return m_valid ? static_cast<WString*>(pthread_getspecific(m_key)) : nullptr;
  }

  // Gives the calling thread its description block, if the key still works.
  [[nodiscard]] WString* Create() {
    if (!m_valid) return nullptr;
    auto* description = new WString;
    if (pthread_setspecific(m_key, description) != 0) {
      delete description;
      return nullptr;
    }
    return description;
  }

 private:
  static void FreeDescription(void* description) noexcept { delete static_cast<WString*>(description); }

  pthread_key_t m_key{};
  std::atomic<bool> m_valid{false};
};

QEL_LIBRARY_OBJECT(TaskScheduler) DescriptionKey g_descriptionKey;

void SetSystemName(std::string_view name) noexcept {
  std::size_t length = std::min(name.size(), kSystemNameBytes);
  // Back up over UTF-8 continuation bytes so that no character is cut.
  if (length < name.size()) {
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  char buffer[kSystemNameBytes + 1] = {};
  std::memcpy(buffer, name.data(), length);
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace

void SetCurrentThreadDescription(std::wstring_view description, std::string_view systemName) {
  WString* stored = g_descriptionKey.Get();
  if (stored == nullptr) stored = g_descriptionKey.Create();
  // Workers are named again on every entry into their arena: an unchanged
  // description is not copied again. The system name is always set, since
  // other code may have renamed the thread meanwhile.
  if (stored != nullptr && *stored != description) stored->assign(description);
  SetSystemName(systemName);
}

bool GetCurrentThreadDescription(WString& description) {
  const WString* stored = g_descriptionKey.Get();
  if (stored == nullptr) return false;
  description = *stored;
  return true;
}

std::wstring_view PeekCurrentThreadDescription() noexcept {
  const WString* stored = g_descriptionKey.Get();
  return stored == nullptr ? std::wstring_view() : std::wstring_view(*stored);
}

}  // namespace qel::Platform
