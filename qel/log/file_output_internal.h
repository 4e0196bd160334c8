// The file outputs that LoggerExtended::ToFile makes from Log::FileOutputOptions:
// what the logger asks of them beyond what every sink does, and what the
// process asks of them when it forks or unloads the library.
#pragma once

#include <spdlog/sinks/sink.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "qel/log/file_output_options.h"
#include "qel/platform/process.h"

namespace qel::detail {

class FileOutput {
 public:
  /// Rotates the file now, after every record logged before. Throws
  /// spdlog::spdlog_ex when it cannot; the file is written on as it was.
  virtual void Rotate() = 0;

  /// How many records were dropped to make room in the output's queue.
  [[nodiscard]] virtual std::uint64_t DroppedRecordCount() const noexcept = 0;

  /// Around fork (see file_output_registry_internal.h): takes every lock
  /// the output has, so that no other thread is half-way through it when the
  /// process is copied; releases them again in the parent; in the child,
  /// forgets what the parent has still to write and releases them.
  virtual void LockForFork() noexcept = 0;
  virtual void UnlockInParent() noexcept = 0;
  virtual void ResetInChild() noexcept = 0;

  /// When the library unloads: writes out everything the output holds or
  /// queues. The output stays usable for the calling thread, whose records
  /// are written out one by one as it logs them; those of other threads are
  /// dropped (see MarkFinished).
  virtual void Finish() noexcept = 0;

  // The links of the registry's list; only file_output_registry.cpp uses
  // them, under its lock.
  FileOutput* registryPrevious = nullptr;
  FileOutput* registryNext = nullptr;

 protected:
  FileOutput() = default;
  ~FileOutput() = default;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // The library unloads when the process ends, and the process ends soon
  // after: a write another thread has under way when it does is cut short,
  // leaving part of a record in the file. So from Finish on only the thread
  // that finished the output writes to it (it ends the process, and its
  // writes are over by then); what other threads log, flush or rotate is
  // dropped. These run under the lock that guards the output's file.
  void MarkFinished() noexcept { m_finisher = std::this_thread::get_id(); }
  [[nodiscard]] bool Finished() const noexcept { return m_finisher != std::thread::id(); }
  [[nodiscard]] bool MayWrite() const noexcept { return !Finished() || m_finisher == std::this_thread::get_id(); }

 private:
  std::thread::id m_finisher;  // none before Finish
};

/// A sink on `file` that behaves as `options` say, written by its callers
/// or, with `options.async`, by a writer thread of its own. Throws
/// spdlog::spdlog_ex when an option is out of range, when the file cannot
/// be opened, or when a rotation on open fails.
[[nodiscard]] std::shared_ptr<spdlog::sinks::sink> MakeFileOutput(const std::filesystem::path& file,
                                                                 const Log::FileOutputOptions& options);

/// Locks `mutex` for the unloading library's work on the outputs, or only
/// tries to where the system ended the other threads first
/// (Platform::ProcessIsTerminating): one may have ended holding it, and
/// what it guards is in a state no one knows. The lock holds it, or not.
template <class Mutex>
[[nodiscard]] std::unique_lock<Mutex> LockAtUnload(Mutex& mutex) {
  if (Platform::ProcessIsTerminating()) return std::unique_lock(mutex, std::try_to_lock);
  return std::unique_lock(mutex);
}

}  // namespace qel::detail
