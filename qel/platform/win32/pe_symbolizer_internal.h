// Naming the code at an address of this process without allocating, for a
// crash report written from an unhandled-exception filter, whose heap may be
// broken.
//
// The module is found at the moment of the crash (GetModuleHandleExW from the
// address), so modules loaded after crash reports were turned on (plugins)
// are named too. The function's name comes from the module's COFF symbol
// table where its file keeps one (MinGW's linker does, unless the module is
// stripped): every function of the module has a name there, static and
// hidden ones too, read from the file with plain ReadFile calls. A module
// without it (the system's DLLs, stripped ones) names its exported functions
// through its export table, read in the mapped image. Either name is given
// only to an address inside the function it names: the module's unwind table
// (.pdata, through RtlLookupFunctionEntry) tells where the function holding
// the address starts, and a name that starts before it belongs to another.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qel/platform/crash_report_text_internal.h"

namespace qel::Platform::Win32 {

/// Not thread-safe, and it keeps state between calls: one crash report at a
/// time uses it. Holds its buffers itself, so that it can live in static
/// storage and never allocate.
class PeSymbolizer {
 public:
  PeSymbolizer() = default;
  PeSymbolizer(const PeSymbolizer&) = delete;
  PeSymbolizer& operator=(const PeSymbolizer&) = delete;

  /// Locates `address`, searching the module and function that hold `lookup`
  /// (`address` itself for a faulting instruction, one byte before it for a
  /// return address, which may lie past its call's function). The texts
  /// live in the symbolizer until the next call. The module's headers are
  /// read in its mapped image: run it where a fault is caught.
  [[nodiscard]] CodeLocation Locate(std::uintptr_t address, std::uintptr_t lookup) noexcept;

  /// Closes the module files kept open between calls.
  void CloseFiles() noexcept;

 private:
  static constexpr std::size_t kOpenModules = 8;
  static constexpr std::size_t kWidePathCapacity = 4096;
  static constexpr std::size_t kPathCapacity = 3 * kWidePathCapacity + 1;  // UTF-8
  static constexpr std::size_t kNameCapacity = 2048;
  static constexpr std::size_t kSymbolSize = 18;  // IMAGE_SIZEOF_SYMBOL
  static constexpr std::size_t kSymbolsPerRead = 256;

  struct Module {
    HMODULE handle = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::array<char, kPathCapacity> path{};
    // The COFF symbol table in the file, and the string table after it;
    // no symbols when the file has none.
    std::uint64_t symbolsOffset = 0;
    std::uint32_t symbolCount = 0;
  };

  Module& ModuleFor(HMODULE handle) noexcept;
  // The name of the function at `lookupRva` (the last symbol at or before
  // it, not before `functionStart` when that is known), kept in m_name, and
  // the function's address in `symbolRva`. False when there is none.
  bool FindCoffSymbol(Module& module, std::uint32_t lookupRva, std::optional<std::uint32_t> functionStart,
                      std::uint32_t& symbolRva) noexcept;
  // The same from the export table, in the mapped image; null when none.
  const char* FindExport(const Module& module, std::uint32_t lookupRva, std::optional<std::uint32_t> functionStart,
                         std::uint32_t& symbolRva) noexcept;
  // Reads what one ReadFile gives at `offset` of the module's file.
  std::size_t ReadSomeAt(const Module& module, std::uint64_t offset, void* buffer, std::size_t size) noexcept;
  bool ReadAt(const Module& module, std::uint64_t offset, void* buffer, std::size_t size) noexcept;

  std::array<Module, kOpenModules> m_modules{};
  std::size_t m_nextModule = 0;
  std::array<wchar_t, kWidePathCapacity> m_widePath{};
  std::array<char, kNameCapacity> m_name{};
  std::array<unsigned char, kSymbolsPerRead * kSymbolSize> m_symbols{};
};

}  // namespace qel::Platform::Win32
