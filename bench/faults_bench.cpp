// Fault translation and floating-point masking against what code does
// without the library: a SIGSEGV handler that siglongjmps back, and the C
// library's feholdexcept / fesetenv pair. Crash reports: what they cost a
// process that does not crash (nothing runs on its paths; a translated
// fault and an exception show it), and how long a crash takes from the
// fault to the report written (file and standard error), measured in child
// processes that crash with 64 frames on the stack.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "comparison.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/fpe_control.h"
#include "qel/memory/scope_fpe_disabler.h"
#include "qel/process/crash_reports.h"
#include "qel/process/executable.h"

namespace {

using qel::Exception::E_SEHException;

[[gnu::noinline]] void ReadThroughNull() {
  int* volatile pointer = nullptr;
  static_cast<void>(*static_cast<volatile int*>(pointer));
}

void CaughtNullRead(benchmark::State& state) {
  E_SEHException::EnableSEHException();
  for (auto _ : state) {
    try {
      ReadThroughNull();
    } catch (const E_SEHException& fault) {
      benchmark::DoNotOptimize(fault.what());
    }
  }
}

thread_local sigjmp_buf t_recovery;

void JumpBack(int /*signal*/) { siglongjmp(t_recovery, 1); }

// The peer installs its own handler for the run and puts the library's back.
void JumpedNullRead(benchmark::State& state) {
  struct sigaction jump {};
  struct sigaction previous {};
  jump.sa_handler = &JumpBack;
  sigemptyset(&jump.sa_mask);
  sigaction(SIGSEGV, &jump, &previous);
  for (auto _ : state) {
    if (sigsetjmp(t_recovery, 1) == 0) ReadThroughNull();
  }
  sigaction(SIGSEGV, &previous, nullptr);
}

// Unwinding looks up each frame's tables twice (search, then cleanup) and
// runs the destructors on the way; siglongjmp only reloads registers and
// skips them. That difference is what the goal allows for.
const qel::bench::Comparison g_nullRead{
    "fault caught after a null read",
    {"E_SEHException", CaughtNullRead},
    {{"sigsetjmp / siglongjmp", 0.25, JumpedNullRead}}};

void DisablerScope(benchmark::State& state) {
  qel::FPE::ActiveFPE();
  for (auto _ : state) {
    const qel::ScopeFPEDisabler quiet;
    benchmark::ClobberMemory();
  }
  // The other benchmarks run on this thread and expect nothing to trap.
  std::fesetenv(FE_DFL_ENV);
}

void HoldAndSetEnvironment(benchmark::State& state) {
  for (auto _ : state) {
    std::fenv_t saved;
    std::feholdexcept(&saved);
    benchmark::ClobberMemory();
    std::fesetenv(&saved);
  }
}

// The disabler takes the library-wide mutex twice and loads both control
// registers twice; the peer holds no lock.
const qel::bench::Comparison g_disabler{
    "floating-point exceptions masked for a scope",
    {"ScopeFPEDisabler", DisablerScope},
    {{"feholdexcept / fesetenv", 0.4, HoldAndSetEnvironment}}};

[[gnu::noinline]] void Throw() { throw std::runtime_error("caught"); }

void CaughtExceptions(benchmark::State& state) {
  for (auto _ : state) {
    try {
      Throw();
    } catch (const std::runtime_error& error) {
      benchmark::DoNotOptimize(error.what());
    }
  }
}

// Runs `body` with crash reports on, and turns them off again for the peer.
auto WithReports(void (*body)(benchmark::State&)) {
  return [body](benchmark::State& state) {
    qel::Crt::EnableCrashReports();
    body(state);
    qel::Crt::DisableCrashReports();
  };
}

const qel::bench::Comparison g_translatedFault{
    "fault translated, crash reports on",
    {"reports on", WithReports(&CaughtNullRead)},
    {{"reports off", 0.95, &CaughtNullRead}}};

const qel::bench::Comparison g_exception{
    "exception thrown and caught, crash reports on",
    {"reports on", WithReports(&CaughtExceptions)},
    {{"reports off", 0.95, &CaughtExceptions}}};

constexpr int kFrames = 64;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

int g_stampPipe = -1;
volatile int g_depthLimit = kFrames;

void Stamp() {
  const std::int64_t stamp = MonotonicNanoseconds();
  static_cast<void>(write(g_stampPipe, &stamp, sizeof stamp));
}

[[gnu::noinline]] int CrashAtDepth(int depth) {
  if (depth == g_depthLimit) {
    Stamp();
    ReadThroughNull();
    return 0;
  }
  return CrashAtDepth(depth + 1) + 1;
}

// The child's own SIGSEGV handler, in place before the reports: it runs
// once the report is written.
void StampAndExit(int /*signal*/) {
  Stamp();
  _exit(0);
}

// Each iteration forks a child that crashes 64 frames deep; the time runs
// from the fault (stamped by the child just before it) to the child's own
// handler, which runs once the report is written.
void CrashesOf64Frames(benchmark::State& state, bool reports) {
  const std::filesystem::path folder = qel::GetDumpFilePath();
  for (auto _ : state) {
    int stamps[2];
    if (pipe(stamps) != 0) state.SkipWithError("no pipe");
    const pid_t child = fork();
    if (child == 0) {
      g_stampPipe = stamps[1];
      signal(SIGSEGV, &StampAndExit);
      if (reports) qel::Crt::EnableCrashReports();
      dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
      // A thread of its own: this one translates faults, since an earlier
      // benchmark enabled that here.
      std::thread([] { _exit(CrashAtDepth(1)); }).join();
    }
    close(stamps[1]);
    std::int64_t fault = 0;
    std::int64_t handled = 0;
    const bool stamped = read(stamps[0], &fault, sizeof fault) == sizeof fault &&
                         read(stamps[0], &handled, sizeof handled) == sizeof handled;
    int status = 0;
    waitpid(child, &status, 0);
    close(stamps[0]);
    const std::filesystem::path report = folder / ("qel_bench_" + std::to_string(child) + "_CrashReport.txt");
    if (!stamped || std::filesystem::exists(report) != reports) state.SkipWithError("the child did not crash as planned");
    state.SetIterationTime(static_cast<double>(handled - fault) / 1e9);
    std::filesystem::remove(report);
  }
}

// The peer is the same crash without a report: the signal's delivery to
// the child's handler, for reference.
const qel::bench::Comparison g_crash{
    "fault to report written, 64 frames",
    {"report", [](benchmark::State& state) { CrashesOf64Frames(state, true); }},
    {{"no report", 0.0, [](benchmark::State& state) { CrashesOf64Frames(state, false); }}},
    [](benchmark::internal::Benchmark* benchmark) {
      benchmark->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
    }};

}  // namespace
