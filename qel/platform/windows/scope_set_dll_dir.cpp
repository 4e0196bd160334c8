#include "qel/platform/windows/scope_set_dll_dir.h"

#include "qel/io/text/path_conversion.h"
#include "qel/platform/library_directories.h"

namespace qel::Platform::Windows {

ScopeSetDllDir::ScopeSetDllDir(const WString& directory) {
  // Converted first, so that a throw here leaves the setting untouched.
  std::filesystem::path folder = IO::ToFsPath(directory);
  m_previous = GetDllDirectory();
  SetDllDirectory(folder);
}

ScopeSetDllDir::~ScopeSetDllDir() {
  // No directory before: the default search comes back, not an empty one.
  if (m_previous.empty())
    SetDllDirectory(std::nullopt);
  else
    SetDllDirectory(m_previous);
}

}  // namespace qel::Platform::Windows
