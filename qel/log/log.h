// The logging subsystem: LoggerExtended with its console, file and
// in-memory outputs, the process-wide facade, and chained Logger handles.
#pragma once

#include "qel/log/custom_verbose_flag_formatter.h"
#include "qel/log/facade.h"
#include "qel/log/file_output_options.h"
#include "qel/log/logger.h"
#include "qel/log/logger_extended.h"
#include "qel/log/verbosity.h"
