#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "qel/platform/linux/elf_cut_short_internal.h"

namespace qel::Platform::Linux {

namespace {

class File {
 public:
  // Without O_NONBLOCK, opening a pipe would wait for a writer.
  explicit File(const std::filesystem::path& path)
      : m_descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }

  [[nodiscard]] bool IsOpen() const noexcept { return m_descriptor >= 0; }
  [[nodiscard]] int Descriptor() const noexcept { return m_descriptor; }

  // Reads exactly `size` bytes at `offset`; false on a short read or error.
  [[nodiscard]] bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const noexcept {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
      const ssize_t got = ::pread(m_descriptor, bytes, size, static_cast<off_t>(offset));
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int m_descriptor;
};

// A limit that no real module comes near; it keeps a malformed file from
// asking for an absurd read.
constexpr std::size_t kMaxProgramHeaders = 4096;

bool IsOwnElf(const Elf64_Ehdr& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_X86_64 &&
         (header.e_type == ET_DYN || header.e_type == ET_EXEC) && header.e_phentsize == sizeof(Elf64_Phdr);
}

// The program headers of a module of this machine; empty for anything else.
std::vector<Elf64_Phdr> ReadSegments(const File& file) {
  Elf64_Ehdr header{};
  if (!file.ReadAt(0, &header, sizeof header) || !IsOwnElf(header)) return {};
  if (header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders) return {};
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!file.ReadAt(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return {};
  return segments;
}

}  // namespace

bool IsCutShort(const std::filesystem::path& path) {
  File file(path);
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
