// PluginOwner: the library's record of one registered plugin module. It
// owns the module's plugin object and keeps the module's path, name, handle
// and how the module came into the process.
//
//   for (qel::RawPtr<qel::IO::PluginOwner> owner : manager.GetPlugins()) {
//     if (owner->GetLoadType() == qel::IO::PluginOwner::Attached) ...
//     qel::IPlugin* plugin = owner->GetPlugin();   // null when it has none
//   }
//
// The plugin manager creates and owns every owner; everyone else reads it
// through a RawPtr, which must not be kept past the manager's UnloadPlugins
// or its destruction. An owner never loads or frees its module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "qel/export.h"
#include "qel/io/plugins/module_handle.h"
#include "qel/io/plugins/plugin.h"
#include "qel/memory/containers.h"
#include "qel/memory/safe_object.h"

namespace qel::IO {

class PluginMgr;

class QEL_API PluginOwner : public SafeObject {
 public:
  /// How the module came into the process.
  enum ELoadType : std::int32_t {
    Loaded = 0,    // the manager loaded it and frees it once when it unloads the plugins
    Attached = 1,  // it was loaded already; the manager never frees it
  };

  /// Copies the path, names the owner after the path's stem, and takes the
  /// plugin object over (`plugin` may be empty). Throws E_NotEnoughMemory,
  /// or std::filesystem::filesystem_error when the file name is not UTF-8;
  /// the plugin object is then deleted.
  PluginOwner(const std::filesystem::path& path, ModuleHandle module, std::unique_ptr<IPlugin> plugin,
              ELoadType loadType);
  PluginOwner(const PluginOwner&) = delete;
  PluginOwner& operator=(const PluginOwner&) = delete;

  /// Deletes the plugin object, if any, then retires the safe handle so that
  /// every handle reference finds the owner gone. Does not free the module.
  ~PluginOwner();

  /// The plugin object's priority, or 0 without a plugin object. Exceptions
  /// of the plugin's GetPriority reach the caller.
  [[nodiscard]] int GetPriority() const;

  /// The module's path exactly as it was given at registration.
  [[nodiscard]] const std::filesystem::path& GetPath() const noexcept { return m_path; }
  /// The module's file name without its extension (Sample.alt.dll: Sample.alt), UTF-16.
  [[nodiscard]] const WString& GetName() const noexcept { return m_name; }
  [[nodiscard]] ModuleHandle GetModule() const noexcept { return m_module; }
  /// The plugin object, or null when the module gave none or it was deleted.
  [[nodiscard]] IPlugin* GetPlugin() const noexcept { return m_plugin.get(); }
  [[nodiscard]] ELoadType GetLoadType() const noexcept { return m_loadType; }

 protected:
  /// Deletes the plugin object, if there is one; the owner keeps everything
  /// else. The field is cleared first, so code that runs while the object is
  /// destroyed finds the owner without one. Exceptions of the plugin's
  /// destructor reach the caller.
  void DeletePluginObject();

 private:
  friend class PluginMgr;

  std::filesystem::path m_path;
  WString m_name;
  ModuleHandle m_module;
  std::unique_ptr<IPlugin> m_plugin;
  ELoadType m_loadType;
};

}  // namespace qel::IO
