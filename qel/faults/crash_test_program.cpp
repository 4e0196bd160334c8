// A program that crashes on purpose, for the tests of crash reports: each
// mode crashes one way, with reports turned on ("reports") or not ("plain"),
// so that a test can compare the report and the way the process ended.
//
//   crash_test_program MODE reports|plain|switched-off [MODULE] [ARGUMENT...]
//
// "reports" turns reports on from eight threads at once; "switched-off"
// turns them on and off again.
//
// The crashing functions are named, never inlined, and do something after
// the crash, so that they keep a frame of their own for the report to name.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qel/faults/crash_reports.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/heap_functions.h"
#include "qel/multithread/global_tasks.h"
#include "qel/multithread/task_scheduler.h"

#define QEL_CRASHES __attribute__((noinline, no_sanitize("undefined")))

namespace {

volatile int g_sink = 0;
int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_minusOne = -1;
volatile int g_intMin = INT_MIN;
void (*volatile g_nowhere)() = nullptr;

// Standard error, without the C library's buffers.
void Say(const char* text) {
#if defined(_WIN32)
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
#else
  static_cast<void>(write(STDERR_FILENO, text, std::strlen(text)));
#endif
}

}  // namespace

QEL_CRASHES void CrashByNullWrite() {
  *g_null = 1;
  g_sink = g_sink + 1;
}

QEL_CRASHES void CrashByDivisionByZero() {
  g_sink = 1 / g_zero;
  g_sink = g_sink + 1;
}

// INT_MIN / -1: a quotient too large for its register.
QEL_CRASHES void CrashByIntegerOverflow() {
  g_sink = g_intMin / g_minusOne;
  g_sink = g_sink + 1;
}

QEL_CRASHES void CrashByIllegalInstruction() {
  asm volatile("ud2");
  g_sink = g_sink + 1;
}

QEL_CRASHES int CrashByStackOverflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (g_zero != 0) return frame[0];  // never: the recursion is endless
  return CrashByStackOverflow(depth + 1) + frame[0];
}

QEL_CRASHES void CrashByAbort() {
  std::abort();
  g_sink = g_sink + 1;
}

QEL_CRASHES void ThrowOutOfMain() {
  throw std::runtime_error("nobody catches this");
  g_sink = g_sink + 1;
}

QEL_CRASHES void ThrowLogicError() { throw std::logic_error("a task broke its promise"); }

QEL_CRASHES void ThrowThroughNoexcept() noexcept {
  ThrowLogicError();
  g_sink = g_sink + 1;
}

// A frame of the test program above the faulting one: the report's stack
// goes on past the crashing function.
QEL_CRASHES void CallFromMain(void (*crash)()) {
  crash();
  g_sink = g_sink + 1;
}

namespace {

// Once set, any use of the C library's heap or the library's ends the
// process with exit status 99: the report must be written without them.
volatile bool g_heapPoisoned = false;

[[noreturn]] void HeapUsedAfterTheCrash() {
  Say("heap used while reporting\n");
  std::_Exit(99);
}

void* PoisonedMalloc(std::size_t /*size*/) { HeapUsedAfterTheCrash(); }
void* PoisonedCalloc(std::size_t /*count*/, std::size_t /*size*/) { HeapUsedAfterTheCrash(); }
void* PoisonedRealloc(void* /*block*/, std::size_t /*size*/) { HeapUsedAfterTheCrash(); }
void PoisonedFree(void* /*block*/) { HeapUsedAfterTheCrash(); }

void PoisonTheHeaps() {
  qel::Memory::SetHeapFunctions({&PoisonedMalloc, &PoisonedCalloc, &PoisonedRealloc, &PoisonedFree});
  g_heapPoisoned = true;
}

// The module's function that crashes, or null when the module or the
// function cannot be had.
using ModuleFunction = void (*)();
ModuleFunction LoadCrashingFunction(const char* module) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(module);
  return library == nullptr
             ? nullptr
             : reinterpret_cast<ModuleFunction>(reinterpret_cast<void*>(GetProcAddress(library, "QelCrashTestModuleCrash")));
#else
  void* library = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  return library == nullptr ? nullptr : reinterpret_cast<ModuleFunction>(dlsym(library, "QelCrashTestModuleCrash"));
#endif
}

// Two threads whose exceptions reach std::terminate at once.
void ThrowOnTwoThreads() {
  std::atomic<int> ready{0};
  const auto body = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    ThrowThroughNoexcept();
  };
  std::thread first(body);
  std::thread second(body);
  first.join();
  second.join();
}

#if defined(_WIN32)
// The program's own unhandled-exception filters, installed before reports
// are turned on.
LONG WINAPI OwnHandler(EXCEPTION_POINTERS* /*exception*/) {
  Say("own handler\n");
  std::_Exit(42);
}

