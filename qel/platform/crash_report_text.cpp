#include "qel/platform/crash_report_text_internal.h"

#include "qel/base/demangler_internal.h"

namespace qel::Platform {

void AddFrameLine(detail::FixedText& text, std::size_t index, std::uintptr_t pc, const CodeLocation& location,
                  std::span<char> scratch) noexcept {
  text.Add("  #").AddDecimal(index).Add(" pc ").AddHex(pc, 16);
  if (location.module[0] != '\0') text.Add(" module ").Add(location.module).Add(" +").AddHex(location.moduleOffset);
  if (location.function != nullptr) {
    const std::size_t length = detail::Demangle(location.function, scratch);
    text.Add(" function ")
        .Add(length != 0 ? std::string_view(scratch.data(), length) : std::string_view(location.function))
        .Add('+')
        .AddHex(location.functionOffset);
  }
  text.Add('\n');
}

void AddUncaughtExceptionCause(detail::FixedText& text, const char* type, const char* what,
                               std::span<char> scratch) noexcept {
  if (type == nullptr) {
    text.Add("Cause: std::terminate called without an active exception\n");
    return;
  }
  text.Add("Cause: uncaught exception of type ");
  const std::size_t length = detail::DemangleType(type, scratch);
  text.Add(length != 0 ? std::string_view(scratch.data(), length) : std::string_view(type));
  if (what != nullptr) text.Add(": ").Add(what);
  text.Add('\n');
}

}  // namespace qel::Platform
