// At most a given number of formatted records, oldest first, in slots that
// keep their memory from one record to the next: queueing a record
// allocates nothing unless the ring has not held that many records before,
// or the record's text outgrows what its slot had.
#pragma once

#include <spdlog/common.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel::detail {

class RecordRing {
 public:
  struct Record {
    spdlog::memory_buf_t text;
    spdlog::log_clock::time_point time;
    std::uint64_t number = 0;  // the order in which records were queued
  };

  /// Room for `capacity` records (at least one). Slots are made as they
  /// are first needed: a slot takes about 300 bytes.
  explicit RecordRing(std::size_t capacity) : m_capacity(capacity) { m_records.resize(std::min(capacity, kFirstSlots)); }

  [[nodiscard]] bool Empty() const noexcept { return m_count == 0; }
  [[nodiscard]] bool Full() const noexcept { return m_count == m_capacity; }
  [[nodiscard]] std::size_t Size() const noexcept { return m_count; }

  /// The slot after the newest record, its text emptied; the ring must not
  /// be full. Throws std::bad_alloc when a new slot cannot be made.
  [[nodiscard]] Record& PushBack() {
    if (m_count == m_records.size()) Grow();
    Record& record = m_records[Index(m_count)];
    ++m_count;
    record.text.clear();
    return record;
  }

  /// Takes back the newest record (one whose text could not be stored).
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
  static constexpr std::size_t kFirstSlots = 256;

  [[nodiscard]] std::size_t Index(std::size_t position) const noexcept {
    const std::size_t index = m_first + position;
    return index < m_records.size() ? index : index - m_records.size();
  }

  // Twice the slots, up to the capacity, the oldest record first.
  void Grow() {
    std::rotate(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(m_first), m_records.end());
    m_first = 0;
    m_records.resize(std::min(m_capacity, m_records.size() * 2));
  }

  std::size_t m_capacity;
  std::vector<Record> m_records;
  std::size_t m_first = 0;  // the oldest record
  std::size_t m_count = 0;
};

}  // namespace qel::detail
