#include "qel/process/process_test_support.h"

#include <charconv>
#include <stdexcept>

namespace qel::testing {

void CopyProgram(const std::filesystem::path& program, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  fs::copy_file(program, target);
  for (const fs::directory_entry& entry : fs::directory_iterator(program.parent_path())) {
    const fs::path beside = target.parent_path() / entry.path().filename();
    if (entry.path().extension() == ".dll" && !fs::exists(beside)) fs::copy_file(entry.path(), beside);
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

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

}  // namespace qel::testing
