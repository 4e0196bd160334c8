// qel::Collection::Span<T>: a view of contiguous elements, passed by value.
// Its layout is fixed for callers in other modules: the element count, then
// the pointer to the first element, two 64-bit fields.
//
//   qel::Vector<qel::WString> folders = ...;
//   qel::Collection::Span<const qel::WString> view(folders);
//   for (const auto& folder : view) ...
#pragma once

#include <cstddef>
#include <iterator>
#include <ranges>
#include <type_traits>

namespace qel::Collection {

template <class T, std::ptrdiff_t Extent = -1>
class Span {
  static_assert(Extent == -1, "qel::Collection::Span has a dynamic extent only");

 public:
  using element_type = T;
  using value_type = std::remove_cv_t<T>;
  using size_type = std::size_t;
  using pointer = T*;
  using reference = T&;
  using iterator = T*;

  constexpr Span() noexcept = default;
  constexpr Span(T* data, std::size_t count) noexcept : m_count(count), m_data(data) {}
  /// A view of any contiguous range whose elements convert to T
  /// (qel::Vector, std::array, a C array, another Span).
  template <class Range>
    requires(std::ranges::contiguous_range<Range&> && std::ranges::sized_range<Range&> &&
             std::is_convertible_v<std::remove_reference_t<std::ranges::range_reference_t<Range&>> (*)[], T (*)[]>)
  constexpr Span(Range&& range) noexcept  // NOLINT(google-explicit-constructor)
      : m_count(std::ranges::size(range)), m_data(std::ranges::data(range)) {}

  [[nodiscard]] constexpr std::size_t size() const noexcept { return m_count; }
  [[nodiscard]] constexpr bool empty() const noexcept { return m_count == 0; }
  [[nodiscard]] constexpr T* data() const noexcept { return m_data; }
  constexpr T* begin() const noexcept { return m_data; }
  constexpr T* end() const noexcept { return m_data + m_count; }
  constexpr T& operator[](std::size_t index) const noexcept { return m_data[index]; }

 private:
  std::size_t m_count = 0;
  T* m_data = nullptr;
};

static_assert(sizeof(Span<int>) == 16, "Span is two 64-bit fields");

}  // namespace qel::Collection
