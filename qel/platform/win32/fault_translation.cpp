#include "qel/platform/fault_translation.h"

#include <windows.h>
#include <malloc.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "qel/platform/win32/thread_blocks_internal.h"

// How a fault becomes an exception here. MinGW GCC has no per-thread
// structured-exception translator, so one vectored exception handler sees
// every exception of the process first. For a hardware fault on a thread
// with a translator it changes the faulting context so that, when the
// system resumes the thread, the thread enters the trampoline below as if
// the faulting instruction had called it, and returns; everything else goes
// on to the process's other handlers untouched.
//
// The trampoline starts on a machine frame it finds on the stack (the frame
// an interrupt pushes: RIP, CS, EFLAGS, RSP, SS), and its unwind information
// says so. The handler builds that frame below the faulting stack pointer,
// aligned as an interrupt aligns it, whatever the alignment of the faulting
// instruction's stack was (a misaligned call would fault again in the
// unwinder). Unwinding through the trampoline gives back the faulting
// instruction's RIP and RSP exactly, so the faulting frame hands the
// exception on, and destroys its objects, as if that instruction had
// thrown: everything is compiled with -fnon-call-exceptions. The RIP in the
// frame is one past the faulting instruction's start, because the unwinder
// looks a caller up by the byte before its return address.

namespace qel::Platform {

namespace {

// The stack a thread keeps free for handling its own overflow, so that the
// exception can be built and thrown there. Windows honours it; Wine 8
// ignores it and leaves an overflowing thread 1.8 to 4 KiB, too little for
// its own exception dispatch.
constexpr ULONG kStackGuarantee = 64 * 1024;

// Room left below a faulting stack pointer before the machine frame.
constexpr std::uintptr_t kSlack = 64;

// The SSE unit's status flags (MXCSR bits 0 to 5) and its masks (bits 7 to
// 12); the x87 unit's exception flags with its summary and busy bits.
constexpr DWORD kSseStatusFlags = 0x3Fu;
constexpr unsigned kSseMaskShift = 7;
constexpr WORD kX87ExceptionFlags = 0x80FFu;

struct ThreadFaultState {
  FaultTranslator translator = nullptr;
  // The fault being translated: its code and record, for the trampoline.
  unsigned int code = 0;
  EXCEPTION_RECORD record{};
  // The stack overflowed and its guard page still has to be re-armed.
  bool guardToRearm = false;
};

// The handler reads the faulting thread's state through a fiber-local
// slot: it runs for every exception of every thread, and a slot is read
// without ever allocating. Each thread's state goes with the thread.
Win32::ThreadBlocks<ThreadFaultState> g_states;
PVOID g_handler = nullptr;

ThreadFaultState* CurrentState() noexcept { return g_states.Get(); }

bool IsHardwareFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;
  }
}

// An SSE trap of several exceptions at once is reported as one; it gets the
// code of the first unmasked exception whose flag the instruction raised.
DWORD CodeOf(DWORD code, const CONTEXT& context) {
  if (code != STATUS_FLOAT_MULTIPLE_FAULTS && code != STATUS_FLOAT_MULTIPLE_TRAPS) return code;
  const DWORD raised = context.MxCsr & kSseStatusFlags & ~(context.MxCsr >> kSseMaskShift);
  static constexpr struct {
    DWORD flag;
    DWORD code;
  } kFlags[] = {{0x01, EXCEPTION_FLT_INVALID_OPERATION}, {0x04, EXCEPTION_FLT_DIVIDE_BY_ZERO},
                {0x08, EXCEPTION_FLT_OVERFLOW},          {0x10, EXCEPTION_FLT_UNDERFLOW},
                {0x02, EXCEPTION_FLT_DENORMAL_OPERAND},  {0x20, EXCEPTION_FLT_INEXACT_RESULT}};
  for (const auto& flag : kFlags)
    if ((raised & flag.flag) != 0) return flag.code;
  return EXCEPTION_FLT_INVALID_OPERATION;
}

