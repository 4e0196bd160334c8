#include "qel/platform/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qel::Platform {

namespace {

// Keyed by the mangled name's text, not by the type_info: a module that
// defined an exception class may be unloaded, and its type_info with it.
struct NameCache {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> names;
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
    const std::string_view key = type.name();
    if (auto found = cache.names.find(key); found != cache.names.end()) return found->second.c_str();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    return cache.names.emplace(std::string(key), std::move(name)).first->second.c_str();
  } catch (...) {
    return type.name();
  }
}

}  // namespace qel::Platform
