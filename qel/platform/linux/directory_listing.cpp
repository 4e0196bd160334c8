/*
 * Lists a folder with opendir and readdir in one pass, taking each entry's type from d_type so
 * that no entry needs a stat call. OpenDirectory owns the stream and closes it on return and on a
 * throw alike. An error midway discards the entries gathered so far.
 */
#include "qel/platform/directory_listing.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qel::Platform {

namespace {

class OpenDirectory {
 public:
  explicit OpenDirectory(const std::filesystem::path& folder) : m_directory(::opendir(folder.c_str())) {}
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  ~OpenDirectory() {
    if (m_directory != nullptr) ::closedir(m_directory);
  }
  [[nodiscard]] DIR* Get() const noexcept { return m_directory; }

 private:
  DIR* m_directory;
};

DirectoryEntry::Type TypeOf(unsigned char type) {
  switch (type) {
    case DT_REG: return DirectoryEntry::Type::RegularFile;
    // d_type describes the link itself, not its target, so the caller has to ask.
    case DT_LNK:
    case DT_UNKNOWN: return DirectoryEntry::Type::Unknown;
    default: return DirectoryEntry::Type::Other;
  }
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::filesystem::path& folder) {
  const OpenDirectory directory(folder);
  if (directory.Get() == nullptr) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // A null from readdir means either the end or an error, and only an error sets errno; a value
    // left from earlier would turn a normal end into an exception.
    errno = 0;
    const dirent* entry = ::readdir(directory.Get());
    if (entry == nullptr) {
      if (errno != 0)
        throw std::filesystem::filesystem_error("directory_iterator::operator++", folder,
                                                std::error_code(errno, std::generic_category()));
      return entries;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back({entry->d_name, TypeOf(entry->d_type)});
  }
}

}  // namespace qel::Platform
