// Floating-point exception control now lives in qel/faults/fpe_control.h;
// this include path keeps working.
#pragma once

#include "qel/faults/fpe_control.h"
