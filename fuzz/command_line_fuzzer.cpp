// The command-line tokeniser and both searches on arbitrary text.
//
// The input is split at its first 0x01 byte into a name and a command-line
// text, each byte one UTF-16 unit (so blanks, tabs and quotes keep their
// meaning). Checked: the searches never fail; a value found implies the
// switch is present; an installed ParsedCommandLine answers as the text
// searches do; and every argument passed through ParseCmdLine comes back as
// one token, found by its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/process/command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::wstring Widen(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i < size && data[i] != 0; ++i) text.push_back(static_cast<wchar_t>(data[i]));
  return text;
}

void CheckSearches(const std::wstring& text, const std::wstring& name) {
  const qel::WString value = qel::GetCmdLineArgValue(text.c_str(), name.c_str());
  const bool present = qel::IsCmdLineArgPresent(text.c_str(), name.c_str());
  if (!value.empty()) Check(present);

  qel::ParsedCommandLine parsed{qel::WString(text.c_str())};
  Check(parsed.GetArgValue(name.c_str()) == value);
  Check(parsed.IsArgPresent(name.c_str()) == present);
}

// Arguments are the name's bytes split at 0x02; each printable argument
// without a double quote must be present after ParseCmdLine.
void CheckArgumentsStayWhole(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"program"};
  std::string current;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0x02) {
      arguments.push_back(current);
      current.clear();
    } else if (data[i] != 0) {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  qel::ParseCmdLine(static_cast<int>(argv.size()), argv.data());
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool plain = !argument.empty();
    for (unsigned char c : argument) plain = plain && c >= 0x20 && c < 0x7F && c != '"';
    if (!plain) continue;
    const std::wstring wide(argument.begin(), argument.end());
    Check(qel::IsCmdLineArgPresent(wide.c_str()));
  }
  qel::SetCmdLine(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t split = 0;
  while (split < size && data[split] != 0x01) ++split;
  const std::wstring name = Widen(data, split);
  const std::wstring text = split < size ? Widen(data + split + 1, size - split - 1) : std::wstring();
  CheckSearches(text, name);
  CheckArgumentsStayWhole(data, split);
  return 0;
}
