// PluginMgr: finds plugin modules in a folder, loads them (or attaches to
// modules the process has loaded already), creates each module's plugin
// object through its factory, initialises the new plugins in priority order
// through initialisation extensions, and unloads them.
//
//   qel::IO::PluginMgr manager;
//   manager.OnLoadNotification([](qel::IO::PluginMgr::ELoadState state, const std::filesystem::path& path,
//                                 double milliseconds, const qel::WString& error) { ... });
//   qel::IO::PluginMgr::AddDllDirectory("/opt/viewer/lib");   // the plugins' own dependencies
//   manager.LoadPlugins("/opt/viewer/plugins", {}, "Qel");
//   manager.InitializeLastLoadedPlugins();   // Initialize(), highest priority first
//   ...
//   manager.UnloadPlugins();                 // also done by the destructor, by default
//
// Plugin files are the regular files of one folder whose extension is the
// system's module extension, ".so" on Linux and ".dll" on Windows, except
// those ending in ".alt.so" (".alt.dll"). A module's factory is its export
// QelCreatePlugin (plugin.h).
//
// A manager takes no lock: its operations must not overlap, and the
// process-wide list of extension factories must not change while any
// manager initialises plugins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "qel/export.h"
#include "qel/io/plugins/module_handle.h"
#include "qel/io/plugins/plugin.h"
#include "qel/io/plugins/plugin_owner.h"
#include "qel/memory/allocated_object.h"
#include "qel/memory/containers.h"
#include "qel/memory/raw_ptr.h"
#include "qel/memory/safe_object.h"

namespace qel::IO {

class QEL_API PluginMgr : public SafeObject {
 public:
  /// The manager's option bits (GetFlags, SetFlags).
  enum Flags : std::uint32_t {
    RequirePluginObject = 1,  // keep a module only if its factory exists and returns an object
    UnloadOnDestruction = 2,  // the destructor runs UnloadPlugins
  };

  /// The outcome of one load, as the load notification reports it.
  enum ELoadState : std::int32_t {
    Succeeded = 0,
    Failed = 1,
  };

  /// Told of every load attempt: the outcome, the path, the load time in
  /// milliseconds (0.0 on failure) and, on failure, the dynamic loader's
  /// message (empty on success).
  using LoadNotification = std::function<void(ELoadState, const std::filesystem::path&, double, const WString&)>;

  /// One step of initialisation, run over every newly registered plugin.
  /// Made by a factory registered with AddInitExtension, once per run; the
  /// order of the virtual operations is fixed for modules built separately.
  class QEL_API IInitExtension : public AllocatedObject {
   public:
    virtual ~IInitExtension();
    /// Extensions run in descending priority.
    virtual int GetPriority() = 0;
    /// The step for one registered owner; kStopInitialization ends the run.
    virtual int InitOwner(PluginOwner& owner) = 0;
    /// The step for one plugin object; kStopInitialization ends the run.
    virtual int InitPlugin(IPlugin& plugin) = 0;
  };

  using InitExtensionFactory = std::function<std::unique_ptr<IInitExtension>()>;

  /// The status of an extension step that ends the whole run.
  static constexpr int kStopInitialization = 2;

  /// An empty manager with the flags RequirePluginObject | UnloadOnDestruction.
  PluginMgr();
  PluginMgr(const PluginMgr&) = delete;
  PluginMgr& operator=(const PluginMgr&) = delete;

  /// With UnloadOnDestruction (the default), UnloadPlugins. Without it, the
  /// owners are destroyed, first registered first, which deletes their
  /// plugin objects; no module is freed.
  ~PluginMgr();

  [[nodiscard]] std::uint32_t GetFlags() const noexcept { return m_flags; }
  void SetFlags(std::uint32_t flags) noexcept { m_flags = flags; }

  // Discovery and loading.

  /// The plugin files of `folder`: its regular files (links followed, no
  /// subfolders) with the extension ".so" (Windows: ".dll"), written exactly
  /// so, whose name does not end in ".alt.so" (".alt.dll") and begins with
  /// `prefix` (any, when empty),
  /// by full path, sorted. Empty when the folder is missing, is no folder or
  /// cannot be opened; an error in the middle of the listing throws
  /// std::filesystem::filesystem_error.
  [[nodiscard]] Vector<std::filesystem::path> GetPluginFilesInPath(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& prefix);