// A page reserved without access, which the program's own filter commits
// when it is written: a fault the program resolves, and goes on from.
char* const g_reservedPage = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));

LONG WINAPI ResolvingFilter(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const auto* address = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
  if (address < g_reservedPage || address >= g_reservedPage + 4096) return EXCEPTION_CONTINUE_SEARCH;
  if (VirtualAlloc(g_reservedPage, 4096, MEM_COMMIT, PAGE_READWRITE) == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// What a mode changes before reports are turned on.
void PrepareMode(std::string_view mode) {
  if (mode == "own-handler") {
    SetUnhandledExceptionFilter(&OwnHandler);
  } else if (mode == "handler-resolves") {
    SetUnhandledExceptionFilter(&ResolvingFilter);
  }
}

// The modes that only this system has.
void AddSystemModes(std::map<std::string_view, std::function<void()>>& modes) {
  modes.emplace("handler-resolves", [] {
    *static_cast<volatile char*>(g_reservedPage) = 1;  // resolved by the filter: no crash
    std::thread([] { CallFromMain(&CrashByNullWrite); }).join();
  });
}
#else
// The program's own signal handlers, installed before reports are turned on.
void OwnHandler(int /*signal*/) {
  Say("own handler\n");
  _exit(42);
}

void SayAndReturn(int /*signal*/) { Say("own handler\n"); }

// Returns without resolving the fault, which comes back at once, until it
// gives up (the test must end).
void RefaultingHandler(int /*signal*/) {
  static int calls = 0;
  if (++calls == 1000) {
    Say("own handler gave up\n");
    _exit(43);
  }
}

// Pages that the program's own SIGSEGV handler makes writable at their
// first write, or that its handler jumps out of; a fault anywhere else sets
// the default action and returns, to end the process at the retry.
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kPages = 40;
char* g_pages = nullptr;
sigjmp_buf g_pageJump;

bool IsOnPages(const siginfo_t& info) {
  const auto* address = static_cast<const char*>(info.si_addr);
  return g_pages != nullptr && address >= g_pages && address < g_pages + kPages * kPageSize;
}

void ResolvingHandler(int signal, siginfo_t* info, void* /*context*/) {
  if (IsOnPages(*info)) {
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(info->si_addr) - g_pages);
    mprotect(g_pages + offset / kPageSize * kPageSize, kPageSize, PROT_READ | PROT_WRITE);
    return;
  }
  ::signal(signal, SIG_DFL);
}

void JumpingHandler(int signal, siginfo_t* info, void* /*context*/) {
  if (IsOnPages(*info)) siglongjmp(g_pageJump, 1);
  ::signal(signal, SIG_DFL);
}

void InstallPageHandler(void (*handler)(int, siginfo_t*, void*)) {
  g_pages = static_cast<char*>(mmap(nullptr, kPages * kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
}

// Runs on as a user that cannot make the dump folder (the test makes its
// parent read-only), dumpable still, so that /proc/self stays readable.
void LoseTheRightToWrite() {
  if (geteuid() == 0 && setuid(65534) != 0) std::exit(5);
  prctl(PR_SET_DUMPABLE, 1);
}

// What a mode changes before reports are turned on.
void PrepareMode(std::string_view mode) {
  struct sigaction action {};
  if (mode == "own-handler") {
    action.sa_handler = &OwnHandler;
    sigaction(SIGSEGV, &action, nullptr);
  } else if (mode == "handler-refaults") {
    action.sa_handler = &RefaultingHandler;
    sigaction(SIGSEGV, &action, nullptr);
  } else if (mode == "handler-returns") {
    action.sa_handler = &SayAndReturn;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGSEGV, &action, nullptr);
  } else if (mode == "handler-resolves" || mode == "handler-resolves-many") {
    InstallPageHandler(&ResolvingHandler);
  } else if (mode == "handler-jumps") {
    InstallPageHandler(&JumpingHandler);
  } else if (mode == "abort-ignored") {
    signal(SIGABRT, SIG_IGN);
  } else if (mode == "abort-handled") {
    action.sa_handler = &SayAndReturn;
    sigaction(SIGABRT, &action, nullptr);
  }
}

// The modes that only this system has.
void AddSystemModes(std::map<std::string_view, std::function<void()>>& modes) {
  modes.insert({
      {"handler-returns", [] { CallFromMain(&CrashByNullWrite); }},
      {"handler-refaults", [] { CallFromMain(&CrashByNullWrite); }},
      {"handler-resolves",
       [] {
         g_pages[0] = 1;  // resolved by the handler: no crash
         std::thread([] { CallFromMain(&CrashByNullWrite); }).join();
       }},
      {"handler-resolves-many",
       [] {
         for (std::size_t page = 0; page < kPages; ++page) g_pages[page * kPageSize] = 1;
         std::thread([] { CallFromMain(&CrashByNullWrite); }).join();
       }},
      {"handler-jumps",
       [] {
         if (sigsetjmp(g_pageJump, 1) == 0) g_pages[0] = 1;  // left by a jump: no crash
         std::thread([] { CallFromMain(&CrashByNullWrite); }).join();
       }},
      {"abort-ignored", [] { CallFromMain(&CrashByAbort); }},
      {"abort-handled", [] { CallFromMain(&CrashByAbort); }},
      {"stderr-closed",
       [] {
         close(STDERR_FILENO);
         CallFromMain(&CrashByNullWrite);
       }},
      {"unwritable-dump-folder",
       [] {
         LoseTheRightToWrite();
         CallFromMain(&CrashByNullWrite);
       }},
  });
}
#endif

// A fault on a thread that translates faults: no crash.
void CrashTranslated() {
  try {
    CallFromMain(&CrashByNullWrite);
  } catch (const qel::Exception::E_SEHException&) {
    std::exit(0);
  }
}

// Submits `body` to the global task group and waits without joining in,
// so that a worker thread of oneTBB runs it.
[[noreturn]] void OnWorker(const std::function<void()>& body) {
  qel::Multithread::TBBHelper::CreateTBBScheduler(2);
  qel::Multithread::TBBHelper::SubmitGlobalTask(body);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Not inlined, so that a report can name it below the crashing frames.
__attribute__((noinline)) int RunMode(std::string_view mode, const char* module) {
  std::map<std::string_view, std::function<void()>> modes{
      {"null-main", [] { CallFromMain(&CrashByNullWrite); }},
      {"null-worker", [] { OnWorker([] { CallFromMain(&CrashByNullWrite); }); }},
      {"null-thread", [] { std::thread([] { CallFromMain(&CrashByNullWrite); }).join(); }},
      {"divide", [] { CallFromMain(&CrashByDivisionByZero); }},
      {"int-overflow", [] { CallFromMain(&CrashByIntegerOverflow); }},
      {"illegal", [] { CallFromMain(&CrashByIllegalInstruction); }},
      {"overflow", [] { g_sink = CrashByStackOverflow(0); }},
      {"abort", [] { CallFromMain(&CrashByAbort); }},
      {"throw-main", [] { CallFromMain(&ThrowOutOfMain); }},
      {"throw-task", [] { OnWorker([] { ThrowThroughNoexcept(); }); }},
      {"module",
       [module] {
         const ModuleFunction crash = LoadCrashingFunction(module);
         if (crash == nullptr) std::exit(5);
         crash();
       }},
      {"poisoned",
       [] {
         PoisonTheHeaps();
         CallFromMain(&CrashByNullWrite);
       }},
      {"own-handler", [] { CallFromMain(&CrashByNullWrite); }},
      {"null-call", [] { CallFromMain(g_nowhere); }},
      {"throw-two-threads", [] { ThrowOnTwoThreads(); }},
      {"translated-first", [] { CrashTranslated(); }},
      {"translated-later",
       [] {
         qel::Exception::E_SEHException::EnableSEHException();
         CrashTranslated();
       }},
  };
  AddSystemModes(modes);
  const auto found = modes.find(mode);
  if (found == modes.end()) return 2;
  found->second();
  return 4;  // the mode did not crash
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
// The C library's heap, interposed so that the poisoned mode can forbid it.
// (The sanitizers bring heaps of their own, and the tests skip that mode;
// on Windows the C runtime's heap cannot be interposed this way, and the
// poisoned mode forbids the library's heap alone.)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
  if (g_heapPoisoned) HeapUsedAfterTheCrash();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  if (g_heapPoisoned) HeapUsedAfterTheCrash();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  if (g_heapPoisoned) HeapUsedAfterTheCrash();
  return __libc_realloc(block, size);
}
void free(void* block) {
  if (g_heapPoisoned) HeapUsedAfterTheCrash();
  __libc_free(block);
}
}
#endif

// The crashes must reach the reports and then end the process by their
// signal: the sanitizers would otherwise report them themselves. (Read by
// the sanitizer runtimes only.)
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"; }
extern "C" const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:report_signal_unsafe=0";
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view mode = argv[1];
  PrepareMode(mode);
  if (mode == "translated-first") qel::Exception::E_SEHException::EnableSEHException();
  const std::string_view reports = argv[2];
  if (reports == "reports") {
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) threads.emplace_back(&qel::Crt::EnableCrashReports);
    for (std::thread& thread : threads) thread.join();
    qel::Crt::EnableCrashReports();  // on this thread too, for its stack's overflow
  } else if (reports == "switched-off") {
    qel::Crt::EnableCrashReports();
    qel::Crt::DisableCrashReports();
  }
  return RunMode(mode, argc > 3 ? argv[3] : nullptr);
}
