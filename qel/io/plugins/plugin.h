// IPlugin: the object a plugin module offers the application, and the
// factory every plugin module exports.
//
//   class Viewer3D final : public qel::IPlugin {
//    public:
//     int GetPriority() override { return 10; }   // higher initialises first
//     void Initialize() override { ... }
//   };
//   QEL_PLUGIN_EXPORT qel::IPlugin* QelCreatePlugin() { return new Viewer3D; }
//
// The library owns what the factory returns and deletes it through the
// virtual destructor, so the module's own deallocation runs. The first three
// virtual operations and their order are fixed: the library and separately
// built modules both depend on them. Operations a module adds for the
// application come after them.
#pragma once

#include "qel/base/export.h"

namespace qel {

class QEL_API IPlugin {
 public:
  IPlugin() = default;
  IPlugin(const IPlugin&) = delete;
  IPlugin& operator=(const IPlugin&) = delete;

  virtual ~IPlugin();

  /// Orders the plugins at initialisation: higher values first.
  virtual int GetPriority() = 0;

  /// The plugin's own initialisation, called once per plugin object by the
  /// built-in initialisation extension.
  virtual void Initialize() = 0;
};

/// The name of the factory every plugin module exports, unmangled: it takes
/// no arguments and returns a new plugin object, or null when the module
/// has none to offer.
inline constexpr char kCreatePluginExportName[] = "QelCreatePlugin";

using CreatePluginFunction = IPlugin* (*)();

}  // namespace qel

/// Put in front of a plugin module's factory definition.
#define QEL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
