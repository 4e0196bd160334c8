#include "qel/platform/crash_handler.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qel/base/fixed_text_internal.h"
#include "qel/platform/crash_report_text_internal.h"
#include "qel/platform/thread_description.h"
#include "qel/platform/win32/division_fault_internal.h"
#include "qel/platform/win32/minidump_writer_internal.h"
#include "qel/platform/win32/pe_symbolizer_internal.h"
#include "qel/platform/win32/stack_guard_internal.h"
#include "qel/platform/win32/text_internal.h"
#include "qel/platform/win32/thread_information_block_internal.h"
#include "qel/platform/win32/win32_error_internal.h"

// Everything from the crash on runs in the unhandled-exception filter (or a
// terminate or SIGABRT handler) of a process whose heap may be broken: the
// texts, paths and buffers below are static and filled when reports are
// turned on, the report is composed in a fixed buffer and leaves it through
// WriteFile, the stack is walked with the system's unwinder over the crash's
// CONTEXT (RtlLookupFunctionEntry, RtlVirtualUnwind) and named by the PE
// symbolizer. Reading the stack and the modules happens inside
// RunCatchingFaults, so that a corrupt stack cuts the report short instead
// of ending it.
//
// The minidump comes after the text report is written, from the minidump
// writer's thread, which keeps the library loaded while reports are on.
//
// A fault that fault translation turns into an exception never reaches the
// filter: the translation's vectored handler sees it first.

