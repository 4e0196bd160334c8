// Fault translation and floating-point masking against what code does
// without the library: a SIGSEGV handler that siglongjmps back, and the C
// library's feholdexcept / fesetenv pair.
#include <benchmark/benchmark.h>
#include <setjmp.h>
#include <signal.h>

#include <cfenv>

#include "comparison.h"
#include "qel/faults/fpe_control.h"
#include "qel/faults/scope_fpe_disabler.h"
#include "qel/memory/exceptions.h"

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

}  // namespace