extern "C" [[noreturn]] void QelTranslateFault() {
  ThreadFaultState& state = *CurrentState();
  state.translator(state.code, &state.record);
  // A translator that returns leaves nothing to resume: the faulting
  // instruction would only fault again.
  std::terminate();
}

extern "C" void QelFaultTrampoline();

// Entered with RSP on a machine frame, as after an interrupt.
asm(R"(
  .text
  .p2align 4
  .def QelFaultTrampoline; .scl 3; .type 32; .endef
  .seh_proc QelFaultTrampoline
QelFaultTrampoline:
  .seh_pushframe
  sub $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  call QelTranslateFault
  int3
  .seh_endproc
)");

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (!IsHardwareFault(code)) return EXCEPTION_CONTINUE_SEARCH;
  ThreadFaultState* state = CurrentState();
  if (state == nullptr || state->translator == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& context = *pointers->ContextRecord;
  state->code = CodeOf(code, context);
  state->record = *pointers->ExceptionRecord;
  if (code == EXCEPTION_STACK_OVERFLOW) state->guardToRearm = true;

  // The status flags are left clean, as after a handled trap: a pending
  // unmasked x87 exception would trap again at the next x87 instruction.
  context.MxCsr &= ~kSseStatusFlags;
  context.FltSave.MxCsr &= ~kSseStatusFlags;
  context.FltSave.StatusWord &= static_cast<WORD>(~kX87ExceptionFlags);

  const std::uintptr_t top = (static_cast<std::uintptr_t>(context.Rsp) - kSlack) & ~std::uintptr_t{15};
  auto* frame = reinterpret_cast<std::uint64_t*>(top - 5 * sizeof(std::uint64_t));
  frame[0] = context.Rip + 1;
  frame[1] = context.SegCs;
  frame[2] = context.EFlags;
  frame[3] = context.Rsp;
  frame[4] = context.SegSs;
  context.Rsp = reinterpret_cast<std::uintptr_t>(frame);
  context.Rip = reinterpret_cast<std::uintptr_t>(&QelFaultTrampoline);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Removes the handler when the library unloads: no handler may point into
// code that left the process.
class HandlerInstallation {
 public:
  HandlerInstallation() = default;
  HandlerInstallation(const HandlerInstallation&) = delete;
  HandlerInstallation& operator=(const HandlerInstallation&) = delete;
  ~HandlerInstallation() {
    if (g_handler != nullptr) RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
  }
};

HandlerInstallation g_handlerInstallation;

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

void InstallHandler() {
  // First in line: the fault must not reach a frame-based handler first.
  g_handler = AddVectoredExceptionHandler(1, &OnException);
  if (g_handler == nullptr) ThrowLastError("cannot install the fault handler");
}

// The lowest address of the calling thread's stack reservation and the
// address its frames start below.
void StackBounds(std::uintptr_t& low, std::uintptr_t& high) {
  ULONG_PTR lowest = 0;
  ULONG_PTR highest = 0;
  GetCurrentThreadStackLimits(&lowest, &highest);
  low = lowest;
  high = highest;
}

}  // namespace

void SetThreadFaultTranslator(FaultTranslator translator) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  ThreadFaultState* made = g_states.GetOrMake();
  if (made == nullptr) ThrowLastError("cannot keep the thread's fault state");
  ThreadFaultState& state = *made;
  if (state.translator == nullptr) {
    ULONG guarantee = kStackGuarantee;
    (void)SetThreadStackGuarantee(&guarantee);  // only ever enlarged; a smaller one is kept
  }
  state.translator = translator;
}

void FaultHandled() noexcept {
  ThreadFaultState* state = CurrentState();
  if (state == nullptr || !state->guardToRearm) return;
  // The guard page goes back only once the thread runs well above it:
  // re-armed under a frame that is still unwinding, it would overflow again
  // at once.
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  StackBounds(low, high);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < low + 2 * kStackGuarantee) return;
  if (_resetstkoflw() != 0) state->guardToRearm = false;
}

}  // namespace qel::Platform
