#include "qel/log/async_file_sink.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

#include <new>
#include <utility>

#include "qel/log/file_output_registry.h"
#include "qel/platform/thread_signals.h"

namespace qel::Log::detail {

namespace {

constexpr std::size_t kMaxQueueCapacity = std::size_t{1} << 20;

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

AsyncFileSink::AsyncFileSink(std::string path, const RotationOptions& rotation, bool truncate,
                             const AsyncOptions& async)
    : m_overflow(async.overflow),
      m_formatter(std::make_unique<spdlog::pattern_formatter>()),
      m_queue(CheckedCapacity(async.queueCapacity)),
      m_file(std::move(path), rotation, truncate),
      m_batch(async.queueCapacity) {
  // Once the library is unloading no one would stop a writer: the callers
  // write themselves.
  if (!RegisterFileOutput(*this)) return;
  const std::lock_guard lock(m_mutex);
  try {
    m_writer = std::thread(&AsyncFileSink::RunWriter, this);
  } catch (...) {
    UnregisterFileOutput(*this);
    throw;
  }
  m_writerRunning = true;
}

AsyncFileSink::~AsyncFileSink() {
  UnregisterFileOutput(*this);
  StopWriter();
}

void AsyncFileSink::log(const spdlog::details::log_msg& message) {
  std::unique_lock lock(m_mutex);
  while (m_writerRunning && m_queue.Full()) {
    if (m_overflow == OverflowPolicy::DropOldest) {
      m_queue.PopFront();
      ++m_dropped;
      break;
    }
    ++m_callersWaiting;
    m_callersWake.wait(lock);
    --m_callersWaiting;
  }
  if (!m_writerRunning) {
    WriteDirectly(message);
    return;
  }
  RecordRing::Record& record = m_queue.PushBack();
  try {
    m_formatter->format(message, record.text);
  } catch (...) {
    m_queue.PopBack();
    throw;
  }
  record.time = message.time;
  record.number = m_nextNumber++;
  const bool wake = std::exchange(m_writerWaiting, false);
  const std::string failures = TakeFailures();
  lock.unlock();
  if (wake) m_writerWakes.notify_one();
  if (!failures.empty()) throw spdlog::spdlog_ex(failures);
}

void AsyncFileSink::flush() {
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
  const std::lock_guard lock(m_mutex);
  m_formatter = std::move(formatter);
}

std::uint64_t AsyncFileSink::DroppedRecordCount() const noexcept {
  const std::lock_guard lock(m_mutex);
  return m_dropped;
}

void AsyncFileSink::LockForFork() noexcept {
  m_mutex.lock();
  m_fileMutex.lock();
}

void AsyncFileSink::UnlockInParent() noexcept {
  m_fileMutex.unlock();
  m_mutex.unlock();
}

void AsyncFileSink::ResetInChild() noexcept {
  // What is queued, taken or held belongs to the parent, whose writer goes on.
  m_queue.Clear();
  m_batch.Clear();
  m_requests.clear();
  m_file.Discard();
  m_writerRunning = false;
  m_writerWaiting = false;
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
}

void AsyncFileSink::Finish() noexcept {
  StopWriter();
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
  bool fileHoldsRecords = false;
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_queue.Empty() && m_requests.empty()) {
      if (fileHoldsRecords) {
        // Nothing else to do: the records go into the file now rather than
        // when the file's buffer fills.
        fileHoldsRecords = false;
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
        continue;
      }
      if (m_stopping) break;
      m_writerWaiting = true;
      m_writerWakes.wait(lock);
      m_writerWaiting = false;
      continue;
    }
    m_queue.Swap(m_batch);
    requests.swap(m_requests);
    fileHoldsRecords = fileHoldsRecords || !m_batch.Empty();
    if (m_callersWaiting > 0) m_callersWake.notify_all();
    lock.unlock();
    WriteBatch(requests);
    lock.lock();
    for (Request* request : requests) request->done = true;
    if (!requests.empty()) m_callersWake.notify_all();
    requests.clear();
  }
  m_writerRunning = false;
  m_callersWake.notify_all();
}

void AsyncFileSink::WriteBatch(std::vector<Request*>& requests) {
  Failures failures;
  {
    const std::lock_guard fileLock(m_fileMutex);
    std::size_t next = 0;
    for (std::size_t position = 0; position < m_batch.Size(); ++position) {
      RecordRing::Record& record = m_batch[position];
      while (next < requests.size() && requests[next]->before <= record.number) Carry(*requests[next++]);
      try {
        m_file.Write({record.text.data(), record.text.size()}, record.time);
      } catch (const spdlog::spdlog_ex& error) {
        failures.Add(error.what());
      }
    }
    while (next < requests.size()) Carry(*requests[next++]);
    m_batch.Clear();
  }
  if (failures.count == 0) return;
  const std::lock_guard lock(m_mutex);
  if (m_failureCount == 0) m_failure = std::move(failures.first);
  m_failureCount += failures.count;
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

void AsyncFileSink::WriteDirectly(const spdlog::details::log_msg& message) {
  spdlog::memory_buf_t text;
  m_formatter->format(message, text);
  const std::lock_guard fileLock(m_fileMutex);
  m_file.Write({text.data(), text.size()}, message.time);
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
  if (std::exchange(m_writerWaiting, false)) m_writerWakes.notify_one();
}

// Only the destructor and Finish stop the writer, and the registry's lock
// keeps them apart.
void AsyncFileSink::StopWriter() noexcept {
  {
    const std::lock_guard lock(m_mutex);
    if (!m_writer.joinable()) return;
    m_stopping = true;
    WakeWriter();
  }
  m_writer.join();
}

std::string AsyncFileSink::TakeFailures() {
  if (m_failureCount == 0) return {};
  std::string text = std::move(m_failure);
  if (m_failureCount > 1) text += fmt::format(" (and {} more failures of the log writer)", m_failureCount - 1);
  m_failure.clear();
  m_failureCount = 0;
  return text;
}

}  // namespace qel::Log::detail
