// Naming the code at an address of this process without allocating, for a
// crash report written from a signal handler.
//
// The module is found at the moment of the crash (glibc's _dl_find_object,
// which takes no lock), so modules loaded after crash reports were turned on
// (plugins) are named too; its symbol table is read from its file with plain
// system calls: the full table (.symtab) where the file keeps one, else the
// exported symbols (.dynsym), so that hidden and static functions of the
// library, of the executable and of plugins have names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qel/platform/crash_report_text_internal.h"
#include "qel/platform/linux/elf_file_internal.h"

namespace qel::Platform::Linux {

/// Not thread-safe, and it keeps state between calls: one crash report at a
/// time uses it. Holds its buffers itself, so that it can live in static
/// storage and never allocate.
class ElfSymbolizer {
 public:
  ElfSymbolizer() = default;
  ElfSymbolizer(const ElfSymbolizer&) = delete;
  ElfSymbolizer& operator=(const ElfSymbolizer&) = delete;

  /// The path reported for the main program, whose loader entry has no
  /// name (its symbols are read through /proc/self/exe). `path` is copied
  /// (cut to the buffer's size).
  void SetExecutablePath(const char* path) noexcept;

  /// Locates `address`, searching the module and symbol that hold `lookup`
  /// (`address` itself for a faulting instruction, one byte before it for a
  /// return address, which may lie past its call's function). The texts
  /// live in the symbolizer until the next call. Async-signal-safe.
  [[nodiscard]] CodeLocation Locate(std::uintptr_t address, std::uintptr_t lookup) noexcept;

  /// Closes the module files kept open between calls.
  void CloseFiles() noexcept;

 private:
  struct Module {
    const void* identity = nullptr;  // the loader's entry of the module
    ElfFile file;
    std::uint64_t symbolsOffset = 0;
    std::uint64_t symbolCount = 0;
    std::uint64_t stringsOffset = 0;
    std::uint64_t stringsSize = 0;
  };

  Module& ModuleFor(const void* identity, const char* path) noexcept;
  bool FindSymbol(Module& module, std::uint64_t virtualAddress, CodeLocation& location) noexcept;

  static constexpr std::size_t kOpenModules = 8;
  static constexpr std::size_t kSymbolsPerRead = 256;
  static constexpr std::size_t kPathCapacity = 4096;
  static constexpr std::size_t kNameCapacity = 2048;

  std::array<Module, kOpenModules> m_modules{};
  std::size_t m_nextModule = 0;
  std::array<char, kPathCapacity> m_executable{};
  std::array<char, kNameCapacity> m_name{};
  std::array<Elf64_Sym, kSymbolsPerRead> m_symbols{};
};

}  // namespace qel::Platform::Linux
