#include "qel/log/file_output_internal.h"

#include <string>

#include "qel/log/async_file_sink_internal.h"
#include "qel/log/rotating_file_sink_internal.h"

namespace qel::detail {

std::shared_ptr<spdlog::sinks::sink> MakeFileOutput(const char* fileName, const Log::FileOutputOptions& options) {
  if (options.async)
    return std::make_shared<AsyncFileSink>(std::string(fileName), options.rotation, options.truncate, *options.async);
  return std::make_shared<RotatingFileSink>(std::string(fileName), options.rotation, options.truncate);
}

}  // namespace qel::detail
