// What a translator is given and what happens when it does not throw: the
// layer's own contract, which E_SEHException (whose translator always
// throws, and reads only the code) leaves untested.
#include "qel/platform/fault_translation.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

namespace Platform = qel::Platform;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs the library's signal handler from one of its own,
// which a translator's exception cannot leave.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// The fault's code and what the platform recorded of it, as the translator
// saw them.
struct Seen {
  unsigned int code = 0;
  std::uintptr_t address = 1;  // the address the faulting access used
  // The rest agrees: the signal (Linux); the faulting instruction's address
  // in the record and in the context (Windows).
  bool restAgrees = false;
};
thread_local Seen t_seen;

struct Translated {};

int* volatile g_null = nullptr;

// (UndefinedBehaviorSanitizer would report the fault before it happens.)
__attribute__((no_sanitize("undefined"))) void ReadThroughNull() {
  static_cast<void>(*static_cast<volatile int*>(g_null));
}

void Record(unsigned int code, void* info) {
  t_seen.code = code;
#if defined(_WIN32)
  const auto& pointers = *static_cast<const EXCEPTION_POINTERS*>(info);
  t_seen.address = pointers.ExceptionRecord->ExceptionInformation[1];
  t_seen.restAgrees =
      reinterpret_cast<DWORD64>(pointers.ExceptionRecord->ExceptionAddress) == pointers.ContextRecord->Rip;
#else
  const auto& signal = *static_cast<const siginfo_t*>(info);
  t_seen.address = reinterpret_cast<std::uintptr_t>(signal.si_addr);
  t_seen.restAgrees = signal.si_signo == SIGSEGV;
#endif
  throw Translated{};
}

TEST(FaultTranslation, TheTranslatorSeesTheSystemsRecordOfTheFault) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer's handler comes first";
  Seen seen;
  bool caught = false;
  std::thread([&] {
    Platform::SetThreadFaultTranslator(&Record);
    try {
      ReadThroughNull();
    } catch (const Translated&) {
      caught = true;
    }
    seen = t_seen;
  }).join();
  EXPECT_TRUE(caught);
  EXPECT_EQ(seen.code, Platform::FaultCode::kAccessViolation);
  EXPECT_EQ(seen.address, 0u);
  EXPECT_TRUE(seen.restAgrees);
}

void ReturnWithoutThrowing(unsigned int /*code*/, void* /*info*/) {}

// How the process ends by the fault: on Windows with its code, and without
// offering a debugger first.
#if defined(_WIN32)
const auto kEndedByTheFault = testing::ExitedWithCode(static_cast<int>(Platform::FaultCode::kAccessViolation));
void EndFaultsWithoutADebugger() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }
#else
const auto kEndedByTheFault = testing::KilledBySignal(SIGSEGV);
void EndFaultsWithoutADebugger() {}
#endif

// The fault goes on as it would have without a translator: here the
// process ends by it.
TEST(FaultTranslationDeathTest, AFaultWhoseTranslatorReturnsTakesItsUsualWay) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer's handler comes first";
  EXPECT_EXIT(
      {
        EndFaultsWithoutADebugger();
        Platform::SetThreadFaultTranslator(&ReturnWithoutThrowing);
        ReadThroughNull();
        std::_Exit(0);
      },
      kEndedByTheFault, "");
}

}  // namespace

// The fault that a translator does not take ends the process by the action
// that was there before the library's: AddressSanitizer would otherwise
// have installed its own report in that place. (Read by the sanitizer
// runtime only; inert in other builds.)
extern "C" const char* __asan_default_options() { return "handle_segv=0"; }
