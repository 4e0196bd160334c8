// Initialisation and teardown of the plugin manager: the process-wide list
// of extension factories, the initialisation run, and unloading.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "qel/base/library_objects_internal.h"
#include "qel/io/plugins/basic_init_extension.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/platform/dynamic_library.h"

namespace qel::IO {

// Created at library load with the built-in extension first, so it is ready
// before any exported function can run; destroyed when the library unloads.
QEL_LIBRARY_OBJECT(InitExtensionFactories)
Vector<PluginMgr::InitExtensionFactory> PluginMgr::s_extensionFactories{
    [] { return std::unique_ptr<IInitExtension>(new BasicInitExtension); }};

PluginMgr::IInitExtension::~IInitExtension() = default;

namespace {

template <class Item>
struct Prioritised {
  int priority;
  Item item;
};

// Sorts by descending priority, keeping the given order among equals. Each
// priority is read once, before anything moves, so a priority that throws
// leaves the items as they were.
template <class Item, class Container, class Priority>
void SortByPriority(Container& items, Priority priorityOf) {
  Vector<Prioritised<Item>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.push_back({priorityOf(item), Item()});
  for (std::size_t i = 0; i < items.size(); ++i) keyed[i].item = std::move(items[i]);
  std::ranges::stable_sort(keyed, [](const auto& left, const auto& right) { return left.priority > right.priority; });
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].item);
}

}  // namespace

void PluginMgr::AddInitExtension(InitExtensionFactory factory) { s_extensionFactories.push_back(std::move(factory)); }

int PluginMgr::InitializeLastLoadedPlugins() {
  Vector<std::unique_ptr<IInitExtension>> extensions;
  extensions.reserve(s_extensionFactories.size());
  for (const auto& factory : s_extensionFactories)
    if (auto extension = factory()) extensions.push_back(std::move(extension));

  SortByPriority<std::unique_ptr<IInitExtension>>(extensions, [](const auto& extension) { return extension->GetPriority(); });
  SortByPriority<SafeRef<PluginOwner>>(m_lastLoaded, [](const SafeRef<PluginOwner>& owner) { return owner->GetPriority(); });

  for (const auto& extension : extensions) {
    for (const SafeRef<PluginOwner>& pending : m_lastLoaded) {
      if (PluginOwner* owner = pending.TryGet(); owner != nullptr && owner->GetPlugin() != nullptr)
        if (extension->InitPlugin(*owner->GetPlugin()) == kStopInitialization) return 1;
      if (extension->InitOwner(pending.Get()) == kStopInitialization) return 1;
    }
  }
  m_lastLoaded.clear();
  return 0;
}

void PluginMgr::DeletePluginObjects() {
  for (auto owner = m_owners.rbegin(); owner != m_owners.rend(); ++owner) (*owner)->DeletePluginObject();
}

void PluginMgr::UnloadPlugins() {
  DeletePluginObjects();
  m_lastLoaded.clear();
  m_modules.clear();
  // No code of a module runs from here on: its plugin object is gone.
  for (auto owner = m_owners.rbegin(); owner != m_owners.rend(); ++owner)
    if ((*owner)->GetLoadType() == PluginOwner::Loaded) Platform::CloseLibrary((*owner)->GetModule());
  for (ModuleHandle module : std::exchange(m_modulesToFree, {})) Platform::CloseLibrary(module);
  for (auto& owner : m_owners) owner.reset();
  m_owners.clear();
  m_attachedCount = 0;
}

PluginMgr::~PluginMgr() {
  if ((m_flags & UnloadOnDestruction) != 0) {
    UnloadPlugins();
    return;
  }
  m_loadNotification = nullptr;
  m_modules.clear();
  m_lastLoaded.clear();
  for (auto& owner : m_owners) owner.reset();  // first registered first
}

}  // namespace qel::IO
