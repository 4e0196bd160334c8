/*
 * Grows and merges action lists by moving each action into raw storage; slots from m_size on stay
 * unconstructed.
 */
#include "qel/scope/action_list.h"

#include <limits>

#include "qel/memory/allocator.h"
#include "qel/memory/exceptions.h"

namespace qel::detail {

void ActionList::Reserve(std::size_t count) {
  if (count <= m_capacity) return;
  constexpr std::size_t kLargestCapacity = std::size_t{1} << 31;  // still doubles within 32 bits
  if (count > kLargestCapacity) throw Exception::E_NotEnoughMemory();
  // Capacity 2 asked for 5 tries 4, then settles on 8; staying a power of two keeps it within the
  // limit.
  std::size_t capacity = std::size_t{m_capacity} * 2;
  while (capacity < count) capacity *= 2;

  // Allocate first: if that fails, nothing has moved yet.
  ScopeAction* storage = Allocator<ScopeAction>().allocate(capacity);
  ScopeAction* old = Data();
  for (std::uint32_t i = 0; i < m_size; ++i) {
    std::construct_at(storage + i, std::move(old[i]));
    std::destroy_at(old + i);
  }
  // Must come before m_heap is set, because freeing needs the old pointer and old capacity.
  ReleaseStorage();
  m_heap = storage;
  m_capacity = static_cast<std::uint32_t>(capacity);
}

void ActionList::FreeHeapStorage() noexcept {
  Allocator<ScopeAction>().deallocate(m_heap, m_capacity);
  // Makes Data() choose the inline slot again and keeps a later release from freeing the block
  // twice.
  m_capacity = 1;
}

void ActionList::AppendFrom(ActionList& other) {
  if (&other == this || other.Empty()) return;
  if (Empty()) {
    TakeOver(other);
    return;
  }
  Reserve(std::size_t{m_size} + other.m_size);
  // Taken after Reserve, which may have moved the actions.
  ScopeAction* target = Data() + m_size;
  ScopeAction* source = other.Data();
  for (std::uint32_t i = 0; i < other.m_size; ++i) std::construct_at(target + i, std::move(source[i]));
  m_size += other.m_size;
  // Moved-from actions still need destroying.
  other.Clear();
}

}  // namespace qel::detail
