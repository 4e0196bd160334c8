#include "tool_log.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <memory>

#include "qel/log/logger_extended_internal.h"

namespace qel::tool {

qel::Log::LoggerExtended& ToolLog() {
  static qel::Log::LoggerExtended log = [] {
    qel::Log::LoggerExtended made(qel::Log::Verbosity::Info);
    // The logger's console output is standard output; the tool's records
    // take standard error instead, with the logger's format.
    qel::Log::detail::LoggerExtendedAccess::AddSink(made, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    return made;
  }();
  return log;
}

}  // namespace qel::tool
