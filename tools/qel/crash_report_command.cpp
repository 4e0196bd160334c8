// qel crash-report FILE: a crash report with file and line added to every
// frame whose module has debug information, and every name demangled.
#include <CLI/App.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command.h"
#include "qel/faults/crash_reports.h"
#include "qel/process/executable.h"
#include "source_lines.h"

namespace {

constexpr std::string_view kReportStart = "==== QelBase crash report ====";

// Far beyond what a report holds (a header of at most 32 KiB and at most
// 256 frames, each line within two paths' length), so that a file past
// them is no report; lines likewise.
constexpr std::size_t kMaxReportSize = 16 * 1024 * 1024;
constexpr std::size_t kMaxLineLength = 64 * 1024;

// A frame line of a report:
//   "  #3 pc 0x... module PATH +0xOFFSET function NAME+0xDISPLACEMENT"
// (the function part only where the symbol is known).
struct Frame {
  std::size_t number = 0;
  std::string module;
  std::uint64_t offset = 0;
  std::size_t nameStart = std::string::npos;  // where NAME starts in the line
  std::size_t nameEnd = std::string::npos;
};

bool ParseFrame(const std::string& line, Frame& frame) {
  const std::size_t hash = line.find_first_not_of(' ');
  if (hash == std::string::npos || line[hash] != '#') return false;
  frame.number = std::strtoul(line.c_str() + hash + 1, nullptr, 10);
  const std::size_t module = line.find(" module ");
  if (module == std::string::npos) return false;
  const std::size_t function = line.find(" function ", module);
  const std::size_t offset = line.rfind(" +0x", function);
  if (offset == std::string::npos || offset < module) return false;
  frame.module = line.substr(module + 8, offset - module - 8);
  frame.offset = std::strtoull(line.c_str() + offset + 4, nullptr, 16);
  if (function != std::string::npos) {
    frame.nameStart = function + 10;
    frame.nameEnd = line.rfind("+0x");
  }
  return true;
}

// The frame's name demangled, where the report left it mangled.
std::string Demangled(std::string_view name) {
  const std::string mangled(name);
  if (!mangled.starts_with("_Z")) return mangled;
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
  return text != nullptr ? std::string(text.get()) : mangled;
}

class CrashReportCommand final : public qel::tool::Command {
 public:
  void Define(CLI::App& command) override {
    command.add_option("FILE", m_file, "the crash report")->required()->type_name("FILE");
  }
  int Run(qel::tool::Context& context) override;

 private:
  std::string m_file;
};

// Reads the report file into `text`. Returns an empty string, or why the
// file is refused. A pipe or device is never opened: opening a FIFO waits
// for a writer, and /dev/zero never ends.
std::string ReadReport(const std::string& name, std::string& text, int& error) {
  std::error_code status;
  const std::filesystem::file_type type = std::filesystem::status(name, status).type();
  if (status) {
    error = status.value();
    return "cannot be read";
  }
  if (type != std::filesystem::file_type::regular) return "is no regular file";
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    error = errno;
    return "cannot be read";
  }
  text.resize(kMaxReportSize + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) {
    error = errno;
    return "cannot be read";
  }
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxReportSize) return "is far larger than a crash report";
  return {};
}

// The lines of `text`; false when one is longer than a report's line can be.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end > kMaxLineLength) return false;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return true;
}

int CrashReportCommand::Run(qel::tool::Context& context) {
  std::string text;
  int error = 0;
  if (const std::string refusal = ReadReport(m_file, text, error); !refusal.empty())
    return error != 0 ? context.FailWithFile(m_file, error) : context.Fail(m_file + ": " + refusal);
  std::vector<std::string_view> lines;
  if (!SplitLines(text, lines)) return context.Fail(m_file + ": holds no crash report (a line is too long)");
  const auto start = std::find(lines.begin(), lines.end(), kReportStart);
  if (start == lines.end()) return context.Fail(m_file + ": holds no crash report");
  qel::tool::SourceLines sources;
  for (auto current = lines.begin(); current != lines.end(); ++current) {
    std::string line(*current);
    Frame frame;
    if (current < start || !ParseFrame(line, frame)) {
      context.Out() << line << '\n';
      continue;
    }
    if (frame.nameStart != std::string::npos && frame.nameEnd > frame.nameStart) {
      line.replace(frame.nameStart, frame.nameEnd - frame.nameStart,
                   Demangled(std::string_view(line).substr(frame.nameStart, frame.nameEnd - frame.nameStart)));
    }
    // Frames below the first hold return addresses, which may already lie
    // in the next line or function: their call is the byte before.
    const std::uint64_t lookup = frame.number == 0 || frame.offset == 0 ? frame.offset : frame.offset - 1;
    const std::string place = sources.Find(frame.module, lookup);
    context.Out() << line;
    if (!place.empty()) context.Out() << " at " << place;
    context.Out() << '\n';
  }
  return qel::tool::kExitSuccess;
}

// Where qel's own reports go, for the help.
const std::string kSummary =
    "print a crash report, source lines added where they can be read; qel's own reports go to " +
    qel::GetDumpFilePath().lexically_normal().string();

const std::string kDetails =
    "A program that turned crash reports on (qel::Crt::EnableCrashReports; qel does) writes one "
    "when it dies of a fault or an uncaught exception: in its dump folder, named "
    "<program>_[<report id>_]<process id>_CrashReport.txt, and on standard error.\n"
    "This prints the report with every function name demangled. " +
    std::string(qel::tool::SourceLines::kWhatIsRead) +
    ". The exit status is 1 when the file cannot be read, is no regular file, or holds no crash "
    "report.";

const qel::tool::Registration registration{{
    .name = "crash-report",
    .summary = kSummary,
    .details = kDetails,
    .make = [] { return std::make_unique<CrashReportCommand>(); },
}};

}  // namespace
