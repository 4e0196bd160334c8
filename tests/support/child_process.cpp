// What the tests' child processes share on every system: a program's
// output as lines, and copies of programs.
#include "tests/support/child_process.h"

namespace qel::testing {

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory) {
  return AsProgramRun(RunChild(program, arguments, {.workingDirectory = workingDirectory}));
}

ProgramRun AsProgramRun(const ChildRun& run) {
  ProgramRun result{.processId = run.processId, .exitCode = run.endedBySignal ? -1 : run.status};
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    // Text-mode output on Windows ends its lines with "\r\n".
    const std::size_t length = end > start && run.out[end - 1] == '\r' ? end - start - 1 : end - start;
    result.lines.emplace_back(run.out, start, length);
    start = end + 1;
  }
  return result;
}

void CopyProgram(const std::filesystem::path& program, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  fs::copy_file(program, target);
  for (const fs::directory_entry& entry : fs::directory_iterator(program.parent_path())) {
    const fs::path beside = target.parent_path() / entry.path().filename();
    if (entry.path().extension() == ".dll" && !fs::exists(beside)) fs::copy_file(entry.path(), beside);
  }
}

}  // namespace qel::testing
