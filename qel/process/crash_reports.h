// Crash reports now live in qel/faults/crash_reports.h;
// this include path keeps working.
#pragma once

#include "qel/faults/crash_reports.h"
