// A module, loaded by log_unload_test_program, that logs through an
// asynchronous file output of a logger it never destroys: the records are
// still queued when its host unloads it, and the library with it, or ends.
#include <string>

#include "qel/log/file_output_options.h"
#include "qel/log/logger_extended.h"

#if defined(_WIN32)
#define QEL_TEST_MODULE_EXPORT __declspec(dllexport)
#else
#define QEL_TEST_MODULE_EXPORT __attribute__((visibility("default")))
#endif

/// Logs `records` records "R" into `file` and returns the logger, which the
/// host keeps (so that leak checkers see it reachable) but never destroys.
extern "C" QEL_TEST_MODULE_EXPORT void* LogAndLeave(const char* file, int records) {
  auto* logger = new qel::Log::LoggerExtended(qel::Log::Verbosity::Info);
  logger->SetPattern("%v");
  qel::Log::FileOutputOptions options;
  options.async = qel::Log::AsyncOptions{.queueCapacity = 1 << 16};
  if (!logger->ToFile(file, options, false)) return nullptr;
  for (int record = 0; record < records; ++record) logger->Log(qel::Log::Verbosity::Info, std::to_string(record).c_str());
  return logger;
}

/// Logs `message` through the logger LogAndLeave returned.
extern "C" QEL_TEST_MODULE_EXPORT void LogMore(void* logger, const char* message) {
  static_cast<qel::Log::LoggerExtended*>(logger)->Log(qel::Log::Verbosity::Info, message);
}
