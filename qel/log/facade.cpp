#include "qel/log/facade.h"

#include "qel/base/library_objects_internal.h"
#include "qel/log/logger_extended.h"

namespace qel::Log {

namespace {

LoggerExtended MakeProcessLogger() {
  LoggerExtended logger(Verbosity::Info);
  logger.ToConsole(true);
  return logger;
}

QEL_LIBRARY_OBJECT(ProcessLogger) LoggerExtended g_processLogger = MakeProcessLogger();

}  // namespace

void Trace(const char* message) { g_processLogger.Log(Verbosity::Trace, message); }
void Debug(const char* message) { g_processLogger.Log(Verbosity::Debug, message); }
void Info(const char* message) { g_processLogger.Log(Verbosity::Info, message); }
void Warn(const char* message) { g_processLogger.Log(Verbosity::Warn, message); }
void Error(const char* message) { g_processLogger.Log(Verbosity::Error, message); }

void Flush() { g_processLogger.Flush(); }

Verbosity GetVerbosityLevel() noexcept { return g_processLogger.GetVerbosityLevel(); }

void SetVerbosityLevel(Verbosity verbosity) noexcept { g_processLogger.SetVerbosityLevel(verbosity); }

void SetPattern(const char* pattern) { g_processLogger.SetPattern(pattern); }

bool SetOutputFile(const char* fileName, bool toConsole) {
  const bool added = g_processLogger.ToFile(fileName, /*truncate=*/true, /*keepOtherFiles=*/false);
  if (toConsole) {
    // "Also to the console": one console sink, not one more per call, so
    // that each record reaches the console once.
    g_processLogger.ToConsole(false);
    g_processLogger.ToConsole(true);
  }
  return added;
}

}  // namespace qel::Log
