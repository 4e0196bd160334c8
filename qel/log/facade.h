// One logger for the whole process, reached through free functions, so that
// every module logs without passing a logger around.
//
//   qel::Log::SetVerbosityLevel(qel::Log::Verbosity::Debug);
//   qel::Log::SetOutputFile("/var/tmp/app/run.log", /*toConsole=*/false);
//   qel::Log::Info("loading plugins");
//   qel::Log::Flush();
//
//   qel::Log::FileOutputOptions options;           // a daily file, written off
//   options.rotation.period = qel::Log::RotationPeriod::Daily;  // the caller's thread
//   options.async = qel::Log::AsyncOptions{};
//   qel::Log::SetOutputFile("/var/tmp/app/run.log", options, /*toConsole=*/false);
//
// The process-wide logger exists from the loading of the library until its
// unloading (which flushes it); it starts at Verbosity::Info, writing to the
// console only, in the default pattern.
//
// Threads: the record functions, Flush, GetVerbosityLevel and
// SetVerbosityLevel may run on any thread at any time, and so may
// RotateOutputFile and GetDroppedRecordCount. SetPattern and SetOutputFile
// change the outputs: call them at start-up, before several threads log.
#pragma once

#include <cstdint>

#include "qel/base/export.h"
#include "qel/log/file_output_options.h"
#include "qel/log/verbosity.h"

namespace qel::Log {

/// Write one record at that verbosity, `message` verbatim.
QEL_API void Trace(const char* message);
QEL_API void Debug(const char* message);
QEL_API void Info(const char* message);
QEL_API void Warn(const char* message);
QEL_API void Error(const char* message);

/// Every output of the process-wide logger writes out what it buffers.
QEL_API void Flush();

/// The process-wide logger's level.
[[nodiscard]] QEL_API Verbosity GetVerbosityLevel() noexcept;

/// Sets the process-wide logger's level; Off and values outside the scale
/// switch it off.
QEL_API void SetVerbosityLevel(Verbosity verbosity) noexcept;

/// Formats every output with `pattern`, or the default pattern when null.
QEL_API void SetPattern(const char* pattern);

/// Replaces the file output: every file the logger wrote to is flushed and
/// closed, then `fileName` is emptied and written from now on. With
/// `toConsole` the logger also writes to the console, through exactly one
/// console sink however often this is called. Returns false when the file
/// was refused (null name, parent folder missing, not a folder or read-only);
/// the old file output is gone all the same and the console output goes on.
/// Throws spdlog::spdlog_ex when the file cannot be opened.
QEL_API bool SetOutputFile(const char* fileName, bool toConsole);

/// Replaces the file output as above with one that rotates, and writes off
/// the caller's thread, as `options` say (the file is emptied only with
/// `options.truncate`). Throws spdlog::spdlog_ex as LoggerExtended::ToFile
/// with options does.
QEL_API bool SetOutputFile(const char* fileName, const FileOutputOptions& options, bool toConsole);

/// Rotates the output file now, when it was set with options; see
/// LoggerExtended::RotateFiles.
QEL_API void RotateOutputFile();

/// How many records the asynchronous output file has dropped to make room
/// in its queue.
[[nodiscard]] QEL_API std::uint64_t GetDroppedRecordCount();

}  // namespace qel::Log
