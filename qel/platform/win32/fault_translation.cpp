#include "qel/platform/fault_translation.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "qel/platform/floating_point_units_internal.h"
#include "qel/platform/win32/division_fault_internal.h"
#include "qel/platform/win32/stack_guard_internal.h"
#include "qel/platform/win32/thread_blocks_internal.h"
#include "qel/platform/win32/thread_information_block_internal.h"
#include "qel/platform/win32/win32_error_internal.h"

// How a fault becomes an exception here. MinGW GCC has no
// _set_se_translator, so a vectored exception handler, the first the process
// calls for every exception, looks at each hardware exception. On a thread
// with a translator it rewrites the faulting context as if the faulting
// instruction had called ThrowTranslatedFault, through a trampoline, and lets
// the thread continue there. The trampoline realigns the stack (a fault can
// happen with any alignment, and the code it calls expects the ABI's), and
// its unwind information names the interrupted stack pointer, so the
// exception the translator throws unwinds from the trampoline into the frame
// that faulted, which can hand it on because everything is compiled with
// -fnon-call-exceptions. Every other exception, and every exception of
// another thread, goes on its usual way.
//
// A stack overflow needs room for all this: the exception's construction and
// the unwinder's two walks take some 20 KB, reserved on each thread that
// enables translation (see stack_guard_internal.h). After an overflow the
// system has used up the guard page; FaultHandled arms it again, as
// _resetstkoflw does, once the exception that reported the overflow is
// destroyed at the end of its catch block: only then are the frames below the
// catch gone. (A guard page armed while they are still there would be taken
// for the stack's new lower end, and the unwinder refuses frames below that
// end.)

