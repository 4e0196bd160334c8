#include "qel/platform/win32/pe_symbolizer_internal.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "qel/base/fixed_text_internal.h"

namespace qel::Platform::Win32 {

namespace {

// The COFF symbol's fields (IMAGE_SYMBOL, 18 bytes without padding).
constexpr std::size_t kNameField = 0;
constexpr std::size_t kValueField = 8;
constexpr std::size_t kSectionField = 12;
constexpr std::size_t kTypeField = 14;
constexpr std::size_t kStorageClassField = 16;
constexpr std::size_t kAuxiliaryCountField = 17;
constexpr std::size_t kShortNameLength = 8;

// UNWIND_INFO: flags in the upper five bits of its first byte, the count of
// unwind codes in its third; a chained entry follows the codes, whose array
// has an even length.
constexpr unsigned int kChainedUnwindInfo = 0x4;

template <class Field>
Field Read(const unsigned char* bytes, std::size_t offset) {
  Field field{};
  std::memcpy(&field, bytes + offset, sizeof field);
  return field;
}

// The headers of the image mapped at `module`; null when they are not those
// of a 64-bit PE image.
const IMAGE_NT_HEADERS64* Headers(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 64 * 1024) return nullptr;
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  if (headers->Signature != IMAGE_NT_SIGNATURE || headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return nullptr;
  return headers;
}

// The relative address where the function holding `address` starts, from
// the module's unwind table (its first part, where the compiler split it);
// empty for a function without an entry there (a leaf function).
std::optional<std::uint32_t> FunctionStart(std::uintptr_t address) {
  DWORD64 imageBase = 0;
  const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(address, &imageBase, nullptr);
  for (int depth = 0; function != nullptr && depth < 32; ++depth) {
    const auto* unwind = reinterpret_cast<const unsigned char*>(imageBase + function->UnwindData);
    if (((unwind[0] >> 3) & kChainedUnwindInfo) == 0) return function->BeginAddress;
    const std::size_t codes = (unwind[2] + 1u) & ~1u;
    function = reinterpret_cast<const RUNTIME_FUNCTION*>(unwind + 4 + 2 * codes);
  }
  return std::nullopt;
}

// Whether a symbol found at `symbolRva` may name the code at `lookupRva`.
bool Covers(std::uint32_t symbolRva, std::uint32_t lookupRva, std::optional<std::uint32_t> functionStart) {
  return symbolRva <= lookupRva && (!functionStart || symbolRva >= *functionStart);
}

void KeepInBuffer(void* /*context*/, const char* /*data*/, std::size_t /*size*/) noexcept {}

}  // namespace

std::size_t PeSymbolizer::ReadSomeAt(const Module& module, std::uint64_t offset, void* buffer, std::size_t size) noexcept {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  if (ReadFile(module.file, buffer, wanted, &read, &position) == 0) return 0;
  return read;
}

bool PeSymbolizer::ReadAt(const Module& module, std::uint64_t offset, void* buffer, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const std::size_t read = ReadSomeAt(module, offset, bytes, size);
    if (read == 0) return false;
    bytes += read;
    offset += read;
    size -= read;
  }
  return true;
}

