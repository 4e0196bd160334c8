// A file output written by the threads that log: each record is formatted
// and handed to the RotatingFile under the sink's lock.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "qel/log/file_output_internal.h"
#include "qel/log/rotating_file_internal.h"

namespace qel::detail {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex>, public FileOutput {
 public:
  /// Opens the file as RotatingFile does (and throws as it does).
  RotatingFileSink(std::string path, const Log::RotationOptions& rotation, bool truncate);
  ~RotatingFileSink() override;

  void Rotate() override;
  [[nodiscard]] std::uint64_t DroppedRecordCount() const noexcept override { return 0; }
  void LockForFork() noexcept override;
  void UnlockInParent() noexcept override;
  void ResetInChild() noexcept override;
  void Finish() noexcept override;

 private:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override;

  RotatingFile m_file;
};

}  // namespace qel::detail