namespace qel::Platform {

namespace {

using detail::FixedText;

constexpr std::size_t kMaxFrames = 256;
// Paths of up to 32,767 units, the system's limit with the "\\?\" prefix.
constexpr std::size_t kWidePathCapacity = 32768;

// GCC's unwinder raises its exceptions with these codes (' GCC' and
// '!GCC'); one no frame catches comes back to the throw, which calls
// std::terminate, whose handler reports it.
constexpr DWORD kGccExceptionMask = 0x20FFFFFFu;
constexpr DWORD kGccException = 0x20474343u;

// The code the Microsoft compiler's runtime throws C++ exceptions with.
constexpr DWORD kMicrosoftCppException = 0xE06D7363u;
constexpr DWORD kHeapCorruption = 0xC0000374u;

// How long a thread that crashes while another writes the report waits for
// it to end the process, in steps of 50 ms.
constexpr int kWaitSteps = 100;

// Room the system keeps for the report of an overflow of a thread's stack.
constexpr ULONG kOverflowReportRoom = 64 * 1024;

StoredText<32 * 1024> g_header;
StoredText<3 * kWidePathCapacity> g_reportPathText;
StoredText<3 * kWidePathCapacity> g_dumpPathText;
std::array<wchar_t, kWidePathCapacity> g_reportPath{};
Win32::PeSymbolizer g_symbolizer;
std::array<char, 16 * 1024> g_text;
std::array<char, 4096> g_demangled;
std::array<std::uintptr_t, kMaxFrames> g_frames;
DWORD g_mainThread = 0;

std::atomic<bool> g_installed{false};
// The thread that holds the report file (0 when none does): while it
// writes a report, and for good once the process ends of its crash.
std::atomic<DWORD> g_reporter{0};
// Whether the report of the crash that ends the process is complete.
std::atomic<bool> g_finalWritten{false};
// How many reports were given back because an earlier filter went on from
// their crash; read and written by the thread that holds the file only.
int g_reportsGivenBack = 0;

// A program's filter that resolves faults would otherwise have a report
// (and a minidump) written for each one it resolves. Past this many, the
// file keeps the last one.
constexpr int kMaxReportsGivenBack = 32;

LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
using SignalHandler = void (*)(int);
SignalHandler g_previousAbort = SIG_DFL;

// True when this thread is to hold the report file. A thread that crashes
// while another holds it waits a while: for the file to be given back (an
// earlier filter went on from that crash), or for the report that ends the
// process to be complete. A fault of this thread while it holds the file
// (in the report's own code) gets no report.
bool ClaimReport() {
  const DWORD self = GetCurrentThreadId();
  for (int step = 0;; ++step) {
    DWORD expected = 0;
    if (g_reporter.compare_exchange_strong(expected, self)) {
      if (g_reportsGivenBack < kMaxReportsGivenBack) return true;
      g_reporter.store(0);
      return false;
    }
    if (expected == self || g_finalWritten.load() || step == kWaitSteps) return false;
    Sleep(50);
  }
}

// After the earlier filter or handler had the crash: the process goes on
// when it `continues`, and a later crash may then write over the file.
void SettleReport(bool continues) {
  if (!continues) {
    g_finalWritten.store(true);
    return;
  }
  ++g_reportsGivenBack;
  g_reporter.store(0);
}

// --- Reading what may not be readable -------------------------------------

// While the reporting thread runs a body in RunCatchingFaults, a fault of
// its own resumes it at the context saved before, as a long jump would.
std::atomic<DWORD> g_catchingThread{0};
volatile bool g_caughtFault = false;
CONTEXT g_recovery;
PVOID g_faultCatcher = nullptr;

LONG CALLBACK CatchReadFault(EXCEPTION_POINTERS* exception) {
  const DWORD catching = g_catchingThread.load();
  if (catching == 0 || catching != GetCurrentThreadId()) return EXCEPTION_CONTINUE_SEARCH;
  switch (exception->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_STACK_OVERFLOW:
      break;
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
  g_catchingThread.store(0);
  g_caughtFault = true;
  *exception->ContextRecord = g_recovery;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Runs `body(argument)`; a fault inside it ends `body` instead of the
// process: returns false then, true when `body` returned.
__attribute__((noinline)) bool RunCatchingFaults(void (*body)(void*), void* argument) noexcept {
  g_caughtFault = false;
  // Returns a second time, with every register as it was here, when a fault
  // inside the body is caught.
  RtlCaptureContext(&g_recovery);
  if (g_caughtFault) return false;
  g_catchingThread.store(GetCurrentThreadId());
  body(argument);
  g_catchingThread.store(0);
  return true;
}

// --- The report ------------------------------------------------------------

struct Output {
  HANDLE file;
  HANDLE error;
};

void WriteAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (WriteFile(handle, data, chunk, &written, nullptr) == 0 || written == 0) return;
    data += written;
    size -= written;
  }
}

void ToReportAndStandardError(void* context, const char* data, std::size_t size) noexcept {
  const auto& output = *static_cast<const Output*>(context);
  if (output.file != INVALID_HANDLE_VALUE) WriteAll(output.file, data, size);
  if (output.error != nullptr && output.error != INVALID_HANDLE_VALUE) WriteAll(output.error, data, size);
}

// Creates `path` for writing, and its folder when that is missing (not the
// folder's parent).
HANDLE CreateInFolder(wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PATH_NOT_FOUND) return file;
  wchar_t* separator = nullptr;
  for (wchar_t* unit = path; *unit != L'\0'; ++unit)
    if (*unit == L'\\') separator = unit;
  if (separator == nullptr) return file;
  *separator = L'\0';
  CreateDirectoryW(path, nullptr);
  *separator = L'\\';
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct CodeName {
  DWORD code;
  const char* name;
  const char* words;
};

constexpr CodeName kCodeNames[] = {
    {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION", "access violation"},
    {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR", "the page's contents could not be brought in"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT", "misaligned data"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED", "array bounds exceeded"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO", "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW", "integer overflow"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND", "floating-point denormal operand"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO", "floating-point division by zero"},
    {EXCEPTION_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT", "floating-point inexact result"},
    {EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION", "floating-point invalid operation"},
    {EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW", "floating-point overflow"},
    {EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK", "floating-point stack check"},
    {EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW", "floating-point underflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION", "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION", "privileged instruction"},
    {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW", "stack overflow"},
    {EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT", "breakpoint"},
    {EXCEPTION_SINGLE_STEP, "EXCEPTION_SINGLE_STEP", "single step"},
    {EXCEPTION_GUARD_PAGE, "EXCEPTION_GUARD_PAGE", "guard page"},
    {EXCEPTION_INVALID_HANDLE, "EXCEPTION_INVALID_HANDLE", "invalid handle"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION", "continued after a noncontinuable exception"},
    {EXCEPTION_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION", "invalid disposition"},
    {kHeapCorruption, "STATUS_HEAP_CORRUPTION", "heap corruption"},
    {kMicrosoftCppException, "Microsoft C++ exception", "thrown by code built with the Microsoft compiler"},
};

const CodeName* NameOf(DWORD code) {
  for (const CodeName& name : kCodeNames)
    if (name.code == code) return &name;
  return nullptr;
}

void AddCause(FixedText& text, const EXCEPTION_RECORD& record, const CONTEXT& context) {
  const DWORD raised = record.ExceptionCode;
  // Wine raises INT_MIN / -1 as a division by zero; Windows names it.
  const DWORD code = Win32::CorrectedDivisionCode(raised, context);
  text.Add("Cause: exception ").AddHex(code, 8);
  const CodeName* name = NameOf(code);
  if (name != nullptr) text.Add(' ').Add(name->name);
  if (code != raised) text.Add(", raised as ").AddHex(raised, 8);
  if (name != nullptr) {
    text.Add(" (").Add(code != raised ? "integer overflow in a division" : name->words);
    if ((code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR) && record.NumberParameters >= 2) {
      switch (record.ExceptionInformation[0]) {
        case 0: text.Add(" reading "); break;
        case 1: text.Add(" writing "); break;
        default: text.Add(" executing "); break;
      }
      text.AddHex(record.ExceptionInformation[1], 16);
    }
    text.Add(')');
  }
  if ((record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0 && code != EXCEPTION_STACK_OVERFLOW)
    text.Add(", noncontinuable");
  text.Add('\n');
}

void AddThread(FixedText& text) {
  const DWORD thread = GetCurrentThreadId();
  text.Add("Thread: ").AddDecimal(thread);
  if (thread == g_mainThread) text.Add(" (main thread)");
  if (const std::wstring_view description = PeekCurrentThreadDescription(); !description.empty())
    text.Add(" \"").AddUtf16(description).Add('"');
  text.Add('\n');
}

struct Walk {
  CONTEXT context;
  std::uintptr_t start;  // the first frame shown, or 0 for the first one
  std::size_t count = 0;
  std::size_t startIndex = 0;
  bool found = false;
  bool cut = false;
};

// Collects the return addresses of the stack from `walk.context` on, with
// the system's unwind information; a frame without it (a leaf function, or
// the address a call to nowhere went to) has its return address where the
// stack pointer points. The walk ends at the thread's outermost frame, or
// where the stack pointer leaves the thread's stack or does not move up.
void CollectFrames(Walk& walk) {
  CONTEXT& context = walk.context;
  const auto stackEnd = reinterpret_cast<std::uintptr_t>(Win32::CurrentThreadInformationBlock()->StackBase);
  for (bool first = true; first || context.Rip != 0; first = false) {
    if (walk.count == g_frames.size()) {
      walk.cut = true;
      return;
    }
    if (!walk.found && context.Rip == walk.start) {
      walk.found = true;
      walk.startIndex = walk.count;
    }
    g_frames[walk.count++] = context.Rip;
    const DWORD64 stackBefore = context.Rsp;
    DWORD64 imageBase = 0;
    if (RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr); function != nullptr) {
      void* handlerData = nullptr;
      DWORD64 frame = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &frame, nullptr);
    } else {
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    }
    if (context.Rsp <= stackBefore || context.Rsp >= stackEnd) return;
  }
}

struct StackReport {
  FixedText& text;
  Walk& walk;
  bool exactFirst;  // whether the first frame is a faulting instruction
};

// Walks and names the stack. Runs inside RunCatchingFaults.
void AddStack(void* argument) {
  auto& report = *static_cast<StackReport*>(argument);
  Walk& walk = report.walk;
  CollectFrames(walk);
  // The frames above the start are the report's own; without the start
  // among them, every frame is shown.
  const std::size_t first = walk.found ? walk.startIndex : 0;
  for (std::size_t index = first; index < walk.count; ++index) {
    const std::uintptr_t pc = g_frames[index];
    const bool exact = index == 0 && report.exactFirst;
    AddFrameLine(report.text, index - first, pc, g_symbolizer.Locate(pc, exact ? pc : pc - 1), g_demangled);
  }
  if (walk.cut) report.text.Add("  ... (more frames)\n");
}

std::int64_t UnixSeconds(const FILETIME& time, unsigned int& milliseconds) {
  // 100-nanosecond units since 1601-01-01.
  constexpr std::uint64_t kUnitsTo1970 = 116'444'736'000'000'000ull;
  const std::uint64_t units = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  const std::uint64_t sinceEpoch = units - kUnitsTo1970;
  milliseconds = static_cast<unsigned int>(sinceEpoch / 10'000 % 1000);
  return static_cast<std::int64_t>(sinceEpoch / 10'000'000);
}

// Writes the report to its file and to standard error. `addCause` adds the
// cause's lines; the stack is walked from `walk`'s context and shown from
// the frame whose instruction pointer is `walk.start` on.
template <class AddCauseLines>
void WriteReport(AddCauseLines addCause, Walk& walk, bool exactFirst) {
  Output output{CreateInFolder(g_reportPath.data()), GetStdHandle(STD_ERROR_HANDLE)};
  const DWORD openError = output.file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  FixedText text(g_text, &ToReportAndStandardError, &output);
  text.Add(kCrashReportStart);
  addCause(text);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  unsigned int milliseconds = 0;
  const std::int64_t seconds = UnixSeconds(now, milliseconds);
  text.Add("Time: ").AddUtcTime(seconds, milliseconds).Add('\n');
  text.Add("Process: ").AddDecimal(GetCurrentProcessId()).Add('\n');
  AddThread(text);
  text.Add(g_header.View());
  text.Add("Report file: ").Add(g_reportPathText.View());
  if (output.file == INVALID_HANDLE_VALUE) text.Add(" (cannot be written: error ").AddDecimal(openError).Add(')');
  text.Add("\nMinidump file: ").Add(g_dumpPathText.View()).Add(" (written after this report)");
  text.Add("\nStack of the crashing thread:\n");
  StackReport stack{text, walk, exactFirst};
  if (!RunCatchingFaults(&AddStack, &stack)) text.Add("  ... (the stack could not be read further)\n");
  g_symbolizer.CloseFiles();
  text.Add(kCrashReportEnd);
  text.Flush();
  if (output.file != INVALID_HANDLE_VALUE) CloseHandle(output.file);
}

// Has the minidump written beside the report, and says on standard error
// when it cannot be.
void WriteMinidumpAfterReport(EXCEPTION_POINTERS* exception) {
  const DWORD error = Win32::WriteMinidump(exception);
  if (error == 0) return;
  std::array<char, 128> line;
  Output output{INVALID_HANDLE_VALUE, GetStdHandle(STD_ERROR_HANDLE)};
  FixedText text(line, &ToReportAndStandardError, &output);
  text.Add("The crash's minidump could not be written: error ").AddDecimal(error).Add('\n');
  text.Flush();
}

// --- The handlers -------------------------------------------------------------

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if ((record.ExceptionCode & kGccExceptionMask) == kGccException) {
    // Continued, it returns to its throw, which calls std::terminate, as
    // the MinGW runtime's own filter does.
    if (g_previousFilter != nullptr) return g_previousFilter(exception);
    return (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0 ? EXCEPTION_CONTINUE_EXECUTION
                                                                    : EXCEPTION_CONTINUE_SEARCH;
  }
  const bool reported = g_installed.load() && ClaimReport();
  if (reported) {
    Walk walk{*exception->ContextRecord, 0};
    WriteReport([&](FixedText& text) { AddCause(text, record, *exception->ContextRecord); }, walk, true);
    WriteMinidumpAfterReport(exception);
  }
  const LONG action = g_previousFilter != nullptr ? g_previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
  if (reported) SettleReport(action == EXCEPTION_CONTINUE_EXECUTION);
  return action;
}

// The C runtime's abort() raises SIGABRT, and then ends the process with
// exit code 3 unless a handler ends it first.
void OnAbort(int signal) {
  if (g_installed.load() && ClaimReport()) {
    Walk walk{{}, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))};
    RtlCaptureContext(&walk.context);
    WriteReport([](FixedText& text) { text.Add("Cause: abort (SIGABRT raised by the C runtime)\n"); }, walk, false);
    WriteMinidumpAfterReport(nullptr);
    // abort() ends the process after its handlers.
    SettleReport(false);
  }
  std::signal(signal, g_previousAbort);
  std::raise(signal);
}

// The thread that has been running longest: the process's first.
DWORD FindMainThread() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD process = GetCurrentProcessId();
  DWORD oldest = 0;
  ULONGLONG oldestStart = std::numeric_limits<ULONGLONG>::max();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more != 0; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user) != 0) {
      const ULONGLONG start = (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
      if (start < oldestStart) {
        oldestStart = start;
        oldest = entry.th32ThreadID;
      }
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return oldest;
}

std::wstring Utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

// The full path of `path`, with the prefix that lifts the length limit when
// it is longer than MAX_PATH. Empty when it cannot be made full.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  if (full.size() < MAX_PATH || full.starts_with(LR"(\\?\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// The full path of `path` (UTF-8) for the system, and kept in `text` as
// UTF-8 for the report.
std::wstring PreparePath(std::string_view path, StoredText<3 * kWidePathCapacity>& text) {
  std::wstring full = FullPath(Utf16(path));
  if (full.size() >= kWidePathCapacity) full.resize(kWidePathCapacity - 1);
  text.Assign(Win32::ToUtf8(full));
  return full;
}

// Prepares the report's path, and starts the minidump writer on the path
// beside it: the report's with the extension ".dmp".
void PreparePaths(const CrashReportSetup& setup) {
  const std::string report =
      std::string(setup.fileStart).append(std::to_string(GetCurrentProcessId())).append(setup.fileEnd);
  const std::wstring reportPath = PreparePath(report, g_reportPathText);
  reportPath.copy(g_reportPath.data(), reportPath.size());
  g_reportPath[reportPath.size()] = L'\0';
  const std::size_t extension = std::min(report.rfind('.'), report.size());
  Win32::StartMinidumpWriter(PreparePath(report.substr(0, extension) + ".dmp", g_dumpPathText));
}

}  // namespace

void InstallCrashHandlers(const CrashReportSetup& setup) {
  g_header.Assign(setup.header);
  PreparePaths(setup);
  g_mainThread = FindMainThread();
  if (g_faultCatcher == nullptr) {
    g_faultCatcher = AddVectoredExceptionHandler(1, &CatchReadFault);
    if (g_faultCatcher == nullptr) Win32::ThrowLastError("cannot install the crash report's fault handler");
  }
  PrepareThreadForCrashReports();
  if (const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(&OnUnhandledException);
      previous != &OnUnhandledException) {
    g_previousFilter = previous;
  }
  if (const SignalHandler previous = std::signal(SIGABRT, &OnAbort); previous != &OnAbort && previous != SIG_ERR)
    g_previousAbort = previous;
  g_installed.store(true);
}

// The room is kept when the stack overflows, for the exception's handlers
// and filters: the report's. A stack too small to spare it leaves that
// thread's overflow unreported.
void PrepareThreadForCrashReports() { static_cast<void>(Win32::ReserveOverflowRoom(kOverflowReportRoom)); }

void RemoveCrashHandlers() noexcept {
  g_installed.store(false);
  // A filter or handler installed after ours keeps its place (it may call
  // ours, which then only passes the exception on).
  if (const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(g_previousFilter);
      current != &OnUnhandledException) {
    SetUnhandledExceptionFilter(current);
  }
  if (const SignalHandler current = std::signal(SIGABRT, g_previousAbort); current != &OnAbort && current != SIG_ERR)
    std::signal(SIGABRT, current);
  Win32::StopMinidumpWriter();
  if (g_faultCatcher != nullptr) RemoveVectoredExceptionHandler(g_faultCatcher);
  g_faultCatcher = nullptr;
}

void WriteUncaughtExceptionReport(const char* type, const char* what, const void* caller) noexcept {
  if (!g_installed.load() || !ClaimReport()) return;
  Walk walk{{}, reinterpret_cast<std::uintptr_t>(caller)};
  RtlCaptureContext(&walk.context);
  WriteReport([&](FixedText& text) { AddUncaughtExceptionCause(text, type, what, g_demangled); }, walk, false);
  WriteMinidumpAfterReport(nullptr);
  // The terminate handlers end the process.
  SettleReport(false);
}

}  // namespace qel::Platform
