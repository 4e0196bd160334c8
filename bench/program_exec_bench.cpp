// ProgramExec against what a user would write with the system alone:
// posix_spawn with a pipe and a read loop for a program's large output, and
// posix_spawn + waitpid for the cost of starting a program at all.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "comparison.h"
#include "qel/io/process/program_exec.h"

extern char** environ;

namespace {

constexpr std::size_t kLargeOutput = 64 << 20;
// dd writes in blocks of 1 MiB, so that the producer is never what limits.
char kDd[] = "/bin/dd";
char kZero[] = "if=/dev/zero";
char kBlock[] = "bs=1M";
char kCount[] = "count=64";
char kQuiet[] = "status=none";
char* kDdArguments[] = {kDd, kZero, kBlock, kCount, kQuiet, nullptr};

void ProgramExecLargeOutput(benchmark::State& state) {
  const qel::Vector<qel::String> arguments = {kZero, kBlock, kCount, kQuiet};
  for (auto _ : state) {
    const qel::IO::ProgramExecResult run = qel::IO::ProgramExec(kDd, arguments);
    if (run.end != qel::IO::EProgramEnd::Exited || run.output.size() != kLargeOutput)
      state.SkipWithError("dd failed");
    benchmark::DoNotOptimize(run.output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeOutput));
}

// The plain way: one pipe for standard output, read until its end.
void SpawnAndReadLargeOutput(benchmark::State& state) {
  for (auto _ : state) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return state.SkipWithError("pipe2 failed");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, kDd, &actions, nullptr, kDdArguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string output;
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
      if (count > 0) {
        output.append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(ends[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || output.size() != kLargeOutput)
      state.SkipWithError("dd failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeOutput));
}

const qel::bench::Comparison g_largeOutput{
    "ProgramExec 64 MiB of output",
    {"qel::IO::ProgramExec", ProgramExecLargeOutput},
    {{"posix_spawn + read", 0.9, SpawnAndReadLargeOutput}},
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }};

char kTrue[] = "/bin/true";
char* kTrueArguments[] = {kTrue, nullptr};

// With the default options: both streams captured, no input.
void ProgramExecStart(benchmark::State& state) {
  const qel::Vector<qel::String> none;
  for (auto _ : state) {
    const qel::IO::ProgramExecResult run = qel::IO::ProgramExec(kTrue, none);
    if (run.end != qel::IO::EProgramEnd::Exited || run.exitCode != 0) state.SkipWithError("true failed");
  }
}

void SpawnAndWaitStart(benchmark::State& state) {
  for (auto _ : state) {
    pid_t child = 0;
    int status = 0;
    if (::posix_spawn(&child, kTrue, nullptr, nullptr, kTrueArguments, environ) != 0 ||
        ::waitpid(child, &status, 0) != child || status != 0)
      state.SkipWithError("true failed");
  }
}

const qel::bench::Comparison g_start{
    "ProgramExec 1,000 starts of /bin/true",
    {"qel::IO::ProgramExec", ProgramExecStart},
    {{"posix_spawn + waitpid", 0.9, SpawnAndWaitStart}},
    [](benchmark::internal::Benchmark* b) { b->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime(); }};

}  // namespace
