// qel crash-report FILE: a crash report with file and line added to every
// frame whose module has debug information, and every name demangled.
#include <CLI/App.hpp>

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "command.h"
#include "qel/process/crash_reports.h"
#include "qel/process/executable.h"
#include "source_lines.h"

namespace {

constexpr std::string_view kReportStart = "==== QelBase crash report ====";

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

int CrashReportCommand::Run(qel::tool::Context& context) {
  std::ifstream file(m_file);
  if (!file) return context.FailWithFile(m_file, errno);
  qel::tool::SourceLines sources;
  bool isReport = false;
  for (std::string line; std::getline(file, line);) {
    isReport = isReport || line == kReportStart;
    Frame frame;
    if (!isReport || !ParseFrame(line, frame)) {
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
  if (file.bad()) return context.FailWithFile(m_file, errno);
  if (!isReport) return context.Fail(m_file + ": holds no crash report");
  return qel::tool::kExitSuccess;
}

// Where qel's own reports go, for the help.
const std::string kSummary = "print a crash report with source lines; qel's own reports go to " +
                             qel::GetDumpFilePath().lexically_normal().string();

const qel::tool::Registration registration{{
    .name = "crash-report",
    .summary = kSummary,
    .details = "A program that turned crash reports on (qel::Crt::EnableCrashReports; qel does) writes one "
               "when it dies of a fault or an uncaught exception: in its dump folder, named "
               "<program>_[<report id>_]<process id>_CrashReport.txt, and on standard error.\n"
               "This prints the report with each frame's file and line where its module has debug "
               "information (beside it, or under /usr/lib/debug) and every function name demangled. The "
               "exit status is 1 when the file cannot be read or holds no crash report.",
    .make = [] { return std::make_unique<CrashReportCommand>(); },
}};

}  // namespace
