// Plugins: the plugin contract, the owner of one registered module, and the
// manager that finds, loads, initialises and unloads plugin modules.
#pragma once

#include "qel/io/plugins/basic_init_extension.h"
#include "qel/io/plugins/module_handle.h"
#include "qel/io/plugins/plugin.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/io/plugins/plugin_owner.h"
