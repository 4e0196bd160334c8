#include "qel/platform/crash_handler.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cwchar>

#include "qel/platform/crash_report_text_internal.h"
#include "qel/platform/thread_description.h"
#include "qel/base/demangler_internal.h"
#include "qel/base/fixed_text_internal.h"

// A structured exception that no handler takes reaches the process's
// unhandled-exception filter, on the crashing thread; abort() raises SIGABRT
// through the runtime library. Both write the report from buffers fixed in
// advance, with the system's own calls only, and walk the stack from the
// crash's context with the unwind tables of the modules (RtlVirtualUnwind).
// The report names each frame by its module's path and the offset in it;
// function names need the module's debug information. Exceptions of the C++ runtimes are no crashes here: an
// uncaught one reaches std::terminate, whose handler reports it.

namespace qel::Platform {

namespace {

using detail::FixedText;

constexpr std::size_t kMaxFrames = 256;
// The codes C++ exceptions travel under: GCC's throw and unwind, MSVC's.
constexpr DWORD kGccThrow = 0x20474343;
constexpr DWORD kGccUnwind = 0x21474343;
constexpr DWORD kMsvcThrow = 0xE06D7363;

StoredText<32 * 1024> g_header;
StoredText<MAX_PATH * 3> g_fileStart;
StoredText<256> g_fileEnd;
std::array<char, 16 * 1024> g_text;
std::array<char, MAX_PATH * 3 + 64> g_path;
std::array<wchar_t, MAX_PATH + 64> g_widePath;
std::array<wchar_t, MAX_PATH> g_moduleName;
std::array<char, 4096> g_demangled;
CONTEXT g_walkContext;

std::atomic<bool> g_installed{false};
std::atomic<DWORD> g_reporter{0};
std::atomic<bool> g_reportWritten{false};
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
void (*g_previousAbort)(int) = SIG_DFL;

// True when this thread is to write the report. A thread that crashes
// while another writes it waits a while: the end of that report ends the
// process.
bool ClaimReport() {
  const DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  if (g_reporter.compare_exchange_strong(expected, self)) return true;
  if (expected == self) return false;
  for (int step = 0; step < 100 && !g_reportWritten.load(); ++step) Sleep(50);
  return false;
}

void WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) == FALSE || written == 0) return;
    data += written;
    size -= written;
  }
}

void ToReportAndStandardError(void* context, const char* data, std::size_t size) noexcept {
  const HANDLE file = *static_cast<const HANDLE*>(context);
  if (file != INVALID_HANDLE_VALUE) WriteAll(file, data, size);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) WriteAll(error, data, size);
}

void KeepInBuffer(void* /*context*/, const char* /*data*/, std::size_t /*size*/) noexcept {}

// Opens the report file of this process, making its folder when it is
// missing. The path is left in g_path (UTF-8) and g_widePath.
HANDLE OpenReportFile() {
  FixedText path(std::span<char>(g_path.data(), g_path.size() - 1), &KeepInBuffer, nullptr);
  path.Add(g_fileStart.View()).AddDecimal(GetCurrentProcessId()).Add(g_fileEnd.View());
  const std::string_view text = path.Pending();
  g_path[text.size()] = '\0';
  const int units = MultiByteToWideChar(CP_UTF8, 0, g_path.data(), static_cast<int>(text.size()), g_widePath.data(),
                                        static_cast<int>(g_widePath.size() - 1));
  g_widePath[units > 0 ? static_cast<std::size_t>(units) : 0] = L'\0';
  const auto open = [] {
    return CreateFileW(g_widePath.data(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open();
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    wchar_t* separator = std::wcsrchr(g_widePath.data(), L'\\');
    if (wchar_t* slash = std::wcsrchr(g_widePath.data(), L'/'); slash > separator) separator = slash;
    if (separator != nullptr && separator != g_widePath.data()) {
      const wchar_t kept = *separator;
      *separator = L'\0';
      CreateDirectoryW(g_widePath.data(), nullptr);
      *separator = kept;
      file = open();
    }
  }
  return file;
}

const char* ExceptionText(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error (the memory behind the address could not be read)";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return "floating-point invalid operation";
    case EXCEPTION_FLT_OVERFLOW: return "floating-point overflow";
    case EXCEPTION_FLT_UNDERFLOW: return "floating-point underflow";
    case EXCEPTION_FLT_INEXACT_RESULT: return "floating-point inexact result";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "floating-point denormal operand";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    default: return "structured exception";
  }
}

void AddCause(FixedText& text, const EXCEPTION_RECORD& record) {
  text.Add("Cause: exception ").AddHex(record.ExceptionCode, 8).Add(" (").Add(ExceptionText(record.ExceptionCode));
  if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      record.NumberParameters >= 2) {
    const ULONG_PTR kind = record.ExceptionInformation[0];
    text.Add(kind == 0 ? ") reading " : kind == 8 ? ") executing " : ") writing ")
        .AddHex(record.ExceptionInformation[1], 16)
        .Add('\n');
    return;
  }
  text.Add(") at ").AddHex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress), 16).Add('\n');
}

