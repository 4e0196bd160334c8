/*
 * Turns a code address into a module, a function name and offsets, using fixed buffers in place of
 * allocation. Locate asks the loader's tables which module holds the address, ModuleFor opens that
 * module's file or reuses an open one, and FindSymbol scans its symbol table in blocks. The symbol
 * block and the name buffer are shared by all modules, so the next lookup overwrites the name
 * returned before. SetExecutablePath has to run first for the main program to be reported with a
 * path.
 */
#include "qel/platform/linux/elf_symbolizer_internal.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>

namespace qel::Platform::Linux {

namespace {

// `capacity` must be at least 1, or the subtraction wraps. With 4 bytes, "abcdef" becomes "abc"
// and its terminator.
void CopyText(const char* text, char* buffer, std::size_t capacity) {
  const std::size_t length = std::min(std::strlen(text), capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

bool IsFunction(const Elf64_Sym& symbol) {
  const unsigned int type = ELF64_ST_TYPE(symbol.st_info);
  return (type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF;
}

// The section that holds the module's symbols: the full table if the file
// kept it, else the exported ones. False when the file has neither.
bool FindSymbolTable(const ElfFile& file, Elf64_Shdr& symbols, Elf64_Shdr& strings) {
  Elf64_Ehdr header{};
  if (!file.ReadAt(0, &header, sizeof header) || !IsOwnElf(header)) return false;
  if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) return false;
  bool found = false;
  for (std::uint64_t index = 0; index < header.e_shnum; ++index) {
    Elf64_Shdr section{};
    if (!file.ReadAt(header.e_shoff + index * sizeof section, &section, sizeof section)) return false;
    // The full table wins in either order: it replaces an exported table found earlier, and an
    // exported table found later is passed over.
    if (section.sh_type == SHT_SYMTAB || (section.sh_type == SHT_DYNSYM && !found)) {
      symbols = section;
      found = true;
    }
  }
  // sh_link is the section index of the symbols' string table. The entry size must match because
  // the table is later read as an array of Elf64_Sym.
  if (!found || symbols.sh_link >= header.e_shnum || symbols.sh_entsize != sizeof(Elf64_Sym)) return false;
  return file.ReadAt(header.e_shoff + symbols.sh_link * sizeof strings, &strings, sizeof strings);
}

}  // namespace

void ElfSymbolizer::SetExecutablePath(const char* path) noexcept {
  CopyText(path, m_executable.data(), m_executable.size());
}

ElfSymbolizer::Module& ElfSymbolizer::ModuleFor(const void* identity, const char* path) noexcept {
  // Unused slots have a null identity, which cannot match here since Locate returns early when
  // there is no loader entry.
  for (Module& module : m_modules)
    if (module.identity == identity) return module;
  Module& module = m_modules[m_nextModule];
  // Slots are reused in turn: with eight of them, the ninth module takes the place of the first.
  m_nextModule = (m_nextModule + 1) % m_modules.size();
  module.identity = identity;
  // Cleared before the file is opened, so that a file without a usable table leaves no symbols of
  // the slot's former module. The identity is kept all the same, and the failed file is not tried
  // again while it holds the slot.
  module.symbolCount = 0;
  module.file.Open(path);
  Elf64_Shdr symbols{};
  Elf64_Shdr strings{};
  if (module.file.IsOpen() && FindSymbolTable(module.file, symbols, strings)) {
    module.symbolsOffset = symbols.sh_offset;
    module.symbolCount = symbols.sh_size / sizeof(Elf64_Sym);
    module.stringsOffset = strings.sh_offset;
    module.stringsSize = strings.sh_size;
  }
  return module;
}

bool ElfSymbolizer::FindSymbol(Module& module, std::uint64_t virtualAddress, CodeLocation& location) noexcept {
  bool found = false;
  Elf64_Sym best{};
  // A table of 600 symbols is read in blocks of 256, 256 and 88.
  for (std::uint64_t first = 0; first < module.symbolCount; first += m_symbols.size()) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(m_symbols.size(), module.symbolCount - first));
    if (!module.file.ReadAt(module.symbolsOffset + first * sizeof(Elf64_Sym), m_symbols.data(), count * sizeof(Elf64_Sym)))
      return false;
    for (std::size_t index = 0; index < count; ++index) {
      const Elf64_Sym& symbol = m_symbols[index];
      if (!IsFunction(symbol) || virtualAddress < symbol.st_value) continue;
      // A symbol without a size covers just its own address. One at 0x1000 with size 0x20 covers
      // 0x101F but not 0x1020.
      if (virtualAddress - symbol.st_value >= std::max<std::uint64_t>(symbol.st_size, 1)) continue;
      // Of aliases, a global name is the one the code was written with.
      if (!found || (best.st_value == symbol.st_value && ELF64_ST_BIND(best.st_info) == STB_LOCAL &&
                     ELF64_ST_BIND(symbol.st_info) != STB_LOCAL)) {
        best = symbol;
        found = true;
      }
    }
  }
  if (!found || best.st_name >= module.stringsSize) return false;
  // The length of the name is not known yet, so the read may take in the names after it; the
  // name's own zero byte ends the text. The terminator added below serves a name that is cut at
  // 2047 characters.
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(m_name.size() - 1, module.stringsSize - best.st_name));
  if (!module.file.ReadAt(module.stringsOffset + best.st_name, m_name.data(), length)) return false;
  m_name[length] = '\0';
  location.function = m_name.data();
  location.functionOffset = virtualAddress - best.st_value;
  return true;
}

CodeLocation ElfSymbolizer::Locate(std::uintptr_t address, std::uintptr_t lookup) noexcept {
  CodeLocation location;
  dl_find_object found{};
  if (_dl_find_object(reinterpret_cast<void*>(lookup), &found) != 0 || found.dlfo_link_map == nullptr) return location;
  const link_map& entry = *found.dlfo_link_map;
  const bool mainProgram = entry.l_name == nullptr || entry.l_name[0] == '\0';
  location.module = mainProgram ? m_executable.data() : entry.l_name;
  location.moduleOffset = address - entry.l_addr;
  // The running executable's file, even when its path names another now.
  Module& module = ModuleFor(found.dlfo_link_map, mainProgram ? "/proc/self/exe" : entry.l_name);
  // FindSymbol measures from `lookup`, so the distance to `address` is added back: for a function
  // at 0x1000, a return address of 0x1025 looked up at 0x1024 gives 0x24 + 1 = 0x25.
  if (FindSymbol(module, lookup - entry.l_addr, location)) location.functionOffset += address - lookup;
  return location;
}

void ElfSymbolizer::CloseFiles() noexcept {
  for (Module& module : m_modules) {
    // The identity goes with the file; otherwise a later lookup would match the slot and read from
    // a closed descriptor.
    module.file.Close();
    module.identity = nullptr;
  }
}

}  // namespace qel::Platform::Linux
