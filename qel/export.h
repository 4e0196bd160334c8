// The export macro now lives in qel/base/export.h;
// this include path keeps working.
#pragma once

#include "qel/base/export.h"
