/*
 * Lists one folder without descending, taking each entry's type from the attributes the search
 * returns. A search that cannot start gives an empty optional; one that fails later throws, losing
 * the partial list.
 */
#include "qel/platform/directory_listing.h"

#include <windows.h>

#include <system_error>

namespace qel::Platform {

namespace {

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) noexcept : m_handle(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) FindClose(m_handle);
  }
  [[nodiscard]] HANDLE Get() const noexcept { return m_handle; }

 private:
  HANDLE m_handle;
};

DirectoryEntry::Type TypeOf(const WIN32_FIND_DATAW& data) {
  // A symbolic link or junction names its target's type only through its
  // target's status.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return DirectoryEntry::Type::Unknown;
  // Tested after the reparse bit: a junction carries the directory bit too and would otherwise
  // come out as Other.
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return DirectoryEntry::Type::Other;
  return DirectoryEntry::Type::RegularFile;
}

// name[2] is read only after a second dot, so "." stops at its terminator; "..a" is an ordinary
// name.
bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW data{};
  const std::filesystem::path pattern = folder / L"*";
  const FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (find.Get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  // `data` already holds the first match here.
  do {
    if (!IsDotOrDotDot(data.cFileName)) entries.push_back({data.cFileName, TypeOf(data)});
  } while (FindNextFileW(find.Get(), &data) != FALSE);
  // FALSE means the end or a failure; the last error tells which, read before another call can
  // replace it.
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES)
    throw std::filesystem::filesystem_error("directory_iterator::operator++", folder,
                                            std::error_code(static_cast<int>(error), std::system_category()));
  return entries;
}

}  // namespace qel::Platform
