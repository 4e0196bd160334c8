// Helpers shared by the plugin tests: the test modules built beside them,
// copies of them cut short, whether a module is in the process, temporary
// folders and a recorder of load notifications.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "journal_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/memory/containers.h"
#include "tests/support/temporary_directory.h"

namespace qel::testing {

inline std::filesystem::path TestPlugin(std::string_view stem) {
  return std::filesystem::path(QEL_TEST_PLUGIN_DIR) / (std::string(stem) + ".so");
}

inline std::filesystem::path TestDependency(std::string_view fileName) {
  return std::filesystem::path(QEL_TEST_DEPENDENCY_DIR) / fileName;
}

/// The library at the end of the run-path chain, in a folder that nothing
/// searches (test_modules/CMakeLists.txt).
inline std::filesystem::path TestLeafLibrary() { return QEL_TEST_LEAF_LIBRARY; }

/// Copies the module at `from` to `to`, replacing any file there, and cuts
/// the copy short inside its code, as an interrupted copy leaves it.
inline void CopyCutShort(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(to, 4096 + 16);  // the code starts on the second page
}

/// True when the process has the module at `path` loaded; takes no reference.
inline bool IsLoaded(const std::filesystem::path& path) {
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
}

/// ASCII text as the UTF-16 units the library hands out.
inline WString Wide(std::string_view text) { return WString(text.begin(), text.end()); }

struct Notification {
  IO::PluginMgr::ELoadState state;
  std::filesystem::path path;
  double milliseconds;
  WString text;
};

/// Sets a load notification on `manager` that records into the returned list.
inline std::shared_ptr<std::vector<Notification>> RecordNotifications(IO::PluginMgr& manager) {
  auto notifications = std::make_shared<std::vector<Notification>>();
  manager.OnLoadNotification([notifications](IO::PluginMgr::ELoadState state, const std::filesystem::path& path,
                                             double milliseconds, const WString& text) {
    notifications->push_back({state, path, milliseconds, text});
  });
  return notifications;
}

}  // namespace qel::testing
