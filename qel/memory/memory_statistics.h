// The memory figures of the process and the machine now lives in qel/process/memory_statistics.h;
// this include path keeps working.
#pragma once

#include "qel/process/memory_statistics.h"
