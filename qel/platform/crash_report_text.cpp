#include "qel/platform/crash_report_text_internal.h"

#include "qel/base/demangler_internal.h"

namespace qel::Platform {

void AddUncaughtExceptionCause(detail::FixedText& text, const char* type, const char* what,
                               std::span<char> demangled) noexcept {
  if (type == nullptr) {
    text.Add("Cause: std::terminate called without an active exception\n");
    return;
  }
  text.Add("Cause: uncaught exception of type ");
  const std::size_t length = detail::DemangleType(type, demangled);
  text.Add(length != 0 ? std::string_view(demangled.data(), length) : std::string_view(type));
  if (what != nullptr) text.Add(": ").Add(what);
  text.Add('\n');
}

}  // namespace qel::Platform