PeSymbolizer::Module& PeSymbolizer::ModuleFor(HMODULE handle) noexcept {
  for (Module& module : m_modules)
    if (module.handle == handle) return module;
  Module& module = m_modules[m_nextModule];
  m_nextModule = (m_nextModule + 1) % m_modules.size();
  if (module.file != INVALID_HANDLE_VALUE) CloseHandle(module.file);
  module.handle = handle;
  module.file = INVALID_HANDLE_VALUE;
  module.symbolCount = 0;
  module.path[0] = '\0';

  const DWORD length = GetModuleFileNameW(handle, m_widePath.data(), static_cast<DWORD>(m_widePath.size()));
  if (length == 0 || length >= m_widePath.size()) return module;
  detail::FixedText path(std::span<char>(module.path.data(), module.path.size() - 1), &KeepInBuffer, nullptr);
  path.AddUtf16(std::wstring_view(m_widePath.data(), length));
  module.path[path.Pending().size()] = '\0';

  const IMAGE_NT_HEADERS64* headers = Headers(handle);
  if (headers == nullptr || headers->FileHeader.PointerToSymbolTable == 0) return module;
  module.file = CreateFileW(m_widePath.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (module.file == INVALID_HANDLE_VALUE) return module;
  module.symbolsOffset = headers->FileHeader.PointerToSymbolTable;
  module.symbolCount = headers->FileHeader.NumberOfSymbols;
  return module;
}

bool PeSymbolizer::FindCoffSymbol(Module& module, std::uint32_t lookupRva, std::optional<std::uint32_t> functionStart,
                                  std::uint32_t& symbolRva) noexcept {
  const IMAGE_NT_HEADERS64* headers = Headers(module.handle);
  // The section headers follow the optional header, as IMAGE_FIRST_SECTION finds them.
  const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      reinterpret_cast<const unsigned char*>(&headers->OptionalHeader) + headers->FileHeader.SizeOfOptionalHeader);
  const unsigned int sectionCount = headers->FileHeader.NumberOfSections;
  bool found = false;
  bool bestExternal = false;
  std::array<unsigned char, kShortNameLength> bestName{};
  std::uint32_t auxiliaryLeft = 0;
  for (std::uint32_t first = 0; first < module.symbolCount; first += kSymbolsPerRead) {
    const std::uint32_t count = std::min<std::uint32_t>(kSymbolsPerRead, module.symbolCount - first);
    if (!ReadAt(module, module.symbolsOffset + std::uint64_t{first} * kSymbolSize, m_symbols.data(), count * kSymbolSize))
      return false;
    for (std::uint32_t index = 0; index < count; ++index) {
      const unsigned char* symbol = m_symbols.data() + index * kSymbolSize;
      // Auxiliary records follow their symbol and are no symbols.
      if (auxiliaryLeft > 0) {
        --auxiliaryLeft;
        continue;
      }
      auxiliaryLeft = symbol[kAuxiliaryCountField];
      const auto section = Read<std::int16_t>(symbol, kSectionField);
      const auto type = Read<std::uint16_t>(symbol, kTypeField);
      const unsigned int storage = symbol[kStorageClassField];
      const bool function = (type >> 4) == IMAGE_SYM_DTYPE_FUNCTION &&
                            (storage == IMAGE_SYM_CLASS_EXTERNAL || storage == IMAGE_SYM_CLASS_STATIC);
      if (!function || section <= 0 || static_cast<unsigned int>(section) > sectionCount) continue;
      const std::uint32_t rva = sections[section - 1].VirtualAddress + Read<std::uint32_t>(symbol, kValueField);
      if (!Covers(rva, lookupRva, functionStart) || (found && rva < symbolRva)) continue;
      // Of aliases, a global name is the one the code was written with.
      const bool external = storage == IMAGE_SYM_CLASS_EXTERNAL;
      if (found && rva == symbolRva && (bestExternal || !external)) continue;
      bestExternal = external;
      symbolRva = rva;
      std::memcpy(bestName.data(), symbol + kNameField, kShortNameLength);
      found = true;
    }
  }
  if (!found) return false;
  // A name of up to eight bytes lies in the symbol itself; a longer one in
  // the string table after the symbols, at the offset the symbol's last four
  // name bytes give.
  if (Read<std::uint32_t>(bestName.data(), 0) != 0) {
    const std::size_t length = std::find(bestName.begin(), bestName.end(), '\0') - bestName.begin();
    std::memcpy(m_name.data(), bestName.data(), length);
    m_name[length] = '\0';
    return true;
  }
  const std::uint64_t strings = module.symbolsOffset + std::uint64_t{module.symbolCount} * kSymbolSize;
  const std::size_t length =
      ReadSomeAt(module, strings + Read<std::uint32_t>(bestName.data(), 4), m_name.data(), m_name.size() - 1);
  m_name[length] = '\0';
  return length != 0;
}

const char* PeSymbolizer::FindExport(const Module& module, std::uint32_t lookupRva,
                                     std::optional<std::uint32_t> functionStart, std::uint32_t& symbolRva) noexcept {
  // Without its start, an exported function cannot be told from the code
  // after it that exports nothing.
  if (!functionStart) return nullptr;
  const auto* base = reinterpret_cast<const unsigned char*>(module.handle);
  const IMAGE_DATA_DIRECTORY& directory =
      Headers(module.handle)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0 || directory.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return nullptr;
  const auto& exports = *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports.AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports.AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports.AddressOfNameOrdinals);
  const char* name = nullptr;
  for (DWORD index = 0; index < exports.NumberOfNames; ++index) {
    if (ordinals[index] >= exports.NumberOfFunctions) continue;
    const std::uint32_t rva = functions[ordinals[index]];
    // An export whose address lies in the directory forwards to another
    // module's.
    if (rva >= directory.VirtualAddress && rva < directory.VirtualAddress + directory.Size) continue;
    if (!Covers(rva, lookupRva, functionStart) || (name != nullptr && rva <= symbolRva)) continue;
    symbolRva = rva;
    name = reinterpret_cast<const char*>(base + names[index]);
  }
  return name;
}

CodeLocation PeSymbolizer::Locate(std::uintptr_t address, std::uintptr_t lookup) noexcept {
  CodeLocation location;
  HMODULE handle = nullptr;
  constexpr DWORD kFlags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  // (Asked for address 0, the system names the executable, as for a null
  // name: an address outside the image it names lies in no module.)
  if (GetModuleHandleExW(kFlags, reinterpret_cast<LPCWSTR>(lookup), &handle) == 0) return location;
  const IMAGE_NT_HEADERS64* headers = Headers(handle);
  const auto base = reinterpret_cast<std::uintptr_t>(handle);
  if (headers == nullptr || lookup < base || lookup - base >= headers->OptionalHeader.SizeOfImage) return location;
  Module& module = ModuleFor(handle);
  location.module = module.path.data();
  location.moduleOffset = address - base;
  const auto lookupRva = static_cast<std::uint32_t>(lookup - base);
  const std::optional<std::uint32_t> start = FunctionStart(lookup);
  std::uint32_t symbolRva = 0;
  if (module.symbolCount != 0) {
    if (FindCoffSymbol(module, lookupRva, start, symbolRva)) location.function = m_name.data();
  } else {
    location.function = FindExport(module, lookupRva, start, symbolRva);
  }
  if (location.function != nullptr) location.functionOffset = address - (base + symbolRva);
  return location;
}

void PeSymbolizer::CloseFiles() noexcept {
  for (Module& module : m_modules) {
    if (module.file != INVALID_HANDLE_VALUE) CloseHandle(module.file);
    module.file = INVALID_HANDLE_VALUE;
    module.handle = nullptr;
  }
}

}  // namespace qel::Platform::Win32
