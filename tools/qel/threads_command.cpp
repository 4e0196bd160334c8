// qel threads: the processors, the task scheduler's thread limit and how
// many threads really take up work right now.
#include <CLI/App.hpp>
#include <CLI/Validators.hpp>

#include <charconv>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "command.h"
#include "qel/multithread/logical_cpu_count.h"
#include "qel/multithread/task_scheduler.h"

namespace {

using namespace qel::Multithread;

// A thread count: a whole number from 1, digits only.
std::optional<unsigned> ParseThreadCount(const std::string& text) {
  unsigned count = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || stop != end || count == 0) return std::nullopt;
  return count;
}

class ThreadsCommand final : public qel::tool::Command {
 public:
  void Define(CLI::App& command) override {
    command.add_option("--limit", m_limit, "set the library's thread limit to N first")
        ->type_name("N")
        ->check(CLI::Validator(
            [](const std::string& value) {
              return ParseThreadCount(value) ? std::string()
                                             : "needs a whole number of threads from 1, not '" + value + "'";
            },
            /*validator_desc=*/""));
  }
  int Run(qel::tool::Context& context) override {
    if (m_limit) TBBHelper::SetThreadCount(*ParseThreadCount(*m_limit));
    std::ostream& out = context.Out();
    out << "logical CPUs:  " << GetLogicalCPUCount() << '\n';
    out << "thread limit:  " << TBBHelper::GetThreadCount() << '\n';
    out << "free threads:  " << TBBHelper::EstimateNbThreadsAvailable() << '\n';
    TBBHelper::DeleteTBBScheduler();
    return qel::tool::kExitSuccess;
  }

 private:
  std::optional<std::string> m_limit;
};

const qel::tool::Registration registration{{
    .name = "threads",
    .summary = "print the CPU count, the thread limit in force and the number of free threads",
    .details = "free threads: how many threads take up work together within 25 ms, measured now.",
    .make = [] { return std::make_unique<ThreadsCommand>(); },
}};

}  // namespace
