// Composing text where nothing may allocate: a crash report is written from
// a signal handler, after the heap may have been corrupted, so its text goes
// through a buffer fixed in advance and leaves it through a sink (a file
// descriptor's write, for instance) whenever the buffer fills.
//
//   char buffer[4096];
//   FixedText text(buffer, &WriteToDescriptor, &descriptor);
//   text.Add("thread ").AddDecimal(id).Add("\n");
//   text.Flush();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel::detail {

class FixedText {
 public:
  /// Receives each full buffer and, at Flush, the rest.
  using Sink = void (*)(void* context, const char* data, std::size_t size) noexcept;

  /// Text collects in `buffer` (which must not be empty) and goes to
  /// `sink(context, ...)`.
  FixedText(std::span<char> buffer, Sink sink, void* context) noexcept
      : m_buffer(buffer), m_sink(sink), m_context(context) {}
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  FixedText& Add(std::string_view text) noexcept;
  FixedText& Add(char character) noexcept { return Add(std::string_view(&character, 1)); }
  FixedText& AddDecimal(std::uint64_t value) noexcept;
  /// "0x" and the value in lower-case hexadecimal, at least `digits` digits.
  FixedText& AddHex(std::uint64_t value, int digits = 1) noexcept;
  /// UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
  FixedText& AddUtf16(std::basic_string_view<wchar_t> units) noexcept;
  /// A moment as "YYYY-MM-DD hh:mm:ss.mmm UTC", from seconds since 1970
  /// (UTC, leap seconds not counted) and milliseconds.
  FixedText& AddUtcTime(std::int64_t seconds, unsigned int milliseconds) noexcept;

  /// What was collected since the last flush.
  [[nodiscard]] std::string_view Pending() const noexcept { return {m_buffer.data(), m_used}; }

  /// Hands what is collected to the sink.
  void Flush() noexcept;

 private:
  FixedText& AddPadded(std::uint64_t value, int digits) noexcept;

  std::span<char> m_buffer;
  std::size_t m_used = 0;
  Sink m_sink;
  void* m_context;
};

}  // namespace qel::detail
