#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "qel/platform/linux/elf_cut_short_internal.h"
#include "qel/platform/linux/elf_file_internal.h"

namespace qel::Platform::Linux {

namespace {

// A limit that no real module comes near; it keeps a malformed file from
// asking for an absurd read.
constexpr std::size_t kMaxProgramHeaders = 4096;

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
  if (::fstat(file.Descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  for (const Elf64_Phdr& segment : ReadSegments(file))
    if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
      return true;
  return false;
}

}  // namespace qel::Platform::Linux
