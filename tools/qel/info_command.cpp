// qel info: what the library can tell about this process and machine.
#include <CLI/App.hpp>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "command.h"
#include "qel/memory/allocation.h"
#include "qel/memory/memory_statistics.h"
#include "qel/process/executable.h"
#include "qel/process/process_info.h"

namespace {

// The library's texts are UTF-16; the terminal wants UTF-8. The filesystem
// converts char16_t text without consulting the locale.
std::string ToUtf8(const qel::WString& text) {
  // Each wide character is copied as one UTF-16 unit, so surrogate pairs stay two units until the
  // path constructor joins them.
  return std::filesystem::path(std::u16string(text.begin(), text.end())).string();
}

// A path as the terminal gets it: its own bytes on Linux (a name that is
// not UTF-8 keeps them), UTF-8 on Windows, whose paths are UTF-16.
std::string Bytes(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Values line up 21 characters in, colon included: "folder" gets 14 blanks, "allocator committed"
// (19 characters) gets one. Longer labels keep one blank. The value can be of any type the stream
// can print, so text and numbers share this helper.
void Line(std::ostream& out, std::string_view label, const auto& value, std::string_view unit = {}) {
  out << label << ':' << std::string(label.size() < 20 ? 20 - label.size() : 1, ' ') << value;
  if (!unit.empty()) out << ' ' << unit;
  out << '\n';
}

class InfoCommand final : public qel::tool::Command {
 public:
  void Define(CLI::App&) override {}
  int Run(qel::tool::Context& context) override;
};

int InfoCommand::Run(qel::tool::Context& context) {
  std::ostream& out = context.Out();
  // Names as their bytes, as ls prints them to a pipe: a folder whose name
  // is not UTF-8 is still the one to cd to.
  const std::filesystem::path executable = qel::GetExecutableFilePath();
  Line(out, "executable", Bytes(executable));
  Line(out, "folder", Bytes(executable.parent_path() / ""));
  Line(out, "base name", Bytes(executable.stem()));
  Line(out, "process id", qel::GetProcessId());
  Line(out, "run id", ToUtf8(qel::GetExecutionUniqueId()));
  Line(out, "compiler", std::string_view(qel::GetCompilerVersionInfo()));
  Line(out, "process resident", qel::Memory::GetProcessMemoryUsage(), "bytes");
  Line(out, "process peak", qel::Memory::GetProcessMaxMemoryUsage(), "bytes");
  Line(out, "system memory", qel::Memory::GetSystemMemory(), "bytes");
  Line(out, "system available", qel::Memory::GetSystemMemoryAvailable(), "bytes");
  Line(out, "system load", qel::Memory::GetSystemMemoryPercentUsed(), "%");
  Line(out, "allocator committed", qel::GetAllocationSize(), "bytes");
  Line(out, "allocator resident", qel::GetMemoryUsage(), "bytes");
  return qel::tool::kExitSuccess;
}

const qel::tool::Registration registration{{
    .name = "info",
    .summary = "print what the library knows about this process and machine",
    .details = "Memory figures are the operating system's at the moment of the call; the system load is the "
               "share of physical memory not available, in percent.",
    .make = [] { return std::make_unique<InfoCommand>(); },
}};

}  // namespace
