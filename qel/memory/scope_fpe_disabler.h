// ScopeFPEDisabler now lives in qel/faults/scope_fpe_disabler.h;
// this include path keeps working.
#pragma once

#include "qel/faults/scope_fpe_disabler.h"
