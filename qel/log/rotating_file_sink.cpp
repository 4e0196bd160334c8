/*
 * Formats records into a RotatingFile, which does no locking of its own, under the base sink's
 * mutex_; LockForFork holds that mutex across a fork until UnlockInParent or ResetInChild releases
 * it.
 */
#include "qel/log/rotating_file_sink_internal.h"

#include "qel/log/file_output_registry_internal.h"

namespace qel::detail {

RotatingFileSink::RotatingFileSink(std::string path, const Log::RotationOptions& rotation, bool truncate)
    : m_file(std::move(path), rotation, truncate) {
  // Reached only once m_file has opened, so a constructor that throws leaves nothing registered.
  RegisterFileOutput(*this);
}

RotatingFileSink::~RotatingFileSink() { UnregisterFileOutput(*this); }

void RotatingFileSink::Rotate() {
  const std::lock_guard lock(mutex_);
  if (MayWrite()) m_file.Rotate(RotatingFile::Clock::now());
}

void RotatingFileSink::LockForFork() noexcept { mutex_.lock(); }

void RotatingFileSink::UnlockInParent() noexcept { mutex_.unlock(); }

void RotatingFileSink::ResetInChild() noexcept {
  // Emptied before the unlock, or the child would write the parent's held bytes a second time.
  m_file.Discard();
  mutex_.unlock();
}

void RotatingFileSink::Finish() noexcept {
  const std::unique_lock lock = LockAtUnload(mutex_);
  if (!lock.owns_lock()) return;
  MarkFinished();
  // Set before the flush, so that it holds even when that throws.
  m_file.WriteOutEveryRecord();
  try {
    m_file.Flush();
  } catch (const spdlog::spdlog_ex&) {
    // Unloading: no one is left to tell.
  }
}

// base_sink calls this and flush_ with mutex_ already held; locking it here again would deadlock.
void RotatingFileSink::sink_it_(const spdlog::details::log_msg& message) {
  if (!MayWrite()) return;
  spdlog::memory_buf_t text;
  formatter_->format(message, text);
  m_file.Write({text.data(), text.size()}, message.time);
}

void RotatingFileSink::flush_() {
  if (MayWrite()) m_file.Flush();
}

}  // namespace qel::detail
