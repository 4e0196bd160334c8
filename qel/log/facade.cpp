/*
 * Forwards each free function to one LoggerExtended, g_processLogger, which is the state they all
 * share. The record functions differ just in the verbosity they pass. Both SetOutputFile overloads
 * replace the file output first and then hand its result to AlsoToConsole, which settles the
 * console.
 */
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

namespace {

// "Also to the console": one console sink, not one more per call, so that
// each record reaches the console once.
bool AlsoToConsole(bool added, bool toConsole) {
  // False leaves the console output as it is; it does not switch it off.
  if (toConsole) {
    // Removing before adding keeps the count at one: three calls with true still print a record
    // once.
    g_processLogger.ToConsole(false);
    g_processLogger.ToConsole(true);
  }
  return added;
}

}  // namespace

bool SetOutputFile(const char* fileName, bool toConsole) {
  // ToFile runs first, as an argument: if it throws, the console is left untouched, while a
  // refused file still gets the console step and returns false.
  return AlsoToConsole(g_processLogger.ToFile(fileName, /*truncate=*/true, /*keepOtherFiles=*/false), toConsole);
}

bool SetOutputFile(const char* fileName, const FileOutputOptions& options, bool toConsole) {
  return AlsoToConsole(g_processLogger.ToFile(fileName, options, /*keepOtherFiles=*/false), toConsole);
}

void RotateOutputFile() { g_processLogger.RotateFiles(); }

std::uint64_t GetDroppedRecordCount() { return g_processLogger.GetDroppedRecordCount(); }

}  // namespace qel::Log