void AddThread(FixedText& text) {
  text.Add("Thread: ").AddDecimal(GetCurrentThreadId());
  if (const std::wstring_view description = PeekCurrentThreadDescription(); !description.empty())
    text.Add(" \"").AddUtf16(description).Add('"');
  text.Add('\n');
}

void AddFrame(FixedText& text, std::size_t index, DWORD64 pc) {
  text.Add("  #").AddDecimal(index).Add(" pc ").AddHex(pc, 16);
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(pc), &module) != FALSE) {
    const DWORD length = GetModuleFileNameW(module, g_moduleName.data(), static_cast<DWORD>(g_moduleName.size()));
    const std::wstring_view path(g_moduleName.data(), length);
    text.Add(" module ").AddUtf16(path).Add(" +").AddHex(pc - reinterpret_cast<DWORD64>(module));
  }
  text.Add('\n');
}

// Walks the stack from `context` (g_walkContext, changed on the way) and
// names its frames, from the one whose instruction pointer is `start` on
// when it is among them.
void AddStack(FixedText& text, DWORD64 start) {
  std::array<DWORD64, kMaxFrames> frames{};
  std::size_t count = 0;
  bool cut = false;
  CONTEXT& context = g_walkContext;
  while (context.Rip != 0) {
    if (count == frames.size()) {
      cut = true;
      break;
    }
    frames[count++] = context.Rip;
    DWORD64 base = 0;
    if (RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(context.Rip, &base, nullptr)) {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, entry, &context, &handlerData, &establisher, nullptr);
    } else {
      // A leaf function: its return address is on top of the stack.
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    }
  }
  std::size_t first = 0;
  for (std::size_t index = 0; index < count; ++index)
    if (frames[index] == start) {
      first = index;
      break;
    }
  for (std::size_t index = first; index < count; ++index) AddFrame(text, index - first, frames[index]);
  if (cut) text.Add("  ... (more frames)\n");
}

template <class AddCauseLines>
void WriteReport(AddCauseLines addCause, DWORD64 start) {
  HANDLE file = OpenReportFile();
  const DWORD openError = GetLastError();
  FixedText text(g_text, &ToReportAndStandardError, &file);
  text.Add("==== QelBase crash report ====\n");
  addCause(text);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME asFileTime{};
  SystemTimeToFileTime(&now, &asFileTime);
  const auto ticks = (static_cast<std::uint64_t>(asFileTime.dwHighDateTime) << 32) | asFileTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601, the report seconds from 1970.
  const std::int64_t seconds = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600LL;
  text.Add("Time: ").AddUtcTime(seconds, now.wMilliseconds).Add('\n');
  text.Add("Process: ").AddDecimal(GetCurrentProcessId()).Add('\n');
  AddThread(text);
  text.Add(g_header.View());
  text.Add("Report file: ").Add(g_path.data());
  if (file == INVALID_HANDLE_VALUE) text.Add(" (cannot be written: error ").AddDecimal(openError).Add(')');
  text.Add("\nStack of the crashing thread:\n");
  AddStack(text, start);
  text.Add("==== end of crash report ====\n");
  text.Flush();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  g_reportWritten.store(true);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  const bool cppException = code == kGccThrow || code == kGccUnwind || code == kMsvcThrow;
  if (g_installed.load() && !cppException && ClaimReport()) {
    g_walkContext = *pointers->ContextRecord;
    WriteReport([&](FixedText& text) { AddCause(text, *pointers->ExceptionRecord); }, pointers->ContextRecord->Rip);
  }
  return g_previousFilter != nullptr ? g_previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal) {
  if (g_installed.load() && ClaimReport()) {
    RtlCaptureContext(&g_walkContext);
    WriteReport([](FixedText& text) { text.Add("Cause: abort\n"); }, 0);
  }
  std::signal(SIGABRT, g_previousAbort);
  std::raise(signal);
}

}  // namespace

void InstallCrashHandlers(const CrashReportSetup& setup) {
  g_header.Assign(setup.header);
  g_fileStart.Assign(setup.fileStart);
  g_fileEnd.Assign(setup.fileEnd);
  PrepareThreadForCrashReports();
  if (!g_installed.exchange(true)) {
    g_previousFilter = SetUnhandledExceptionFilter(&OnUnhandledException);
    g_previousAbort = std::signal(SIGABRT, &OnAbort);
    if (g_previousAbort == SIG_ERR) g_previousAbort = SIG_DFL;
  }
}

// Room on the thread's stack for the report of its own overflow.
void PrepareThreadForCrashReports() {
  ULONG guarantee = 64 * 1024;
  (void)SetThreadStackGuarantee(&guarantee);
}

void RemoveCrashHandlers() noexcept {
  if (!g_installed.exchange(false)) return;
  SetUnhandledExceptionFilter(g_previousFilter);
  std::signal(SIGABRT, g_previousAbort);
}

void WriteUncaughtExceptionReport(const char* type, const char* what, const void* caller) noexcept {
  if (!g_installed.load() || !ClaimReport()) return;
  RtlCaptureContext(&g_walkContext);
  WriteReport([&](FixedText& text) { AddUncaughtExceptionCause(text, type, what, g_demangled); },
      reinterpret_cast<DWORD64>(caller));
}

}  // namespace qel::Platform
