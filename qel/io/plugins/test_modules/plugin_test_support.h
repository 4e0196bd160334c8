// Helpers shared by the plugin tests: the test modules built beside them,
// copies of them cut short, whether a module is in the process, temporary
// folders and a recorder of load notifications.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/memory/containers.h"
#include "tests/support/temporary_directory.h"

namespace qel::test {

/// The system's module extension, and a module's file name from its stem.
#if defined(_WIN32)
inline const std::string kModuleExtension = ".dll";
#else
inline const std::string kModuleExtension = ".so";
#endif
inline std::string ModuleFile(std::string_view stem) { return std::string(stem) + kModuleExtension; }

/// The file name of a test library of CMake's naming: libNAME.so, libNAME.dll.
inline std::string LibraryFile(std::string_view name) { return "lib" + ModuleFile(name); }

inline std::filesystem::path TestPlugin(std::string_view stem) {
  return std::filesystem::path(QEL_TEST_PLUGIN_DIR) / ModuleFile(stem);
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

/// The system's own handle of the module at `path` that the process has
/// loaded, or null; takes no reference.
inline void* FindModule(const std::filesystem::path& path) {
#if defined(_WIN32)
  return GetModuleHandleW(path.lexically_normal().make_preferred().c_str());
#else
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module;
#endif
}

/// True when the process has the module at `path` loaded; takes no reference.
inline bool IsLoaded(const std::filesystem::path& path) { return FindModule(path) != nullptr; }

/// Loads the module at `path` as a host of the library would, without it:
/// one reference of the caller's, or null.
inline void* OpenModule(const std::filesystem::path& path) {
#if defined(_WIN32)
  return LoadLibraryW(path.lexically_normal().make_preferred().c_str());
#else
  return dlopen(path.c_str(), RTLD_NOW);
#endif
}

/// Gives back a reference OpenModule took.
inline void CloseModule(void* module) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(module));
#else
  dlclose(module);
#endif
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

/// Loads `path` with a manager of its own, where loading must fail: checks
/// that the load gives null, leaves no plugin and notifies one failure of
/// `path` that took no time. Returns that notification, or nothing (the
/// checks having failed) when there was not exactly one.
inline std::optional<Notification> FailedLoad(const std::filesystem::path& path) {
  IO::PluginMgr manager;
  auto notifications = RecordNotifications(manager);
  EXPECT_EQ(manager.LoadPlugin(path), nullptr);
  EXPECT_TRUE(manager.GetPlugins().empty());
  EXPECT_EQ(notifications->size(), 1u);
  if (notifications->size() != 1) return std::nullopt;
  EXPECT_EQ(notifications->front().state, IO::PluginMgr::Failed);
  EXPECT_EQ(notifications->front().path, path);
  EXPECT_EQ(notifications->front().milliseconds, 0.0);
  return notifications->front();
}

/// Whether the test plugin Dependent loads and its dependency's code runs
/// when it initialises; it loads only where the folder of its dependencies
/// is searched. The plugin is unloaded again before this returns.
inline bool DependentPluginLoads() {
  IO::PluginMgr manager;
  if (!manager.LoadPlugin(TestPlugin("Dependent"))) return false;
  TakePluginEvents();
  EXPECT_EQ(manager.InitializeLastLoadedPlugins(), 0);
  const auto events = TakePluginEvents();
  EXPECT_FALSE(events.empty());
  if (!events.empty()) {
    EXPECT_EQ(events.front(), "Dependent:dependency 42") << "the dependency's code runs";
  }
  return true;
}

}  // namespace qel::test
