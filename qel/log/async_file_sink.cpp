#include "qel/log/async_file_sink_internal.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

#include <chrono>
#include <new>
#include <utility>

#include "qel/log/file_output_registry_internal.h"
#include "qel/platform/process.h"
#include "qel/platform/thread_signals.h"

namespace qel::detail {

namespace {

constexpr std::size_t kMaxQueueCapacity = std::size_t{1} << 20;
// How long the writer waits for more records before it sleeps: the longest
// a record waits in the queue unless the queue is half full first.
constexpr std::chrono::milliseconds kLinger{1};

std::size_t CheckedCapacity(std::size_t capacity) {
  if (capacity == 0 || capacity > kMaxQueueCapacity)
    throw spdlog::spdlog_ex(fmt::format("Log queue capacity out of range: {} (1 to {})", capacity, kMaxQueueCapacity));
  return capacity;
}

// The failures of one piece of the writer's work, to be reported together.
struct Failures {
  std::string first;
  std::uint64_t count = 0;
  void Add(const char* what) {
    if (count++ == 0) first = what;
  }
};

}  // namespace

AsyncFileSink::AsyncFileSink(std::string path, const Log::RotationOptions& rotation, bool truncate,
                             const Log::AsyncOptions& async)
    : m_overflow(async.overflow),
      m_formatter(std::make_unique<spdlog::pattern_formatter>()),
      m_queue(CheckedCapacity(async.queueCapacity)),
      m_wakeAt((async.queueCapacity + 1) / 2),
      m_file(std::move(path), rotation, truncate),
      m_batch(async.queueCapacity) {
  {
    const std::lock_guard lock(m_mutex);
    m_writer = std::thread(&AsyncFileSink::RunWriter, this);
    m_writerRunning = true;
  }
  // Once the library is unloading no one would stop the writer later: the
  // callers write themselves.
  if (!RegisterFileOutput(*this)) StopWriter();
}

AsyncFileSink::~AsyncFileSink() {
  UnregisterFileOutput(*this);
  if (AbandonedAtProcessEnd()) {
    m_file.Discard();
    return;
  }
  // What the writer could not write out, no other thread should try: the
  // writer's write to a pipe without a reader fails, another thread's ends
  // the process.
  if (StopWriter()) m_file.Discard();
}

void AsyncFileSink::log(const spdlog::details::log_msg& message) {
  if (AbandonedAtProcessEnd()) return;
  // Formatted before the queue is locked: the queue's lock is then held for
  // a copy only, and the writer finds it free when it comes for a batch.
  spdlog::memory_buf_t text;
  {
    const std::lock_guard formatLock(m_formatMutex);
    m_formatter->format(message, text);
  }
  std::unique_lock lock(m_mutex);
  while (m_writerRunning && m_queue.Full()) {
    if (m_overflow == Log::OverflowPolicy::DropOldest) {
      m_queue.PopFront();
      ++m_dropped;
      break;
    }
    WakeWriter();
    ++m_callersWaiting;
    m_callersWake.wait(lock);
    --m_callersWaiting;
  }
  if (!m_writerRunning) {
    const std::string failures = TakeFailures();
    {
      const std::lock_guard fileLock(m_fileMutex);
      m_file.Write({text.data(), text.size()}, message.time);
    }
    if (!failures.empty()) throw spdlog::spdlog_ex(failures);
    return;
  }
  RecordRing::Record& record = m_queue.PushBack();
  try {
    record.text.append(text.data(), text.data() + text.size());
  } catch (...) {
    m_queue.PopBack();
    throw;
  }
  record.time = message.time;
  record.number = m_nextNumber++;
  const bool wake = m_writerState == WriterState::Asleep ||
                    (m_writerState == WriterState::Lingering && m_queue.Size() == m_wakeAt);
  if (wake) m_writerState = WriterState::Busy;
  const std::string failures = TakeFailures();
  lock.unlock();
  if (wake) m_writerWakes.notify_one();
  if (!failures.empty()) throw spdlog::spdlog_ex(failures);
}

void AsyncFileSink::flush() {
  if (AbandonedAtProcessEnd()) return;
  std::unique_lock lock(m_mutex);
  Request request{Request::Kind::Flush, m_nextNumber};
  Ask(request, lock);
  std::string failures = TakeFailures();
  if (!request.failure.empty()) failures = failures.empty() ? request.failure : failures + "; " + request.failure;
  lock.unlock();
  if (!failures.empty()) throw spdlog::spdlog_ex(failures);
}

void AsyncFileSink::Rotate() {
  std::unique_lock lock(m_mutex);
  Request request{Request::Kind::Rotate, m_nextNumber};
  Ask(request, lock);
  lock.unlock();
  if (!request.failure.empty()) throw spdlog::spdlog_ex(request.failure);
}

void AsyncFileSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void AsyncFileSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  const std::lock_guard lock(m_formatMutex);
  m_formatter = std::move(formatter);
}

