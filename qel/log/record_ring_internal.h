// A fixed number of formatted records, oldest first, in slots that keep
// their memory from one record to the next: queueing a record allocates
// nothing unless its text outgrows what its slot had.
#pragma once

#include <spdlog/common.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel::Log::detail {

class RecordRing {
 public:
  struct Record {
    spdlog::memory_buf_t text;
    spdlog::log_clock::time_point time;
    std::uint64_t number = 0;  // the order in which records were queued
  };

  /// Room for `capacity` records (at least one).
  explicit RecordRing(std::size_t capacity) : m_records(capacity) {}

  [[nodiscard]] bool Empty() const noexcept { return m_count == 0; }
  [[nodiscard]] bool Full() const noexcept { return m_count == m_records.size(); }
  [[nodiscard]] std::size_t Size() const noexcept { return m_count; }

  /// The slot after the newest record, its text emptied; the ring must not
  /// be full.
  [[nodiscard]] Record& PushBack() noexcept {
    Record& record = m_records[Index(m_count)];
    ++m_count;
    record.text.clear();
    return record;
  }

  /// Takes back the newest record (one whose formatting failed).
  void PopBack() noexcept { --m_count; }

  /// Drops the oldest record; the ring must not be empty.
  void PopFront() noexcept {
    m_first = Index(1);
    --m_count;
  }

  /// The record `position` places after the oldest.
  [[nodiscard]] Record& operator[](std::size_t position) noexcept { return m_records[Index(position)]; }

  void Clear() noexcept {
    m_first = 0;
    m_count = 0;
  }

  /// Exchanges the contents of two rings of the same capacity in constant time.
  void Swap(RecordRing& other) noexcept {
    m_records.swap(other.m_records);
    std::swap(m_first, other.m_first);
    std::swap(m_count, other.m_count);
  }

 private:
  [[nodiscard]] std::size_t Index(std::size_t position) const noexcept {
    const std::size_t index = m_first + position;
    return index < m_records.size() ? index : index - m_records.size();
  }

  std::vector<Record> m_records;
  std::size_t m_first = 0;  // the oldest record
  std::size_t m_count = 0;
};

}  // namespace qel::Log::detail
