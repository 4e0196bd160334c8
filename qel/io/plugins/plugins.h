// Plugins: the plugin contract, the owner of one registered module, the
// manager that finds, loads, initialises and unloads plugin modules, and the
// DLL-directory scope and pre-loading of libraries.
#pragma once

#include "qel/io/plugins/basic_init_extension.h"
#include "qel/io/plugins/module_handle.h"
#include "qel/io/plugins/plugin.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/io/plugins/plugin_owner.h"
#include "qel/io/plugins/pre_delay_load_library.h"
#include "qel/io/plugins/scope_set_dll_dir.h"
