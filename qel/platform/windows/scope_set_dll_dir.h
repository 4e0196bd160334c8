// ScopeSetDllDir: makes a folder the process's DLL directory for one scope,
// and gives the previous setting back when the scope ends.
//
//   {
//     qel::Platform::Windows::ScopeSetDllDir scope(L"/opt/viewer/codecs");
//     manager.LoadPlugin(path);   // its dependencies are also found there
//   }                             // the previous DLL directory again
//
// The DLL directory is the library's own process-wide setting: every module
// load of the library (PluginMgr::LoadPlugin, PreDelayLoadLibrary) searches
// it for the dependencies that the dynamic loader cannot find by itself (on
// Windows the system keeps the setting, SetDllDirectoryW, and every load by
// name searches it). An empty directory sets none; on Windows it also takes
// the current folder out of the standard search while the scope lasts.
// Scopes on several threads at once restore each other's settings in the
// order they end.
#pragma once

#include <filesystem>

#include "qel/export.h"
#include "qel/memory/containers.h"

namespace qel::Platform::Windows {

class QEL_API ScopeSetDllDir {
 public:
  /// Remembers the current DLL directory, then makes `directory` (UTF-16)
  /// the DLL directory. Throws std::filesystem::filesystem_error, changing
  /// nothing, for a unit above U+10FFFF, which no path can hold.
  explicit ScopeSetDllDir(const WString& directory);
  ScopeSetDllDir(const ScopeSetDllDir&) = delete;
  ScopeSetDllDir& operator=(const ScopeSetDllDir&) = delete;
  // A scope object: it lives on the stack.
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;

  /// Restores the remembered DLL directory (none, if none was set).
  ~ScopeSetDllDir();

 private:
  // Kept as the path itself, so that a folder whose name is not UTF-8 comes
  // back byte for byte.
  std::filesystem::path m_previous;
};

}  // namespace qel::Platform::Windows
