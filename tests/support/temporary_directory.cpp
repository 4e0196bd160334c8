/*
 * Makes a uniquely named folder under the system's temporary folder and deletes it with its
 * content on destruction, ignoring errors there.
 */
#include "tests/support/temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qel::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a mutable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::system_category(), "mkdtemp");
  m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  namespace fs = std::filesystem;
  // Deleting entries needs write and search permission on their folder. The top folder comes first
  // so that it can be listed; each subfolder is opened up before the iterator descends into it.
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const auto& entry : fs::recursive_directory_iterator(m_path, ignored))
    if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(m_path, ignored);
}

}  // namespace qel::testing
