// ScopeSetDllDir now lives in qel/io/plugins/scope_set_dll_dir.h;
// this include path keeps working.
#pragma once

#include "qel/io/plugins/scope_set_dll_dir.h"
