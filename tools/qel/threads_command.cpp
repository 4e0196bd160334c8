// qel threads: the processors, the task scheduler's thread limit and how
// many threads really take up work right now.
#include <charconv>
#include <ostream>
#include <string>

#include "command.h"
#include "qel/multithread/logical_cpu_count.h"
#include "qel/multithread/task_scheduler.h"

namespace {

using namespace qel::Multithread;

// The limit is checked in full before the scheduler is touched, so a bad value ends the command
// with no setting changed.
int RunThreads(const qel::tool::Invocation& call) {
  if (const std::optional<std::string> limit = call.Value("limit")) {
    unsigned count = 0;
    const char* end = limit->data() + limit->size();
    const auto [stop, error] = std::from_chars(limit->data(), end, count);
    // from_chars takes plain decimal digits here and skips no leading space: an empty value, '-1'
    // and ' 4' give an error, as does a number too large for unsigned. '8x' parses as 8 but leaves
    // stop at the x, short of end, and '0' parses whole, so both need a test of their own.
    if (error != std::errc() || stop != end || count == 0) {
      call.Err() << "qel threads: --limit needs a whole number of threads from 1, not '" << *limit
                 << "'\nTry 'qel threads --help'.\n";
      return qel::tool::kExitUsage;
    }
    // Set ahead of the report, so that the thread limit printed below is read back with N already
    // applied.
    TBBHelper::SetThreadCount(count);
  }
  std::ostream& out = call.Out();
  out << "logical CPUs:  " << GetLogicalCPUCount() << '\n';
  out << "thread limit:  " << TBBHelper::GetThreadCount() << '\n';
  out << "free threads:  " << TBBHelper::EstimateNbThreadsAvailable() << '\n';
  TBBHelper::DeleteTBBScheduler();
  return qel::tool::kExitSuccess;
}

const qel::tool::Registration registration{{
    .name = "threads",
    .summary = "print the CPU count, the thread limit in force and the number of free threads",
    .maxOperands = 0,
    .options = {{.name = "limit", .valueName = "N", .help = "set the library's thread limit to N first"}},
    .details = "free threads: how many threads take up work together within 25 ms, measured now.",
    .run = RunThreads,
}};

}  // namespace