  /// Loads the module at `path` and registers it; a bare file name is the
  /// file of that name in the current folder, and the owner and the
  /// notification keep `path` as it was given. The dependencies that the
  /// dynamic loader does not find itself, of the module or of any library
  /// it needs, are searched in the module's own folder, the folders of
  /// AddDllDirectory and the DLL directory
  /// (qel/platform/windows/scope_set_dll_dir.h); on Windows the system's
  /// loader searches them itself (LoadLibraryExW with
  /// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, _USER_DIRS and _DEFAULT_DIRS), and
  /// the message of a failed load is the system's (FormatMessageW). Returns
  /// the owner; the existing one when the module is registered already,
  /// under any form of its path (no second load, no notification). Null
  /// when the module does not load (notified as Failed, also for an empty
  /// path; on Linux for anything but a regular file, which is never opened,
  /// and for a module or dependency cut short, which is never handed to the
  /// loader), or, under
  /// RequirePluginObject, when it has no factory or the factory gives no
  /// object (the module is then freed again). Exceptions of the factory and
  /// the notification reach the caller; the module is then freed at the
  /// next UnloadPlugins.
  RawPtr<PluginOwner> LoadPlugin(const std::filesystem::path& path);

  /// LoadPlugin for each plugin file of GetPluginFilesInPath(folder, prefix)
  /// that `filter` accepts (an empty filter accepts all), in the list's order.
  void LoadPlugins(const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& filter,
                   const std::filesystem::path& prefix);

  /// Registers, as Attached, the module that the process has loaded under
  /// `path`, without loading it; the manager never frees it. Null, and
  /// nothing changes, when no loaded module has that path (an empty path,
  /// and one to anything but a regular file, name none), or when
  /// registration keeps no owner, as for LoadPlugin.
  RawPtr<PluginOwner> AttachAlreadyLoadedPlugin(const std::filesystem::path& path);

  /// AttachAlreadyLoadedPlugin for each plugin file of `folder` whose name
  /// begins with "Qel"; files of no loaded module are passed over.
  void AttachAlreadyLoadedPlugins(const std::filesystem::path& folder);

  /// The owner of the module that the process has loaded under `path`, or
  /// null when no module is loaded there (an empty path, and one to anything
  /// but a regular file, name none) or it is not registered here.
  [[nodiscard]] RawPtr<PluginOwner> GetLoadedPlugin(const std::filesystem::path& path) const;

  /// Every owner, in registration order.
  [[nodiscard]] Vector<RawPtr<PluginOwner>> GetPlugins() const;

  /// Adds an absolute folder to the process's list of folders searched for
  /// plugin modules' dependencies, for the rest of the process. Returns
  /// false, and adds nothing, for an empty or relative path.
  [[nodiscard]] static bool AddDllDirectory(const std::filesystem::path& folder);

  /// Replaces the load notification; an empty callback switches it off.
  void OnLoadNotification(LoadNotification callback);

  // Initialisation and teardown.

  /// Appends a factory to the process-wide list shared by every manager. It
  /// is called once per run of InitializeLastLoadedPlugins and must return a
  /// new extension each time; a factory that returns none is passed over
  /// for that run. The list starts with the factory of BasicInitExtension.
  static void AddInitExtension(InitExtensionFactory factory);

  /// Runs every extension, highest priority first, over the owners
  /// registered since the last completed run, highest plugin priority first
  /// (ties in registration and factory order): InitPlugin with the plugin
  /// object, if the owner has one, then InitOwner. Returns 0 when the run
  /// completed (the owners are then no longer pending) and 1 when a step
  /// returned kStopInitialization (all the pending owners stay pending).
  /// Exceptions of factories, extensions and plugins reach the caller and
  /// leave the owners pending; the run's extensions are deleted in any case.
  int InitializeLastLoadedPlugins();

  /// Deletes every plugin object, the last registered first. The owners and
  /// their modules stay.
  void DeletePluginObjects();

  /// Deletes every plugin object (the last registered first), forgets every
  /// registration, frees each module the manager loaded (the last registered
  /// first, once; attached modules stay) and destroys the owners. The flags
  /// and the load notification stay; the manager can load again.
  void UnloadPlugins();

 private:
  RawPtr<PluginOwner> RegisterModule(const std::filesystem::path& path, ModuleHandle module,
                                     PluginOwner::ELoadType loadType);
  [[nodiscard]] PluginOwner* FindRegistered(ModuleHandle module) const noexcept;

  // The only owning references. A unique_ptr, not a shared_ptr: the
  // manager never shares them, and a shared_ptr's control block would
  // export std:: type information from the library, which other libraries
  // then bind to and so keep the library from ever unloading.
  Vector<std::unique_ptr<PluginOwner>> m_owners;
  Vector<SafeRef<PluginOwner>> m_lastLoaded;
  Map<ModuleHandle, SafeRef<PluginOwner>> m_modules;
  std::uint32_t m_flags = RequirePluginObject | UnloadOnDestruction;
  LoadNotification m_loadNotification;
  // Modules whose factory threw: the exception in flight may still need the
  // module's code, so they are freed with the others at UnloadPlugins.
  Vector<ModuleHandle> m_modulesToFree;
  std::size_t m_attachedCount = 0;  // registered owners of load type Attached

  static Vector<InitExtensionFactory> s_extensionFactories;
};

}  // namespace qel::IO
