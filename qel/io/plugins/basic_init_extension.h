// BasicInitExtension: the library's own initialisation extension, first in
// the process-wide factory list. It calls each plugin object's Initialize().
//
//   // An application extension of priority 1001 runs before it, one of
//   // 1000 after it:
//   qel::IO::PluginMgr::AddInitExtension([] { return std::make_unique<MyExtension>(); });
#pragma once

#include "qel/base/export.h"
#include "qel/io/plugins/plugin_mgr.h"

namespace qel::IO {

class QEL_API BasicInitExtension final : public PluginMgr::IInitExtension {
 public:
  static constexpr int kPriority = 1000;

  ~BasicInitExtension() override;
  /// 1000.
  int GetPriority() override;
  /// Does nothing; returns 1.
  int InitOwner(PluginOwner& owner) override;
  /// Calls plugin.Initialize(); returns 0.
  int InitPlugin(IPlugin& plugin) override;
};

}  // namespace qel::IO
