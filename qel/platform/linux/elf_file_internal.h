// Reading an ELF module's file with plain system calls: open, pread, close.
// Nothing here allocates, so the crash reporter can read symbol tables from
// a signal handler with it, as the loader checks that a module is whole.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>

namespace qel::Platform::Linux {

/// A file open for reading, closed with the object (or by Close).
class ElfFile {
 public:
  ElfFile() noexcept = default;
  explicit ElfFile(const char* path) noexcept { Open(path); }
  explicit ElfFile(const std::filesystem::path& path) noexcept : ElfFile(path.c_str()) {}
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  ~ElfFile() { Close(); }

  /// Opens `path`, closing the file open before; IsOpen tells the outcome.
  /// A pipe is opened without waiting for a writer (O_NONBLOCK), and a
  /// terminal never becomes the controlling one.
  void Open(const char* path) noexcept {
    Close();
    m_descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  void Close() noexcept {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = -1;
  }

  [[nodiscard]] bool IsOpen() const noexcept { return m_descriptor >= 0; }
  [[nodiscard]] int Descriptor() const noexcept { return m_descriptor; }

  /// Reads exactly `size` bytes at `offset`; false on a short read or error.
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
  int m_descriptor = -1;
};

/// True when `header` is that of a 64-bit little-endian x86-64 executable or
/// shared object, the only modules this process can load.
[[nodiscard]] inline bool IsOwnElf(const Elf64_Ehdr& header) noexcept {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_X86_64 &&
         (header.e_type == ET_DYN || header.e_type == ET_EXEC) && header.e_phentsize == sizeof(Elf64_Phdr);
}

}  // namespace qel::Platform::Linux
