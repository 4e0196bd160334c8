/*
 * Turns a type's mangled name into readable form with the C++ ABI's demangler and keeps each
 * result in one map for the whole process, guarded by a mutex, so that later requests for the type
 * get the same string.
 */
#include "qel/platform/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace qel::Platform {

namespace {

struct NameCache {
  std::mutex mutex;
  std::map<std::type_index, std::string> names;
};

// Never destroyed: exceptions may ask for their names during static
// destruction, after any ordinary static would be gone.
NameCache& Cache() {
  static NameCache* cache = new NameCache;
  return *cache;
}

}  // namespace

const char* ReadableTypeName(const std::type_info& type) noexcept {
  try {
    NameCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    const std::type_index key(type);
    if (auto found = cache.names.find(key); found != cache.names.end()) return found->second.c_str();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Map entries stay put when others are added and none is erased, so the pointer outlives the
    // lock.
    return cache.names.emplace(key, std::move(name)).first->second.c_str();
  } catch (...) {
    return type.name();
  }
}

}  // namespace qel::Platform