std::uint64_t AsyncFileSink::DroppedRecordCount() const noexcept {
  const std::lock_guard lock(m_mutex);
  return m_dropped;
}

void AsyncFileSink::LockForFork() noexcept {
  m_formatMutex.lock();
  m_mutex.lock();
  m_fileMutex.lock();
}

void AsyncFileSink::UnlockInParent() noexcept {
  m_fileMutex.unlock();
  m_mutex.unlock();
  m_formatMutex.unlock();
}

void AsyncFileSink::ResetInChild() noexcept {
  // What is queued, taken or held belongs to the parent, whose writer goes on.
  m_queue.Clear();
  m_batch.Clear();
  m_requests.clear();
  m_file.Discard();
  m_writerRunning = false;
  m_writerState = WriterState::Busy;
  m_callersWaiting = 0;
  m_stopping = false;
  // The writer and every thread that waited are not in the child: the
  // thread handle and the waiters the condition variables count are stale.
  // Their storage is reused without destruction, which would end the process
  // (a joinable thread) or wait for waiters that never come.
  new (&m_writer) std::thread();
  new (&m_writerWakes) std::condition_variable();
  new (&m_callersWake) std::condition_variable();
  m_fileMutex.unlock();
  m_mutex.unlock();
  m_formatMutex.unlock();
}

void AsyncFileSink::Finish() noexcept {
  if (AbandonedAtProcessEnd()) return;
  // A writer writes out the file itself as it stops.
  if (StopWriter()) return;
  const std::lock_guard lock(m_fileMutex);
  try {
    m_file.Flush();
  } catch (const spdlog::spdlog_ex&) {
    // Unloading: no one is left to tell.
  }
}

void AsyncFileSink::RunWriter() {
  Platform::BlockSignalsOnThisThread();
  std::vector<Request*> requests;
  bool fileHolds = false;  // records the file has not written out yet
  bool waited = false;     // what waits has waited kLinger
  std::unique_lock lock(m_mutex);
  for (;;) {
    const bool due = waited || m_stopping || !m_requests.empty() || m_queue.Size() >= m_wakeAt;
    if (!due) {
      if (m_queue.Empty() && !fileHolds) {
        m_writerState = WriterState::Asleep;
        m_writerWakes.wait(lock);
      } else {
        // A few records: wait a little for more, so that the queue changes
        // hands in large batches and its callers rarely wake the writer.
        m_writerState = WriterState::Lingering;
        waited = m_writerWakes.wait_for(lock, kLinger) == std::cv_status::timeout;
      }
      m_writerState = WriterState::Busy;
      continue;
    }
    if (m_stopping && m_queue.Empty() && m_requests.empty()) break;
    // Records that trickle in go into the file as soon as they have waited.
    const bool writeOut = std::exchange(waited, false);
    m_queue.Swap(m_batch);
    requests.swap(m_requests);
    if (m_callersWaiting > 0) m_callersWake.notify_all();
    lock.unlock();
    fileHolds = WriteBatch(requests, writeOut, fileHolds);
    lock.lock();
    for (Request* request : requests) request->done = true;
    if (!requests.empty()) m_callersWake.notify_all();
    requests.clear();
  }
  // From here callers write themselves; what the file holds the writer
  // writes out as its last act.
  m_writerRunning = false;
  m_callersWake.notify_all();
  lock.unlock();
  std::string failure;
  {
    const std::lock_guard fileLock(m_fileMutex);
    try {
      m_file.Flush();
    } catch (const spdlog::spdlog_ex& error) {
      failure = error.what();
    }
  }
  lock.lock();
  if (!failure.empty() && m_failureCount++ == 0) m_failure = std::move(failure);
  m_writerDone = true;
  m_callersWake.notify_all();
}

bool AsyncFileSink::AbandonedAtProcessEnd() noexcept {
  if (!Platform::ProcessIsTerminating()) return false;
  std::call_once(m_processEnd, [this] { FinishAfterThreadsEnded(); });
  return m_abandoned;
}

