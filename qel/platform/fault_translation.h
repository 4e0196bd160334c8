// Per-thread translation of hardware faults into C++ exceptions.
//
// A thread installs a translator; when that thread faults (invalid memory
// access, integer division by zero, an unmasked floating-point exception, an
// illegal instruction, its own stack overflowing), the translator is called
// with the fault's Windows exception code, and the exception it throws
// leaves the faulting instruction as if the instruction had thrown it:
//
//   Platform::SetThreadFaultTranslator(+[](unsigned code, void*) { throw MyFault(code); });
//   try { ReadThrough(nullptr); } catch (const MyFault& fault) { ... }
//
// Faults of threads without a translator, and fault signals another process
// or thread sent with kill(), take whatever action was installed before the
// library's handlers (the default action: the process ends by that signal).
// On Windows they, and every exception that is no hardware fault, go on to
// the process's other exception handlers.
#pragma once

namespace qel::Platform {

/// Called on the faulting thread with the fault's code and the platform's
/// record of the fault (on Linux the siginfo_t of the signal, on Windows the
/// EXCEPTION_POINTERS, the system's record and the faulting context, as
/// _set_se_translator gives them). Expected to throw; if it returns, the
/// fault takes the action it would have taken without a translator.
using FaultTranslator = void (*)(unsigned int code, void* info);

/// Windows exception codes the faults are reported with.
namespace FaultCode {
inline constexpr unsigned int kDatatypeMisalignment = 0x80000002u;
inline constexpr unsigned int kAccessViolation = 0xC0000005u;
inline constexpr unsigned int kInPageError = 0xC0000006u;
inline constexpr unsigned int kIllegalInstruction = 0xC000001Du;
inline constexpr unsigned int kFloatDivideByZero = 0xC000008Eu;
inline constexpr unsigned int kFloatInexactResult = 0xC000008Fu;
inline constexpr unsigned int kFloatInvalidOperation = 0xC0000090u;
inline constexpr unsigned int kFloatOverflow = 0xC0000091u;
inline constexpr unsigned int kFloatUnderflow = 0xC0000093u;
inline constexpr unsigned int kIntegerDivideByZero = 0xC0000094u;
inline constexpr unsigned int kIntegerOverflow = 0xC0000095u;
inline constexpr unsigned int kPrivilegedInstruction = 0xC0000096u;
inline constexpr unsigned int kStackOverflow = 0xC00000FDu;
}  // namespace FaultCode

/// Makes `translator` the calling thread's translator, replacing any earlier
/// one. The first call in the process installs the fault handlers (on
/// Windows one vectored exception handler); the first call on a thread
/// prepares what a stack overflow needs to be handled (on Linux an alternate
/// signal stack, on Windows 64 KiB of its stack kept for the handling, behind
/// a guard page of the library's), released when the thread ends. Throws std::system_error when the handlers or the stack cannot be
/// set up.
void SetThreadFaultTranslator(FaultTranslator translator);

/// Tells that the exception of a translated fault has been handled (called
/// as it is destroyed, once its catch block is over). Gives back what only
/// the end of the handling can: on Windows the guard page of a stack that
/// overflowed, without which a second overflow of that thread would end the
/// process. Does nothing on other threads, when nothing was used up, or
/// while the thread still runs too close to the end of its stack.
void FaultHandled() noexcept;

}  // namespace qel::Platform
