/*
 * Reads ELF modules from disk to list the libraries they need and to tell whether their loadable
 * data is complete. Both paths start from the program headers, which are empty for a file that is
 * no module of this machine. For the names, the dynamic section yields offsets into a string
 * table, whose virtual address is then turned into a file offset. Sizes taken from the file are
 * checked against limits before memory is reserved for them.
 */
#include <sys/stat.h>

#include <optional>
#include <span>

#include "qel/platform/linux/elf_dependencies_internal.h"
#include "qel/platform/linux/elf_file_internal.h"

namespace qel::Platform::Linux {

namespace {

// Limits that no real module comes near; they keep a malformed file from
// asking for absurd reads.
constexpr std::size_t kMaxProgramHeaders = 4096;
// At 16 bytes an entry, 65536 entries bound the read of the dynamic section to 1 MiB.
constexpr std::size_t kMaxDynamicEntries = 1 << 16;
constexpr std::size_t kMaxStringTable = 64 << 20;

// The file offset of a virtual address, through the loadable segment that
// maps it.
std::optional<std::uint64_t> FileOffsetOf(std::span<const Elf64_Phdr> segments, std::uint64_t address) {
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    // Comparing the distance from the segment's start avoids a sum that could overflow. With
    // p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x800, address 0x2100 gives 0x1100; address
    // 0x2800 is beyond the file's part of the segment.
    if (address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz)
      return segment.p_offset + (address - segment.p_vaddr);
  }
  return std::nullopt;
}

// The program headers of a module of this machine; empty for anything else.
std::vector<Elf64_Phdr> ReadSegments(const ElfFile& file) {
  Elf64_Ehdr header{};
  if (!file.ReadAt(0, &header, sizeof header) || !IsOwnElf(header)) return {};
  if (header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders) return {};
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!file.ReadAt(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return {};
  return segments;
}

}  // namespace

bool IsCutShort(const std::filesystem::path& path) {
  ElfFile file(path);
  if (!file.IsOpen()) return false;
  struct stat status{};
  if (::fstat(file.Descriptor(), &status) != 0) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // The first comparison keeps the subtraction from wrapping. In a file of 4112 bytes, a segment
  // at 4096 has 16 bytes left, so a p_filesz of 100 reaches past the end.
  for (const Elf64_Phdr& segment : ReadSegments(file))
    if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
      return true;
  return false;
}

std::vector<std::string> ReadNeededLibraries(const std::filesystem::path& path) {
  ElfFile file(path);
  if (!file.IsOpen()) return {};
  const std::vector<Elf64_Phdr> segments = ReadSegments(file);

  const Elf64_Phdr* dynamicSegment = nullptr;
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_DYNAMIC) dynamicSegment = &segment;
  if (dynamicSegment == nullptr) return {};
  const std::size_t entryCount = dynamicSegment->p_filesz / sizeof(Elf64_Dyn);
  if (entryCount == 0 || entryCount > kMaxDynamicEntries) return {};

  std::vector<Elf64_Dyn> entries(entryCount);
  if (!file.ReadAt(dynamicSegment->p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) return {};

  std::uint64_t stringTableAddress = 0;
  std::uint64_t stringTableSize = 0;
  std::vector<std::uint64_t> neededOffsets;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    // Offsets are only collected here, because the string table's address may come after the names
    // that need it.
    if (entry.d_tag == DT_NEEDED) neededOffsets.push_back(entry.d_un.d_val);
    if (entry.d_tag == DT_STRTAB) stringTableAddress = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) stringTableSize = entry.d_un.d_val;
  }
  if (neededOffsets.empty() || stringTableSize == 0 || stringTableSize > kMaxStringTable) return {};
  const std::optional<std::uint64_t> stringTableOffset = FileOffsetOf(segments, stringTableAddress);
  if (!stringTableOffset) return {};

  std::string strings(stringTableSize, '\0');
  if (!file.ReadAt(*stringTableOffset, strings.data(), strings.size())) return {};

  std::vector<std::string> needed;
  for (std::uint64_t offset : neededOffsets) {
    // One name outside the table, or without its terminating zero, discards the whole list, so a
    // caller does not get part of it.
    if (offset >= strings.size()) return {};
    const std::size_t end = strings.find('\0', offset);
    if (end == std::string::npos) return {};
    needed.emplace_back(strings, offset, end - offset);
  }
  return needed;
}

}  // namespace qel::Platform::Linux
