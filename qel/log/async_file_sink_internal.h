// A file output written off the caller's thread. The caller formats the
// record (so that its time, thread id and verbosity name are the caller's)
// and copies it into a bounded queue; a writer thread of the sink takes the
// whole queue at once, once it is half full or its records have waited a
// millisecond, and hands the records to the RotatingFile. Only the writer
// writes to the file while it runs.
//
// Order: records reach the file in the order they entered the queue, and
// flush and rotation requests take effect between the records queued before
// them and those queued after. A failure of the writer is reported by the
// next call that logs through or flushes the sink (spdlog's error handler).
//
// Without a writer (gone in a forked child, or stopped when the library
// unloads, after which only the unloading thread logs: FileOutput::Finish),
// the callers write their records themselves, under the file's lock.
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

#include "qel/log/file_output_internal.h"
#include "qel/log/record_ring_internal.h"
#include "qel/log/rotating_file_internal.h"

namespace qel::detail {

class AsyncFileSink final : public spdlog::sinks::sink, public FileOutput {
 public:
  /// Opens the file as RotatingFile does and starts the writer. Throws
  /// spdlog::spdlog_ex as RotatingFile does and when the queue capacity is
  /// out of range; std::system_error when no thread can be started.
  AsyncFileSink(std::string path, const Log::RotationOptions& rotation, bool truncate, const Log::AsyncOptions& async);
  /// Writes every queued record, then stops the writer.
  ~AsyncFileSink() override;

  /// Queues the record; with Log::OverflowPolicy::Block waits for room first.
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
  // Writes the batch taken from the queue, carrying out `requests` between
  // its records, and then everything the file holds when `writeOut`.
  // Returns whether the file may hold records it has not written out, given
  // that it may before when `fileHolds`.
  bool WriteBatch(std::vector<Request*>& requests, bool writeOut, bool fileHolds);
  // Carries out `request` on the file, which the caller has locked.
  void Carry(Request& request) noexcept;
  // Has the writer carry out `request` and waits for it (or carries it out
  // itself without a writer); `lock` holds m_mutex.
  void Ask(Request& request, std::unique_lock<std::mutex>& lock);
  // The following three run with m_mutex held, except StopWriter.
  // WakeWriter wakes a writer that is not busy. StopWriter waits until the
  // writer has written everything queued and stopped (ended, or where a
  // thread's end waits for the loader, done with this object and let go);
  // false when there was none.
  void WakeWriter() noexcept;
  bool StopWriter() noexcept;
  // At the end of the process where the system ended every other thread
  // first (Windows), the first call of the output finds its writer gone:
  // what it had not written yet is written then, and the output goes on
  // without a writer, written by whoever logs; unless a thread ended inside
  // it with its locks held, in a state no one knows, and then it writes
  // nothing more. True in that last case; false before the end of the
  // process.
  bool AbandonedAtProcessEnd() noexcept;
  void FinishAfterThreadsEnded() noexcept;
  [[nodiscard]] std::string TakeFailures();

  const Log::OverflowPolicy m_overflow;

  // Three locks, never taken in another order than this one: the format's,
  // the queue's (everything from m_queue to m_failureCount), the file's.
  // The writer holds one at a time; a caller formats, then queues, and
  // without a writer writes the record itself under the queue's lock.
  std::mutex m_formatMutex;
  std::unique_ptr<spdlog::formatter> m_formatter;
  mutable std::mutex m_mutex;
  std::condition_variable m_writerWakes;    // records, requests or the stop
  std::condition_variable m_callersWake;    // room in the queue, requests done
  RecordRing m_queue;
  std::vector<Request*> m_requests;  // in the order they were asked
  std::uint64_t m_nextNumber = 0;    // of the next record queued
  std::uint64_t m_dropped = 0;
  bool m_writerRunning = false;
  // Busy: the writer will look at the queue again without being woken.
  // Lingering: records wait; the writer takes them once they have waited a
  // little, and is woken before only by a half-full queue (so that a record
  // costs its caller no wake-up). Asleep: the next record wakes it.
  enum class WriterState { Busy, Lingering, Asleep } m_writerState = WriterState::Busy;
  std::size_t m_wakeAt;  // the queue length that wakes a lingering writer
  int m_callersWaiting = 0;
  bool m_stopping = false;
  std::string m_failure;  // the first failure of the writer not reported yet
  std::uint64_t m_failureCount = 0;

  std::mutex m_fileMutex;
  RotatingFile m_file;
  RecordRing m_batch;  // what the writer took from the queue; the writer's alone

  // The writer thread's last step, after it let go of everything of this
  // object's, the unlocking of m_mutex included: an unlocking may still read
  // the mutex after another thread has taken it (MinGW's threads library
  // does), so that thread must not destroy it on taking it. Shared with the
  // writer, so that it outlives the object where the thread's end cannot be
  // waited for.
  struct WriterEnd {
    void Reach() noexcept;
    void Wait() noexcept;
    std::mutex mutex;
    std::condition_variable wakes;
    bool reached = false;
  };
  const std::shared_ptr<WriterEnd> m_writerEnd = std::make_shared<WriterEnd>();
  std::thread m_writer;
  std::once_flag m_processEnd;
  bool m_abandoned = false;
};

}  // namespace qel::detail