void AsyncFileSink::FinishAfterThreadsEnded() noexcept {
  if (m_writer.joinable()) m_writer.detach();
  const std::unique_lock lock = LockAtUnload(m_mutex);
  const std::unique_lock fileLock = LockAtUnload(m_fileMutex);
  if (!lock.owns_lock() || !fileLock.owns_lock()) {
    m_abandoned = true;
    return;
  }
  // The writer ended between batches: what it had taken but not written
  // (it ended before it took the file's lock) and what was still queued go
  // into the file here, in their order.
  try {
    for (RecordRing* records : {&m_batch, &m_queue})
      for (std::size_t position = 0; position < records->Size(); ++position)
        m_file.Write({(*records)[position].text.data(), (*records)[position].text.size()}, (*records)[position].time);
    m_file.Flush();
  } catch (const spdlog::spdlog_ex&) {
    // Unloading: no one is left to tell.
  }
  m_batch.Clear();
  m_queue.Clear();
  m_requests.clear();
  m_writerRunning = false;
}

bool AsyncFileSink::WriteBatch(std::vector<Request*>& requests, bool writeOut, bool fileHolds) {
  Failures failures;
  {
    const std::lock_guard fileLock(m_fileMutex);
    std::size_t next = 0;
    const auto carryNext = [&] {
      Request& request = *requests[next++];
      Carry(request);
      if (request.kind == Request::Kind::Flush) fileHolds = false;
    };
    for (std::size_t position = 0; position < m_batch.Size(); ++position) {
      RecordRing::Record& record = m_batch[position];
      while (next < requests.size() && requests[next]->before <= record.number) carryNext();
      fileHolds = true;
      try {
        m_file.Write({record.text.data(), record.text.size()}, record.time);
      } catch (const spdlog::spdlog_ex& error) {
        failures.Add(error.what());
      }
    }
    while (next < requests.size()) carryNext();
    m_batch.Clear();
    if (writeOut && fileHolds) {
      fileHolds = false;
      try {
        m_file.Flush();
      } catch (const spdlog::spdlog_ex& error) {
        failures.Add(error.what());
      }
    }
  }
  if (failures.count > 0) {
    const std::lock_guard lock(m_mutex);
    if (m_failureCount == 0) m_failure = std::move(failures.first);
    m_failureCount += failures.count;
  }
  return fileHolds;
}

void AsyncFileSink::Carry(Request& request) noexcept {
  try {
    if (request.kind == Request::Kind::Flush)
      m_file.Flush();
    else
      m_file.Rotate(RotatingFile::Clock::now());
  } catch (const std::exception& error) {
    request.failure = error.what();
  }
}

void AsyncFileSink::Ask(Request& request, std::unique_lock<std::mutex>& lock) {
  if (!m_writerRunning) {
    const std::lock_guard fileLock(m_fileMutex);
    Carry(request);
    return;
  }
  m_requests.push_back(&request);
  WakeWriter();
  ++m_callersWaiting;
  m_callersWake.wait(lock, [&request] { return request.done; });
  --m_callersWaiting;
}

void AsyncFileSink::WakeWriter() noexcept {
  if (m_writerState == WriterState::Busy) return;
  m_writerState = WriterState::Busy;
  m_writerWakes.notify_one();
}

// Only the destructor and Finish stop the writer, and the registry's lock
// keeps them apart.
bool AsyncFileSink::StopWriter() noexcept {
  std::unique_lock lock(m_mutex);
  if (!m_writer.joinable()) return false;
  m_stopping = true;
  WakeWriter();
  if (Platform::ThreadEndWaitsForThisThread()) {
    // A library unloads on this thread: the writer's end waits for it, so
    // its last step is waited for instead. The thread is neither joined nor
    // detached: detaching a thread that is ending lets MinGW's thread
    // library free the record the ending thread still reads (which then
    // spins for ever on a lock in it, holding the loader's lock). Its
    // handle stays with the process.
    m_callersWake.wait(lock, [this] { return m_writerDone; });
    static_cast<void>(new std::thread(std::move(m_writer)));
    return true;
  }
  lock.unlock();
  m_writer.join();
  return true;
}

std::string AsyncFileSink::TakeFailures() {
  if (m_failureCount == 0) return {};
  std::string text = std::move(m_failure);
  if (m_failureCount > 1) text += fmt::format(" (and {} more failures of the log writer)", m_failureCount - 1);
  m_failure.clear();
  m_failureCount = 0;
  return text;
}

}  // namespace qel::detail
