// The process environment's queries against what a user would write instead:
// a switch search against a loop over argv, and the resident-memory figure
// against reading /proc/self/status with a stream.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comparison.h"
#include "qel/process/command_line.h"
#include "qel/process/memory_statistics.h"

namespace {

// A realistic command line of a viewer started by a test harness; the
// switch looked for is absent, so both sides read every argument.
const std::vector<std::string> kArguments{
    "/opt/viewer/bin/Viewer", "--Project=/data/scans/site_04.prj", "--Threads=12", "--Verbose", "--Log=/tmp/viewer.log",
    "--ReportId=1742",        "--Theme=dark",                       "--NoSplash",  "--Cache=4096",
    "--Locale=en_GB",         "--Renderer=opengl",                  "--Dump=off"};
constexpr const char* kName = "--NoBreakIfFailed";
constexpr const wchar_t* kWideName = L"--NoBreakIfFailed";

qel::WString JoinedCommandLine() {
  qel::WString line;
  for (const std::string& argument : kArguments) {
    line.push_back(L' ');
    line.append(argument.begin(), argument.end());
  }
  return line;
}

void LibrarySearch(benchmark::State& state) {
  const qel::WString line = JoinedCommandLine();
  for (auto _ : state) benchmark::DoNotOptimize(qel::IsCmdLineArgPresent(line.c_str(), kWideName));
}

void ArgvLoop(benchmark::State& state) {
  const std::size_t length = std::strlen(kName);
  for (auto _ : state) {
    bool present = false;
    for (const std::string& argument : kArguments) {
      if (::strncasecmp(argument.c_str(), kName, length) == 0 && (argument[length] == '\0' || argument[length] == '=')) {
        present = true;
        break;
      }
    }
    benchmark::DoNotOptimize(present);
  }
}

const qel::bench::Comparison g_switch{
    "switch search, 12 arguments",
    {"qel::IsCmdLineArgPresent", LibrarySearch},
    {{"strncasecmp over argv", 0.5, ArgvLoop}}};

void LibraryResident(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qel::Memory::GetProcessMemoryUsage());
}

void StreamResident(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long kibibytes = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) {
        kibibytes = std::stoull(line.substr(6));
        break;
      }
    }
    benchmark::DoNotOptimize(kibibytes * 1024);
  }
}

const qel::bench::Comparison g_resident{
    "resident memory figure",
    {"qel::Memory::GetProcessMemoryUsage", LibraryResident},
    {{"std::ifstream of /proc/self/status", 1.0, StreamResident}}};

}  // namespace
