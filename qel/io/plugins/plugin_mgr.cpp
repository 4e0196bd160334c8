// Construction, discovery, loading, attaching, registration and queries of
// the plugin manager; initialisation and teardown are in
// plugin_initialization.cpp.
#include "qel/io/plugins/plugin_mgr.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "qel/io/text/encoding.h"
#include "qel/platform/directory_listing.h"
#include "qel/platform/dynamic_library.h"
#include "qel/platform/library_directories.h"

namespace qel::IO {

namespace {

constexpr std::string_view kAttachPrefix = "Qel";

// What a plugin file's name ends with, in the system's form of names.
struct PluginSuffixes {
  std::filesystem::path extension{Platform::ModuleExtension()};
  std::filesystem::path alternate{".alt" + std::string(Platform::ModuleExtension())};
};

bool IsPluginFile(const std::filesystem::path& folder, const Platform::DirectoryEntry& entry,
                  const std::filesystem::path& prefix, const PluginSuffixes& suffixes) {
  if (std::filesystem::path(entry.name).extension() != suffixes.extension) return false;
  if (entry.name.ends_with(suffixes.alternate.native()) || !entry.name.starts_with(prefix.native())) return false;
  // Last, as it may cost a system call: the type from the listing serves,
  // except for links, which are followed.
  if (entry.type != Platform::DirectoryEntry::Type::Unknown)
    return entry.type == Platform::DirectoryEntry::Type::RegularFile;
  std::error_code error;
  return std::filesystem::is_regular_file(folder / entry.name, error);
}

// The loader writes file names into its messages byte for byte; a message
// that is not UTF-8 is passed on empty, as a message that cannot be
// formatted is.
WString LoaderTextToWide(const std::string& text) {
  try {
    return Utf8ToWideString(text.c_str());
  } catch (const std::range_error&) {
    return WString();
  }
}

}  // namespace

PluginMgr::PluginMgr() = default;

Vector<std::filesystem::path> PluginMgr::GetPluginFilesInPath(const std::filesystem::path& folder,
                                                              const std::filesystem::path& prefix) {
  Vector<std::filesystem::path> files;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return files;
  const auto entries = Platform::ListDirectory(folder);
  if (!entries) return files;
  const PluginSuffixes suffixes;
  for (const auto& entry : *entries)
    if (IsPluginFile(folder, entry, prefix, suffixes)) files.push_back(folder / entry.name);
  std::ranges::sort(files);
  return files;
}

RawPtr<PluginOwner> PluginMgr::LoadPlugin(const std::filesystem::path& path) {
  // A bare file name means the file in the current folder, never a library
  // of that name somewhere on the loader's search path. The owner and the
  // notification keep the path as it was given.
  const bool bareName = path.has_filename() && !path.has_parent_path();
  const std::filesystem::path file = bareName ? std::filesystem::path(".") / path : path;
  // A module registered already comes back without a load. The lookup is
  // needed only while an attached module is registered: the modules this
  // manager loaded are bound already, so loading one of them again merely
  // takes a reference, which the check after the load gives back at once,
  // with the same outcome, and without a lookup that would cost as much as
  // a load. An attached module may have been loaded with lazy binding, and
  // loading it again would bind it completely.
  if (m_attachedCount > 0)
    if (PluginOwner* owner = FindRegistered(Platform::FindLoadedLibrary(file))) return owner;

  m_modulesToFree.reserve(m_modulesToFree.size() + 1);  // the handler below must not fail
  const auto start = std::chrono::steady_clock::now();
  std::string loaderError;
  ModuleHandle module = Platform::OpenLibrary(file, Platform::kPluginSearch, loaderError);
  if (module == nullptr) {
    if (m_loadNotification) m_loadNotification(Failed, path, 0.0, LoaderTextToWide(loaderError));
    return nullptr;
  }
  // The same module reached under another form of its path: the reference
  // this load took is given back at once, so the module is freed exactly
  // once at unload and really leaves the process.
  if (PluginOwner* owner = FindRegistered(module)) {
    Platform::CloseLibrary(module);
    return owner;
  }

  RawPtr<PluginOwner> owner;
  try {
    if (m_loadNotification) {
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
      m_loadNotification(Succeeded, path, elapsed.count(), WString());
    }
    owner = RegisterModule(path, module, PluginOwner::Loaded);
  } catch (...) {
    // Freeing the module now could pull code from under the exception in
    // flight, which may be of the module's own making.
    if (FindRegistered(module) == nullptr) m_modulesToFree.push_back(module);
    throw;
  }
  if (!owner) Platform::CloseLibrary(module);
  return owner;
}

void PluginMgr::LoadPlugins(const std::filesystem::path& folder,
                            const std::function<bool(const std::filesystem::path&)>& filter,
                            const std::filesystem::path& prefix) {
  for (const auto& file : GetPluginFilesInPath(folder, prefix))
    if (!filter || filter(file)) (void)LoadPlugin(file);
}

RawPtr<PluginOwner> PluginMgr::AttachAlreadyLoadedPlugin(const std::filesystem::path& path) {
  ModuleHandle module = Platform::FindLoadedLibrary(path);
  if (module == nullptr) return nullptr;
  return RegisterModule(path, module, PluginOwner::Attached);
}

void PluginMgr::AttachAlreadyLoadedPlugins(const std::filesystem::path& folder) {
  for (const auto& file : GetPluginFilesInPath(folder, std::filesystem::path(kAttachPrefix)))
    (void)AttachAlreadyLoadedPlugin(file);
}

RawPtr<PluginOwner> PluginMgr::GetLoadedPlugin(const std::filesystem::path& path) const {
  return FindRegistered(Platform::FindLoadedLibrary(path));
}

Vector<RawPtr<PluginOwner>> PluginMgr::GetPlugins() const {
  Vector<RawPtr<PluginOwner>> plugins;
  plugins.reserve(m_owners.size());
  for (const auto& owner : m_owners) plugins.emplace_back(owner.get());
  return plugins;
}

bool PluginMgr::AddDllDirectory(const std::filesystem::path& folder) { return Platform::AddLibraryDirectory(folder); }

void PluginMgr::OnLoadNotification(LoadNotification callback) { m_loadNotification = std::move(callback); }

RawPtr<PluginOwner> PluginMgr::RegisterModule(const std::filesystem::path& path, ModuleHandle module,
                                              PluginOwner::ELoadType loadType) {
  if (auto found = m_modules.find(module); found != m_modules.end()) return found->second.TryGet();

  std::unique_ptr<IPlugin> plugin;
  if (void* factory = Platform::FindSymbol(module, kCreatePluginExportName))
    plugin.reset(reinterpret_cast<CreatePluginFunction>(factory)());
  if (plugin == nullptr && (m_flags & RequirePluginObject) != 0) return nullptr;

  // Every container makes room before anything is filed, so that a failure
  // leaves the manager as it was and destroys the new owner and its plugin.
  m_owners.reserve(m_owners.size() + 1);
  m_lastLoaded.reserve(m_lastLoaded.size() + 1);
  auto owner = std::make_unique<PluginOwner>(path, module, std::move(plugin), loadType);
  SafeRef<PluginOwner> pending(owner.get());
  SafeRef<PluginOwner> mapped(pending);
  m_modules.emplace(module, std::move(mapped));
  m_lastLoaded.push_back(std::move(pending));
  RawPtr<PluginOwner> registered = owner.get();
  m_owners.push_back(std::move(owner));
  if (loadType == PluginOwner::Attached) ++m_attachedCount;
  return registered;
}

PluginOwner* PluginMgr::FindRegistered(ModuleHandle module) const noexcept {
  if (module == nullptr) return nullptr;
  auto found = m_modules.find(module);
  return found != m_modules.end() ? found->second.TryGet() : nullptr;
}

}  // namespace qel::IO
