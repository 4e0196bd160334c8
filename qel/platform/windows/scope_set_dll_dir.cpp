#include "qel/platform/windows/scope_set_dll_dir.h"

#include "qel/io/plugins/wide_text_internal.h"
#include "qel/platform/library_directories.h"

namespace qel::Platform::Windows {

ScopeSetDllDir::ScopeSetDllDir(const WString& directory) {
  std::filesystem::path folder = IO::detail::WideToPath(directory);
  m_previous = GetDllDirectory();
  SetDllDirectory(folder);
}

ScopeSetDllDir::~ScopeSetDllDir() { SetDllDirectory(m_previous); }

}  // namespace qel::Platform::Windows
