// Process environment: the command line, the executable and the process,
// assertion and debug support, the library's unload marker, crash reports.
#pragma once

#include "qel/process/assert_settings.h"
#include "qel/process/command_line.h"
#include "qel/process/crash_reports.h"
#include "qel/process/debug_support.h"
#include "qel/process/executable.h"
#include "qel/process/process_info.h"
#include "qel/process/unload_marker.h"
