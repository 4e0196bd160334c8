#include "qel/platform/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "qel/base/fixed_text_internal.h"
#include "qel/platform/crash_report_text_internal.h"
#include "qel/platform/linux/division_fault_internal.h"
#include "qel/platform/linux/elf_symbolizer_internal.h"
#include "qel/platform/linux/fault_in_caller_internal.h"
#include "qel/platform/linux/signal_dispatch_internal.h"
#include "qel/platform/thread_description.h"

// Everything from the crash on runs in a signal handler (or a terminate
// handler whose heap may be broken): the texts and buffers below are static
// and filled when reports are turned on, the report is composed in a fixed
// buffer and leaves it through write(), the stack is walked by the unwinder
// (which finds unwind information without a lock, through glibc's
// _dl_find_object) and named by the ELF symbolizer. Reading the stack and
// the symbol tables happens inside RunCatchingFaults, so that a corrupt
// stack cuts the report short instead of ending it.

namespace qel::Platform {

namespace {

using detail::FixedText;

constexpr std::array kReportedSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kMaxFrames = 256;

// A fault this close to the stack pointer is taken for an overflow of the
// stack: the guard page lies just below it then.
constexpr std::uintptr_t kOverflowReach = 64 * 1024;

// How long a thread that crashes while another writes the report waits for
// it to end the process, in steps of 50 ms.
constexpr int kWaitSteps = 100;

StoredText<32 * 1024> g_header;
StoredText<PATH_MAX> g_fileStart;
StoredText<256> g_fileEnd;
Linux::ElfSymbolizer g_symbolizer;
std::array<char, 16 * 1024> g_text;
std::array<char, PATH_MAX + 64> g_path;
std::array<char, 4096> g_demangled;
std::array<std::uintptr_t, kMaxFrames> g_frames;
std::array<bool, kMaxFrames> g_framesExact;

std::atomic<bool> g_installed{false};

// What tells one crash from another: a fault that comes back unchanged
// (the same signal and code, address, instruction and thread) is the same
// crash.
struct CrashIdentity {
  int signal = 0;
  int code = 0;
  std::uintptr_t address = 0;
  std::uintptr_t instruction = 0;
  pid_t thread = 0;

  bool operator==(const CrashIdentity&) const = default;
};

// The thread that holds the report file (0 when none does): while it
// writes a report, and for good once the process ends of its crash.
std::atomic<pid_t> g_reporter{0};
// Whether the report of the crash that ends the process is complete.
std::atomic<bool> g_finalWritten{false};
// The crash the file describes, and how many reports were written before a
// program's handler (which may have gone on from the crash). Both are read
// and written by the thread that holds the file only.
CrashIdentity g_reported;
int g_reportsBeforeHandlers = 0;

// A program's handler that resolves faults would otherwise have a report
// written for each one it resolves, and one that never resolves them but
// keeps returning, while several threads fault at once, would have them
// rewritten forever. Past this many reports before handlers, a report is
// written only when the process is about to end.
constexpr int kMaxReportsBeforeHandlers = 32;

// True when this thread is to hold the report file. A thread that crashes
// while another holds it waits a while: for the file to be given back (a
// report written before a program's handler), or for the report that ends
// the process to be complete. A fault of this thread while it holds the
// file (in the report's own code) gets no report.
bool ClaimReport() {
  const pid_t self = gettid();
  for (int step = 0;; ++step) {
    pid_t expected = 0;
    if (g_reporter.compare_exchange_strong(expected, self)) return true;
    if (expected == self || g_finalWritten.load() || step == kWaitSteps) return false;
    const timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);
  }
}

// Gives the file back: a later crash may write a new report over it.
void ReleaseReport() { g_reporter.store(0); }

void WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void ToReportAndStandardError(void* context, const char* data, std::size_t size) noexcept {
  const int file = *static_cast<const int*>(context);
  if (file >= 0) WriteAll(file, data, size);
  WriteAll(STDERR_FILENO, data, size);
}

// The sink of a text that stays in its buffer: the report's path, which
// fits it by construction.
void KeepInBuffer(void* /*context*/, const char* /*data*/, std::size_t /*size*/) noexcept {}

// Opens the report file of this process, making its folder when it is
// missing. The path is left in g_path. Returns the descriptor, or -1 with
// errno set.
int OpenReportFile() {
  FixedText path(std::span<char>(g_path.data(), g_path.size() - 1), &KeepInBuffer, nullptr);
  path.Add(g_fileStart.View()).AddDecimal(static_cast<std::uint64_t>(getpid())).Add(g_fileEnd.View());
  const std::string_view text = path.Pending();
  g_path[text.size()] = '\0';
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int file = open(g_path.data(), kFlags, 0644);
  if (file < 0 && errno == ENOENT) {
    if (const std::size_t slash = text.rfind('/'); slash != std::string_view::npos && slash > 0) {
      g_path[slash] = '\0';
      // The folder's own failure is the reason to give.
      const bool made = mkdir(g_path.data(), 0755) == 0 || errno == EEXIST;
      g_path[slash] = '/';
      if (!made) return -1;
      file = open(g_path.data(), kFlags, 0644);
    }
  }
  // With standard error (or input, or output) closed, the file would take
  // its number: the report's copy for standard error would land in the file
  // too, and so would anything the process writes there afterwards.
  if (file >= 0 && file <= STDERR_FILENO) {
    const int moved = fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(file);
    errno = error;
    file = moved;
  }
  return file;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "SIGABRT";
  }
}

