#include "tests/support/temporary_directory.h"

#include <random>
#include <string>
#include <system_error>

namespace qel::testing {

TemporaryDirectory::TemporaryDirectory() {
  namespace fs = std::filesystem;
  const fs::path parent = fs::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // create_directory makes the folder only if nothing of that name exists:
  // the first name no one has taken is this test's alone.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = parent / ("qel-test-" + std::to_string(random() % 1'000'000'000'000ULL));
    if (fs::create_directory(candidate)) {
      fs::permissions(candidate, fs::perms::owner_all);  // the test's alone to read, as mkdtemp makes it
      m_path = std::move(candidate);
      return;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "no free name for a temporary folder");
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  namespace fs = std::filesystem;
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Never throws: a folder that went away meanwhile ends the walk.
  for (fs::recursive_directory_iterator entry(m_path, ignored), end; !ignored && entry != end; entry.increment(ignored))
    if (entry->is_directory(ignored)) fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(m_path, ignored);
  // Windows reaches paths longer than MAX_PATH in their long form only.
  if (ignored && fs::path::preferred_separator == L'\\') fs::remove_all(L"\\\\?\\" + m_path.wstring(), ignored);
}

}  // namespace qel::testing
