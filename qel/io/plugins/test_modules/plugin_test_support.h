// Helpers shared by the plugin tests: the test modules built beside them,
// whether a module is in the process, temporary folders and a recorder of
// load notifications.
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

namespace qel::test {

inline std::filesystem::path TestPlugin(std::string_view stem) {
  return std::filesystem::path(QEL_TEST_PLUGIN_DIR) / (std::string(stem) + ".so");
}

inline std::filesystem::path TestDependency(std::string_view fileName) {
  return std::filesystem::path(QEL_TEST_DEPENDENCY_DIR) / fileName;
}

/// True when the process has the module at `path` loaded; takes no reference.
inline bool IsLoaded(const std::filesystem::path& path) {
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
}

/// ASCII text as the UTF-16 units the library hands out.
inline WString Wide(std::string_view text) { return WString(text.begin(), text.end()); }

using TemporaryFolder = qel::testing::TemporaryDirectory;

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

}  // namespace qel::test
