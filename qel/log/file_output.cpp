/*
 * Picks the sink class for a file output from its options and builds it on the file's name.
 */
#include "qel/log/file_output_internal.h"

#include <string>
#include <utility>

#include "qel/log/async_file_sink_internal.h"
#include "qel/log/rotating_file_internal.h"
#include "qel/log/rotating_file_sink_internal.h"

namespace qel::detail {

std::shared_ptr<spdlog::sinks::sink> MakeFileOutput(const std::filesystem::path& file,
                                                    const Log::FileOutputOptions& options) {
  std::string name = RotatingFile::NameOf(file);
  // Tests whether the optional is set, not its contents: a default AsyncOptions{} already selects
  // the asynchronous sink.
  if (options.async)
    return std::make_shared<AsyncFileSink>(std::move(name), options.rotation, options.truncate, *options.async);
  return std::make_shared<RotatingFileSink>(std::move(name), options.rotation, options.truncate);
}

}  // namespace qel::detail