namespace qel::Platform {

namespace {

// The exception code with which GCC's unwinder raises a C++ exception.
constexpr DWORD kGccThrow = 0x20474343u;  // ' GCC'

constexpr DWORD kFloatMultipleFaults = 0xC00002B4u;
constexpr DWORD kFloatMultipleTraps = 0xC00002B5u;
constexpr DWORD kFloatDenormalOperand = 0xC000008Du;
constexpr DWORD kFloatStackCheck = 0xC0000092u;

// Room left for the translation of a stack overflow.
constexpr ULONG kOverflowRoom = 64 * 1024;

using FloatingPointUnits::kSseMaskShift;
constexpr DWORD kSseFlags = FloatingPointUnits::kUnitExceptionBits;
// x87 status word: exception flags, stack fault and error summary (bits 0
// to 7) and busy (bit 15).
constexpr WORD kX87PendingBits = 0x80FFu;

struct ThreadFaultState {
  FaultTranslator translator = nullptr;
  // What the fault left, for the translator's `info` and for a translator
  // that returns.
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{};
  unsigned int code = 0;
  // From the redirection until the translator's exception is raised: a
  // fault in between (in the translator, say) is not translated again.
  bool translating = false;
  // The next fault is the one a returning translator gave back.
  bool passNextFault = false;
  // The stack overflowed, and its guard page is still to be re-armed.
  bool guardToRearm = false;
  // The page that reports an overflow; zero when the stack cannot spare
  // the room.
  std::uintptr_t guardPage = 0;
};

// The handler reads the faulting thread's state through a fiber-local
// slot: it runs for every exception of every thread, and a slot is read
// without allocating. Each thread's state goes with the thread (and every
// thread's when the library unloads).
Win32::ThreadBlocks<ThreadFaultState> g_states;
PVOID g_handler = nullptr;

ThreadFaultState* CurrentState() noexcept { return g_states.Get(); }

bool IsHardwareFault(DWORD code) {
  switch (code) {
    case FaultCode::kDatatypeMisalignment:
    case FaultCode::kAccessViolation:
    case FaultCode::kInPageError:
    case FaultCode::kIllegalInstruction:
    case kFloatDenormalOperand:
    case FaultCode::kFloatDivideByZero:
    case FaultCode::kFloatInexactResult:
    case FaultCode::kFloatInvalidOperation:
    case FaultCode::kFloatOverflow:
    case kFloatStackCheck:
    case FaultCode::kFloatUnderflow:
    case FaultCode::kIntegerDivideByZero:
    case FaultCode::kIntegerOverflow:
    case FaultCode::kPrivilegedInstruction:
    case FaultCode::kStackOverflow:
    case kFloatMultipleFaults:
    case kFloatMultipleTraps:
      return true;
    default:
      return false;
  }
}

// A trap of the SSE unit may be reported for all its causes at once; the
// code then names the first unmasked cause whose flag is set. Wine raises
// INT_MIN / -1 as a division by zero, where Windows names the overflow.
unsigned int CodeOf(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  if (record.ExceptionCode != kFloatMultipleFaults && record.ExceptionCode != kFloatMultipleTraps) {
    return Win32::CorrectedDivisionCode(record.ExceptionCode, context);
  }
  const DWORD raised = context.MxCsr & ~(context.MxCsr >> kSseMaskShift) & kSseFlags;
  struct Cause {
    DWORD flag;
    unsigned int code;
  };
  constexpr Cause kCauses[] = {{0x01u, FaultCode::kFloatInvalidOperation}, {0x02u, kFloatDenormalOperand},
                               {0x04u, FaultCode::kFloatDivideByZero},     {0x08u, FaultCode::kFloatOverflow},
                               {0x10u, FaultCode::kFloatUnderflow},        {0x20u, FaultCode::kFloatInexactResult}};
  for (const Cause& cause : kCauses) {
    if ((raised & cause.flag) != 0) return cause.code;
  }
  return record.ExceptionCode;
}

// GCC's stack probe, called by every frame larger than a page before it
// moves the stack pointer, has no unwind information and has pushed two
// registers when its probe faults (an overflow, most often); the fault is
// reported from its caller's call instead.
constexpr unsigned char kStackProbeStart[] = {0x51, 0x50, 0x48, 0x3D, 0x00, 0x10, 0x00, 0x00, 0x48, 0x8D, 0x4C, 0x24, 0x18};
constexpr std::uintptr_t kStackProbeFaultOffsets[] = {0x16, 0x2B};
constexpr std::uintptr_t kStackProbePushes = 2 * sizeof(std::uint64_t);

bool InStackProbe(std::uintptr_t instruction) {
  for (const std::uintptr_t offset : kStackProbeFaultOffsets) {
    unsigned char start[sizeof kStackProbeStart];
    SIZE_T read = 0;
    if (ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(instruction - offset), start, sizeof start,
                          &read) != 0 &&
        read == sizeof start && std::memcmp(start, kStackProbeStart, sizeof start) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" void QelFaultTrampoline();

// Entered through the trampoline on the faulting thread, as if called by the
// faulting instruction.
extern "C" [[noreturn]] void QelThrowTranslatedFault() {
  ThreadFaultState& state = *CurrentState();
  state.pointers.ExceptionRecord = &state.record;
  state.pointers.ContextRecord = &state.context;
  state.translator(state.code, &state.pointers);
  // The translator returned: the fault takes its usual way, raised again
  // from here with the system's record, to the frames' handlers and the
  // unhandled-exception filter (the context the system recorded stays the
  // translator's `info`).
  state.translating = false;
  state.passNextFault = true;
  RaiseException(state.record.ExceptionCode, state.record.ExceptionFlags | EXCEPTION_NONCONTINUABLE,
                 state.record.NumberParameters, state.record.ExceptionInformation);
  __builtin_unreachable();
}

// The frame the redirected fault calls from. Its return address, pushed by
// the handler, stands in the faulting frame; its frame pointer keeps the
// stack pointer of that moment for the unwinder while the stack is aligned
// for the call.
asm(R"(
  .text
  .globl QelFaultTrampoline
  .def QelFaultTrampoline; .scl 2; .type 32; .endef
  .seh_proc QelFaultTrampoline
QelFaultTrampoline:
  pushq %rbp
  .seh_pushreg %rbp
  movq %rsp, %rbp
  .seh_setframe %rbp, 0
  .seh_endprologue
  andq $-16, %rsp
  subq $32, %rsp
  call QelThrowTranslatedFault
  int3
  .seh_endproc
)");

namespace {

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  const DWORD code = record.ExceptionCode;
  if (code != kGccThrow && !IsHardwareFault(code)) return EXCEPTION_CONTINUE_SEARCH;
  ThreadFaultState* state = CurrentState();
  if (state == nullptr || state->translator == nullptr) return EXCEPTION_CONTINUE_SEARCH;

  if (code == kGccThrow) {
    // The translator's exception sets out: the translation is over.
    state->translating = false;
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (state->passNextFault) {
    state->passNextFault = false;
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (state->translating) return EXCEPTION_CONTINUE_SEARCH;

  CONTEXT& context = *exception->ContextRecord;
  std::uintptr_t stack = context.Rsp;
  // One past the faulting instruction: the unwinder looks up the byte
  // before a return address, and that must be the faulting instruction.
  std::uintptr_t returnAddress = context.Rip + 1;
  DWORD64 imageBase = 0;
  if (RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr) == nullptr && InStackProbe(context.Rip)) {
    returnAddress = *reinterpret_cast<const std::uint64_t*>(stack + kStackProbePushes);
    stack += kStackProbePushes + sizeof(std::uint64_t);
  }
  // The return address goes below the interrupted stack pointer, which must
  // lie in this thread's committed stack.
  const NT_TIB* tib = Win32::CurrentThreadInformationBlock();
  if (stack - sizeof(std::uint64_t) < reinterpret_cast<std::uintptr_t>(tib->StackLimit) ||
      stack > reinterpret_cast<std::uintptr_t>(tib->StackBase)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }

  state->record = record;
  state->context = context;
  state->code = CodeOf(record, context);
  state->translating = true;
  if (code == FaultCode::kStackOverflow) state->guardToRearm = true;

  // The flags that raised a floating-point trap stay set on return: a
  // pending x87 exception would trap again at the next x87 instruction, and
  // a stale flag would give the next trap the wrong code.
  context.MxCsr &= ~kSseFlags;
  context.FltSave.MxCsr &= ~kSseFlags;
  context.FltSave.StatusWord &= ~kX87PendingBits;

  stack -= sizeof(std::uint64_t);
  *reinterpret_cast<std::uint64_t*>(stack) = returnAddress;
  context.Rsp = stack;
  context.Rip = reinterpret_cast<DWORD64>(&QelFaultTrampoline);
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

void InstallHandler() {
  // First in line: the fault must not reach a frame-based handler first.
  g_handler = AddVectoredExceptionHandler(1, &OnException);
  if (g_handler == nullptr) Win32::ThrowLastError("cannot install the fault handler");
}

}  // namespace

void SetThreadFaultTranslator(FaultTranslator translator) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  ThreadFaultState* state = CurrentState();
  if (state == nullptr) {
    state = g_states.GetOrMake();
    if (state == nullptr) Win32::ThrowLastError("cannot keep the fault translation's state");
    state->guardPage = Win32::ReserveOverflowRoom(kOverflowRoom);
  }
  state->translator = translator;
}

void FaultHandled() noexcept {
  ThreadFaultState* state = CurrentState();
  if (state != nullptr && state->guardToRearm && Win32::ArmGuardPage(state->guardPage)) state->guardToRearm = false;
}

}  // namespace qel::Platform
