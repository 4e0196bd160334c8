#include "qel/io/plugins/plugin_owner.h"

#include <utility>

#include "qel/process/utf_internal.h"

namespace qel::IO {

PluginOwner::PluginOwner(const std::filesystem::path& path, ModuleHandle module, std::unique_ptr<IPlugin> plugin,
                         ELoadType loadType)
    : m_path(path),
      // A file name is shown, never rejected: one that is not UTF-8 (a disk
      // written under another encoding) must not keep its module from loading.
      m_name(detail::PathToUtf16(path.stem())),
      m_module(module),
      m_plugin(std::move(plugin)),
      m_loadType(loadType) {}

// The safe handle is retired last, by SafeObject: a plugin object's
// destructor still finds its owner, without a plugin object.
PluginOwner::~PluginOwner() { DeletePluginObject(); }

int PluginOwner::GetPriority() const { return m_plugin != nullptr ? m_plugin->GetPriority() : 0; }

void PluginOwner::DeletePluginObject() {
  // unique_ptr::reset clears the field before it deletes the object.
  m_plugin.reset();
}

}  // namespace qel::IO
