// The logging subsystem: LoggerExtended with its console, file and
// in-memory outputs, the process-wide facade, and chained Logger handles.
//
// None of them brings the back end's headers. CustomVerboseFlagFormatter,
// the '%~' flag for patterns built on spdlog directly, derives from spdlog's
// own class: code that uses it includes qel/log/custom_verbose_flag_formatter.h
// (and with it spdlog) by name.
#pragma once

#include "qel/log/facade.h"
#include "qel/log/file_output_options.h"
#include "qel/log/logger.h"
#include "qel/log/logger_extended.h"
#include "qel/log/verbosity.h"