// What the kernel's code says of a fault, in words.
const char* FaultText(int signal, const siginfo_t& info, const ucontext_t& interrupted) {
  switch (signal) {
    case SIGSEGV:
      switch (info.si_code) {
        case SEGV_MAPERR: return "address not mapped";
        case SEGV_ACCERR: return "access not permitted";
        case SEGV_BNDERR: return "address outside its bounds";
        case SEGV_PKUERR: return "access denied by a protection key";
        default: return "general protection fault";
      }
    case SIGBUS:
      switch (info.si_code) {
        case BUS_ADRALN: return "misaligned address";
        case BUS_ADRERR: return "no memory behind the address (beyond the end of a mapped file?)";
        case BUS_MCEERR_AR: case BUS_MCEERR_AO: return "hardware memory error";
        default: return "object-specific hardware error";
      }
    case SIGFPE:
      switch (info.si_code) {
        case FPE_INTDIV: {
          const std::optional<std::uint64_t> divisor = Linux::FaultingDivisor(interrupted.uc_mcontext);
          return divisor.value_or(0) != 0 ? "integer overflow in a division" : "integer division by zero";
        }
        case FPE_INTOVF: return "integer overflow";
        case FPE_FLTDIV: return "floating-point division by zero";
        case FPE_FLTOVF: return "floating-point overflow";
        case FPE_FLTUND: return "floating-point underflow";
        case FPE_FLTRES: return "floating-point inexact result";
        case FPE_FLTINV: return "floating-point invalid operation";
        default: return "floating-point subscript out of range";
      }
    case SIGILL:
      switch (info.si_code) {
        case ILL_ILLOPC: return "illegal opcode";
        case ILL_ILLOPN: return "illegal operand";
        case ILL_ILLADR: return "illegal addressing mode";
        case ILL_ILLTRP: return "illegal trap";
        case ILL_PRVOPC: return "privileged opcode";
        case ILL_PRVREG: return "privileged register";
        case ILL_COPROC: return "coprocessor error";
        default: return "internal stack error";
      }
    default: return "abort";
  }
}

