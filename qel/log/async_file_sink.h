// A file output written off the caller's thread. The caller formats the
// record under the sink's lock (so that its time, thread id and verbosity
// name are the caller's) into a bounded queue; a writer thread of the sink
// takes the whole queue at once and hands the records to the RotatingFile.
//
// Order: records reach the file in the order they entered the queue, and
// flush and rotation requests take effect between the records queued before
// them and those queued after. A failure of the writer is reported by the
// next call that logs through or flushes the sink (spdlog's error handler).
//
// Without a writer (stopped when the library unloads, or gone in a forked
// child), the callers write their records themselves, under the file's lock.
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qel/log/file_output.h"
#include "qel/log/record_ring.h"
#include "qel/log/rotating_file.h"

namespace qel::Log::detail {

class AsyncFileSink final : public spdlog::sinks::sink, public FileOutput {
 public:
  /// Opens the file as RotatingFile does and starts the writer. Throws
  /// spdlog::spdlog_ex as RotatingFile does and when the queue capacity is
  /// out of range; std::system_error when no thread can be started.
  AsyncFileSink(std::string path, const RotationOptions& rotation, bool truncate, const AsyncOptions& async);
  /// Writes every queued record, then stops the writer.
  ~AsyncFileSink() override;

  /// Queues the record; with OverflowPolicy::Block waits for room first.
  void log(const spdlog::details::log_msg& message) override;
  /// Waits until every record queued before is written and the file has
  /// written out what it holds.
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  void Rotate() override;
  [[nodiscard]] std::uint64_t DroppedRecordCount() const noexcept override;
  void LockForFork() noexcept override;
  void UnlockInParent() noexcept override;
  void ResetInChild() noexcept override;
  void Finish() noexcept override;

 private:
  // A flush or a rotation asked for by a caller, who waits for it on its
  // own stack until `done`.
  struct Request {
    enum class Kind { Flush, Rotate } kind;
    std::uint64_t before;  // takes effect before the record of this number
    bool done = false;
    std::string failure;  // what went wrong, reported to the caller
  };

  void RunWriter();
  void WriteBatch(std::vector<Request*>& requests);
  // Carries out `request` on the file, which the caller has locked.
  void Carry(Request& request) noexcept;
  // Without a writer the caller writes the record itself; m_mutex is held.
  void WriteDirectly(const spdlog::details::log_msg& message);
  // Has the writer carry out `request` and waits for it (or carries it out
  // itself without a writer); `lock` holds m_mutex.
  void Ask(Request& request, std::unique_lock<std::mutex>& lock);
  // The following three run with m_mutex held, except StopWriter.
  void WakeWriter() noexcept;
  void StopWriter() noexcept;
  [[nodiscard]] std::string TakeFailures();

  const OverflowPolicy m_overflow;

  // Guards everything down to m_failureCount; m_file has a lock of its own,
  // held by the writer while it writes (never both: the writer takes them in
  // turn, callers without a writer take m_mutex first).
  mutable std::mutex m_mutex;
  std::condition_variable m_writerWakes;    // records, requests or the stop
  std::condition_variable m_callersWake;    // room in the queue, requests done
  std::unique_ptr<spdlog::formatter> m_formatter;
  RecordRing m_queue;
  std::vector<Request*> m_requests;  // in the order they were asked
  std::uint64_t m_nextNumber = 0;    // of the next record queued
  std::uint64_t m_dropped = 0;
  bool m_writerRunning = false;
  bool m_writerWaiting = false;
  int m_callersWaiting = 0;
  bool m_stopping = false;
  std::string m_failure;  // the first failure of the writer not reported yet
  std::uint64_t m_failureCount = 0;

  std::mutex m_fileMutex;
  RotatingFile m_file;
  RecordRing m_batch;  // what the writer took from the queue; the writer's alone

  std::thread m_writer;
};

}  // namespace qel::Log::detail
