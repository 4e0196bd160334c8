// PreDelayLoadLibrary now lives in qel/io/plugins/pre_delay_load_library.h;
// this include path keeps working.
#pragma once

#include "qel/io/plugins/pre_delay_load_library.h"