void AddCause(FixedText& text, int signal, const siginfo_t& info, const ucontext_t& interrupted) {
  text.Add("Cause: ").Add(SignalName(signal));
  if (!Linux::IsFaultOfThisThread(signal, info)) {
    if (info.si_code == SI_USER || info.si_code == SI_TKILL || info.si_code == SI_QUEUE) {
      if (static_cast<pid_t>(info.si_pid) == getpid()) {
        text.Add(signal == SIGABRT ? " raised by this process (abort)\n" : " raised by this process\n");
      } else {
        text.Add(" sent by process ").AddDecimal(static_cast<std::uint64_t>(info.si_pid)).Add('\n');
      }
    } else {
      text.Add(" (asynchronous)\n");
    }
    return;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
  text.Add(" (").Add(FaultText(signal, info, interrupted)).Add(')');
  if (signal == SIGSEGV || signal == SIGBUS) {
    const auto stackPointer = static_cast<std::uintptr_t>(interrupted.uc_mcontext.gregs[REG_RSP]);
    if (signal == SIGSEGV && address + kOverflowReach > stackPointer && address < stackPointer + kOverflowReach)
      text.Add(": stack overflow");
    text.Add(" accessing ").AddHex(address, 16);
  }
  text.Add('\n');
}

void AddThread(FixedText& text) {
  const pid_t thread = gettid();
  text.Add("Thread: ").AddDecimal(static_cast<std::uint64_t>(thread));
  if (thread == getpid()) text.Add(" (main thread)");
  if (const std::wstring_view description = PeekCurrentThreadDescription(); !description.empty())
    text.Add(" \"").AddUtf16(description).Add('"');
  std::array<char, 17> name{};
  if (prctl(PR_GET_NAME, name.data()) == 0) text.Add(", system name \"").Add(name.data()).Add('"');
  text.Add('\n');
}

struct Walk {
  std::uintptr_t start;
  std::size_t count = 0;
  std::size_t startIndex = 0;
  bool found = false;
  bool cut = false;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument) {
  auto& walk = *static_cast<Walk*>(argument);
  int beforeInstruction = 0;
  const std::uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (pc == 0) return _URC_END_OF_STACK;
  if (walk.count == g_frames.size()) {
    walk.cut = true;
    return _URC_END_OF_STACK;
  }
  if (!walk.found && pc == walk.start) {
    walk.found = true;
    walk.startIndex = walk.count;
  }
  g_frames[walk.count] = pc;
  g_framesExact[walk.count] = beforeInstruction != 0;
  ++walk.count;
  return _URC_NO_REASON;
}

struct StackReport {
  FixedText& text;
  std::uintptr_t start;
  // A call to nowhere, moved into its caller for the walk.
  const std::optional<Linux::MovedFault>& moved;
};

// Walks and names the stack. Runs inside RunCatchingFaults.
void AddStack(void* argument) {
  auto& report = *static_cast<StackReport*>(argument);
  FixedText& text = report.text;
  Walk walk{report.start};
  _Unwind_Backtrace(&CollectFrame, &walk);
  // The frames above the start are the report's own; without the start
  // among them, every frame is shown.
  const std::size_t first = walk.found ? walk.startIndex : 0;
  std::size_t number = 0;
  if (report.moved && walk.found) {
    // The faulting address, in no module, and then the caller as the frame
    // that the call returns to.
    AddFrameLine(text, 0, static_cast<std::uintptr_t>(report.moved->instruction), CodeLocation{}, g_demangled);
    g_frames[first] = report.moved->returnAddress;
    g_framesExact[first] = false;
    number = 1;
  }
  for (std::size_t index = first; index < walk.count; ++index, ++number) {
    const std::uintptr_t pc = g_frames[index];
    AddFrameLine(text, number, pc, g_symbolizer.Locate(pc, g_framesExact[index] ? pc : pc - 1), g_demangled);
  }
  if (walk.cut) text.Add("  ... (more frames)\n");
}

// Writes the report to its file and to standard error. `cause` adds the
// cause's lines; the stack is shown from the frame whose instruction
// pointer is `start` on.
template <class AddCauseLines>
void WriteReport(AddCauseLines addCause, std::uintptr_t start, const std::optional<Linux::MovedFault>& moved) {
  const int savedError = errno;
  int file = OpenReportFile();
  const int openError = errno;
  FixedText text(g_text, &ToReportAndStandardError, &file);
  text.Add(kCrashReportStart);
  addCause(text);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  text.Add("Time: ").AddUtcTime(now.tv_sec, static_cast<unsigned int>(now.tv_nsec / 1'000'000)).Add('\n');
  text.Add("Process: ").AddDecimal(static_cast<std::uint64_t>(getpid())).Add('\n');
  AddThread(text);
  text.Add(g_header.View());
  text.Add("Report file: ").Add(g_path.data());
  if (file < 0) text.Add(" (cannot be written: ").Add(strerrordesc_np(openError)).Add(')');
  text.Add("\nStack of the crashing thread:\n");
  StackReport stack{text, start, moved};
  if (!Linux::RunCatchingFaults(&AddStack, &stack)) text.Add("  ... (the stack could not be read further)\n");
  g_symbolizer.CloseFiles();
  text.Add(kCrashReportEnd);
  text.Flush();
  if (file >= 0) close(file);
  errno = savedError;
}

CrashIdentity IdentityOf(int signal, const siginfo_t& info, const ucontext_t& interrupted) {
  const bool fault = Linux::IsFaultOfThisThread(signal, info);
  return {signal, info.si_code,
          fault ? reinterpret_cast<std::uintptr_t>(info.si_addr) : static_cast<std::uintptr_t>(info.si_pid),
          static_cast<std::uintptr_t>(interrupted.uc_mcontext.gregs[REG_RIP]), gettid()};
}

void WriteSignalReport(int signal, siginfo_t& info, ucontext_t& interrupted) {
  // The fault of a call to nowhere is at an address the unwinder cannot go
  // up from; its stack starts at the caller, which the fault is moved into
  // for the walk.
  mcontext_t& machine = interrupted.uc_mcontext;
  const std::optional<Linux::MovedFault> moved =
      Linux::IsFaultOfThisThread(signal, info) ? Linux::MoveFaultIntoCaller(signal, info, machine) : std::nullopt;
  WriteReport([&](FixedText& text) { AddCause(text, signal, info, interrupted); },
              static_cast<std::uintptr_t>(machine.gregs[REG_RIP]), moved);
  if (moved) Linux::PutFaultBack(*moved, machine);
}

// The crash reports' part in the library's signal handler.
//  - Before a program's own handler (which may end the process itself,
//    with _exit, and the report must be there then), the report is
//    written and the file given back at once: the handler may resolve the
//    fault, or jump out of it, and live on, and the crash that ends the
//    process later writes its own report over this one. A fault that
//    comes back unchanged, because the handler returned without resolving
//    it, is described by the file already and is not written again.
//  - When the signal is about to end the process, the report is written
//    unless the file describes this crash already, and the file is kept.
void ReportCrash(int signal, siginfo_t& info, ucontext_t& interrupted, Linux::SignalMoment moment) {
  if (!g_installed.load() || !ClaimReport()) return;
  const CrashIdentity identity = IdentityOf(signal, info, interrupted);
  const bool ends = moment == Linux::SignalMoment::kEnd;
  if (identity != g_reported && (ends || g_reportsBeforeHandlers < kMaxReportsBeforeHandlers)) {
    WriteSignalReport(signal, info, interrupted);
    g_reported = identity;
    if (!ends) ++g_reportsBeforeHandlers;
  }
  if (ends) {
    g_finalWritten.store(true);
  } else {
    ReleaseReport();
  }
}

std::string_view ExecutablePath(std::array<char, PATH_MAX>& buffer) {
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  buffer[length > 0 ? static_cast<std::size_t>(length) : 0] = '\0';
  return buffer.data();
}

_Unwind_Reason_Code CountFrame(_Unwind_Context* /*context*/, void* count) {
  ++*static_cast<int*>(count);
  return _URC_NO_REASON;
}

}  // namespace

