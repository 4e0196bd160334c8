// The parts of a crash report's text that are the same on every system: the
// report's first and last lines, a frame of the stack, the cause of an
// exception that reached std::terminate, and the fixed storage the texts
// prepared beforehand live in. Each system's crash handler writes the rest
// (the fault's cause, the thread, the stack's walk) from its fault path, so
// nothing here allocates or locks.
//
//   FixedText text(buffer, &ToReport, &file);
//   text.Add(kCrashReportStart);
//   ...
//   AddFrameLine(text, 0, pc, symbolizer.Locate(pc, pc), demangled);
//   text.Add(kCrashReportEnd);
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "qel/base/fixed_text_internal.h"

namespace qel::Platform {

inline constexpr std::string_view kCrashReportStart = "==== QelBase crash report ====\n";
inline constexpr std::string_view kCrashReportEnd = "==== end of crash report ====\n";

/// Where an address of code lies, as a symbolizer finds it.
struct CodeLocation {
  /// The module's path (UTF-8); empty when no loaded module holds the
  /// address.
  const char* module = "";
  /// The address relative to the module's load address, as debuggers take
  /// it with the module's file (on Linux the virtual address in the ELF
  /// file, on Windows the relative virtual address).
  std::uintptr_t moduleOffset = 0;
  /// The function's symbol (mangled, as the module keeps it); null when no
  /// symbol covers the address.
  const char* function = nullptr;
  std::uintptr_t functionOffset = 0;
};

/// A text of at most `Capacity` bytes, kept in the object itself, so that a
/// crash handler can hold it in static storage.
template <std::size_t Capacity>
struct StoredText {
  std::array<char, Capacity> bytes{};
  std::size_t length = 0;

  /// Copies `text`, cut to the capacity.
  void Assign(std::string_view text) noexcept {
    length = std::min(text.size(), bytes.size());
    std::memcpy(bytes.data(), text.data(), length);
  }
  [[nodiscard]] std::string_view View() const noexcept { return {bytes.data(), length}; }
};

/// Adds the line of the stack's frame number `index`, whose instruction
/// pointer is `pc`: "  #3 pc 0x... module PATH +0x... function NAME+0x...",
/// the module and function parts where `location` has them, the name
/// demangled (in `scratch`) where the demangler can.
void AddFrameLine(detail::FixedText& text, std::size_t index, std::uintptr_t pc, const CodeLocation& location,
                  std::span<char> scratch) noexcept;

/// Adds the cause line of an exception that reached std::terminate: `type`
/// as std::type_info::name gives it (null when there is no exception), and
/// its what() (null when it has none); the type demangled in `scratch`.
void AddUncaughtExceptionCause(detail::FixedText& text, const char* type, const char* what,
                               std::span<char> scratch) noexcept;

}  // namespace qel::Platform
