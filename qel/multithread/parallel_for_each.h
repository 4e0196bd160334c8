// A parallel loop over a range that honours the cancellation of the task
// group it runs in, and an adaptor that lets a tbb::blocked_range split a
// range of integers.
//
//   using qel::Multithread::TBBHelper::IntegralIteratorAdaptor;
//   qel::Multithread::TBBHelper::ParallelForEach(
//       tbb::blocked_range<IntegralIteratorAdaptor<int>>(IntegralIteratorAdaptor<int>(0),
//                                                        IntegralIteratorAdaptor<int>(count)),
//       [&](int index) { points[index] = Transform(points[index]); });
//
// Called from a task whose group is cancelled (because another task of the
// group threw, or someone cancelled it), the loop stops early and throws
// E_TbbTasksCancelled instead of returning as if all work were done.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task.h>
#include <oneapi/tbb/task_group.h>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "qel/memory/exceptions.h"
#include "qel/multithread/race_annotations.h"

namespace qel::Multithread::TBBHelper {

/// One integral value with the operations a tbb::blocked_range needs to
/// split a range of such values: the range's size is the difference of its
/// ends, which must fit std::ptrdiff_t.
template <class T>
class IntegralIteratorAdaptor {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>,
                "IntegralIteratorAdaptor walks a range of integers");

 public:
  using value_type = T;
  using difference_type = std::ptrdiff_t;

  constexpr explicit IntegralIteratorAdaptor(T value) noexcept : m_value(value) {}

  constexpr T operator*() const noexcept { return m_value; }

  constexpr IntegralIteratorAdaptor& operator++() noexcept {
    ++m_value;
    return *this;
  }

  friend constexpr bool operator!=(IntegralIteratorAdaptor left, IntegralIteratorAdaptor right) noexcept {
    return left.m_value != right.m_value;
  }
  friend constexpr bool operator<(IntegralIteratorAdaptor left, IntegralIteratorAdaptor right) noexcept {
    return left.m_value < right.m_value;
  }
  friend constexpr difference_type operator-(IntegralIteratorAdaptor end, IntegralIteratorAdaptor begin) noexcept {
    return static_cast<difference_type>(end.m_value) - static_cast<difference_type>(begin.m_value);
  }
  friend constexpr IntegralIteratorAdaptor operator+(IntegralIteratorAdaptor position, difference_type count) noexcept {
    return IntegralIteratorAdaptor(static_cast<T>(static_cast<difference_type>(position.m_value) + count));
  }
  // Proportional splitting (other partitioners) steps back from the end.
  friend constexpr IntegralIteratorAdaptor operator-(IntegralIteratorAdaptor position, std::size_t count) noexcept {
    return IntegralIteratorAdaptor(
        static_cast<T>(static_cast<difference_type>(position.m_value) - static_cast<difference_type>(count)));
  }

 private:
  T m_value;
};

/// Calls `function` once with each position of `range` (dereferenced: the
/// integer, for IntegralIteratorAdaptor), in parallel over sub-ranges and
/// in increasing order within each. `function` is called concurrently from
/// several threads through a const reference, as oneTBB calls loop bodies.
///
/// An exception of `function` cancels the loop and reaches the caller.
/// Throws Exception::E_TbbTasksCancelled when the calling thread runs a task
/// whose group is cancelled, also when the cancellation cut the loop short.
template <class Iterator, class Function>
void ParallelForEach(tbb::blocked_range<Iterator>&& range, Function function) {
  static_assert(std::is_invocable_v<const Function&, decltype(*std::declval<const Iterator&>())>,
                "ParallelForEach calls the function through a const reference with each dereferenced position");
  if (!range.empty()) {
    // A context of the default, bound kind: it is a child of the calling
    // task's context, so cancelling the caller's group cancels the loop.
    tbb::task_group_context context;
    auto loopBody = [&body = std::as_const(function)](const tbb::blocked_range<Iterator>& part) {
      for (Iterator position = part.begin(); position != part.end(); ++position) {
        std::invoke(body, *position);
      }
    };
    if constexpr (detail::kThreadSanitizer) {
      const detail::ReceiveOnExit loopEnded(&context);
      const detail::HandedOver<decltype(loopBody)> handedOver(loopBody, &context);
      tbb::parallel_for(range, handedOver, tbb::auto_partitioner(), context);
    } else {
      tbb::parallel_for(range, loopBody, tbb::auto_partitioner(), context);
    }
  }
  if (tbb::is_current_task_group_canceling()) throw Exception::E_TbbTasksCancelled();
}

}  // namespace qel::Multithread::TBBHelper