void InstallCrashHandlers(const CrashReportSetup& setup) {
  g_header.Assign(setup.header);
  g_fileStart.Assign(setup.fileStart);
  g_fileEnd.Assign(setup.fileEnd);
  std::array<char, PATH_MAX> executable{};
  g_symbolizer.SetExecutablePath(ExecutablePath(executable).data());
  // The unwinder sets up its tables once, at its first walk: not in a
  // handler.
  int frames = 0;
  _Unwind_Backtrace(&CountFrame, &frames);
  PrepareThreadForCrashReports();
  Linux::InstallSignalHook(Linux::SignalHookSlot::kCrashReport, &ReportCrash, kReportedSignals);
  g_installed.store(true);
}

void PrepareThreadForCrashReports() { Linux::InstallAlternateStack(); }

void RemoveCrashHandlers() noexcept {
  g_installed.store(false);
  Linux::RemoveSignalHook(Linux::SignalHookSlot::kCrashReport);
}

void WriteUncaughtExceptionReport(const char* type, const char* what, const void* caller) noexcept {
  if (!g_installed.load() || !ClaimReport()) return;
  WriteReport([&](FixedText& text) { AddUncaughtExceptionCause(text, type, what, g_demangled); },
              reinterpret_cast<std::uintptr_t>(caller), std::nullopt);
  g_finalWritten.store(true);
}

}  // namespace qel::Platform
