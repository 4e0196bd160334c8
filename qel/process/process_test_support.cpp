/*
 * Converts between wide text and the hexadecimal lines that carry it through a child's output as
 * plain ASCII, and builds texts and reads files for the tests.
 */
#include "qel/process/process_test_support.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qel::testing {

std::string FormatUnits(std::wstring_view text) {
  std::string line;
  for (wchar_t unit : text) {
    if (!line.empty()) line.push_back(' ');
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(unit), 16);
    line.append(digits, end);
  }
  return line;
}

// Inverse of FormatUnits: "2d 78" gives "-x", and an empty line gives an empty text. One blank is
// skipped after each number; a second one throws, since std::from_chars does not skip blanks.
WString ParseUnits(std::string_view line) {
  WString text;
  while (!line.empty()) {
    unsigned long unit = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), unit, 16);
    if (error != std::errc{}) throw std::invalid_argument("not a list of hexadecimal units");
    text.push_back(static_cast<wchar_t>(unit));
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
  return text;
}

WString Units(std::initializer_list<char16_t> units) {
  WString text;
  for (char16_t unit : units) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A stream that failed to open yields no characters, hence the empty result.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace qel::testing
