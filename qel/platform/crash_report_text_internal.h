// The parts of a crash report that every system's crash handler composes
// alike, without allocating: texts kept from before the crash, and the
// cause of an uncaught exception.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "qel/base/fixed_text_internal.h"

namespace qel::Platform {

/// A text copied into storage of its own when reports are turned on; a
/// longer text is cut.
template <std::size_t Capacity>
struct StoredText {
  std::array<char, Capacity> bytes{};
  std::size_t length = 0;

  void Assign(std::string_view text) {
    length = std::min(text.size(), bytes.size());
    std::memcpy(bytes.data(), text.data(), length);
  }
  [[nodiscard]] std::string_view View() const { return {bytes.data(), length}; }
};

/// Adds the "Cause:" line of an exception that reached std::terminate:
/// `type` as std::type_info::name gives it (null: no exception), `what` its
/// what() (null: none). `demangled` is room for the type's readable name.
void AddUncaughtExceptionCause(detail::FixedText& text, const char* type, const char* what,
                               std::span<char> demangled) noexcept;

}  // namespace qel::Platform
