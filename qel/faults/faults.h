// Faults and floating-point control: hardware faults as exceptions
// (E_SEHException, in qel/memory/exceptions.h, with EnableSEHException),
// the floating-point exception mask and ScopeFPEDisabler.
#pragma once

#include "qel/faults/fpe_control.h"
#include "qel/faults/scope_fpe_disabler.h"
#include "qel/memory/exceptions.h"
