// The library's exception classes, all rooted in ExceptionBase.
//
// Critical errors (CriticalException and its descendants) must reach the top
// of the application; the others may be absorbed. qel::HandleException
// (handle_exception.h) applies that rule in a catch block.
//
//   try {
//     void* block = qel::Malloc(size);
//   } catch (const qel::Exception::CriticalException& e) {
//     std::puts(e.what());  // "qel::Exception::E_NotEnoughMemory"
//   }
//
// Without a message, what() gives the readable qualified name of the
// exception's dynamic class.
#pragma once

#include <exception>
#include <string>

#include "qel/export.h"
#include "qel/memory/allocated_object.h"

namespace qel::Exception {

/// Root of every exception the library and its users raise; catchable also
/// as std::exception and AllocatedObject.
class QEL_API ExceptionBase : public std::exception, public AllocatedObject {
 public:
  ExceptionBase() noexcept = default;
  ExceptionBase(const ExceptionBase& other) noexcept = default;
  ExceptionBase& operator=(const ExceptionBase& other) noexcept = default;
  ~ExceptionBase() override;

  /// The message if there is one, otherwise the qualified name of the
  /// object's dynamic class (for example qel::Exception::NullptrException);
  /// the library's own classes are named without allocating, also when no
  /// memory is left. Never null; the text lives as long as the exception (a
  /// class name, as long as the process).
  const char* what() const noexcept override;

 protected:
  /// For derived classes that carry a text; the text is not owned.
  explicit ExceptionBase(const char* message) noexcept : m_message(message) {}
  void SetMessage(const char* message) noexcept { m_message = message; }

 private:
  const char* m_message = nullptr;
};

/// A handle or pointer the caller relied on is null or its object is gone.
class QEL_API NullptrException : public ExceptionBase {
 public:
  ~NullptrException() override;
};

/// Root of the errors that must reach the top of the application.
class QEL_API CriticalException : public ExceptionBase {
 public:
  ~CriticalException() override;
};

/// The library allocator could not serve a request.
class QEL_API E_NotEnoughMemory : public CriticalException {
 public:
  ~E_NotEnoughMemory() override;
};

/// A parallel loop found the task group it runs in cancelled.
class QEL_API E_TbbTasksCancelled : public CriticalException {
 public:
  ~E_TbbTasksCancelled() override;
};

/// A hardware fault translated into an exception. Its text is
/// "SEH exception ERROR: 0x<code as eight lower-case hex digits>. An exception has been thrown!",
/// with the Windows code of the fault: 0xc0000005 access violation,
/// 0xc0000094 integer division by zero, 0xc000008e/0xc0000090/0xc0000091/
/// 0xc0000093/0xc000008f floating-point division by zero/invalid operation/
/// overflow/underflow/inexact result, 0xc000001d illegal instruction,
/// 0xc00000fd stack overflow.
///
///   qel::Exception::E_SEHException::EnableSEHException();  // on this thread
///   try {
///     Process(points);  // dereferences a null pointer somewhere
///   } catch (const qel::Exception::E_SEHException& fault) {
///     std::puts(fault.what());  // "SEH exception ERROR: 0xc0000005. ..."
///   }
///
/// The frames between the faulting instruction and the catch block must be
/// built to unwind from any instruction (GCC: -fnon-call-exceptions
/// -fasynchronous-unwind-tables); a fault in a frame that was not reaches
/// std::terminate instead.
class QEL_API E_SEHException : public ExceptionBase {
 public:
  /// From now on, hardware faults of the calling thread (and unmasked
  /// floating-point exceptions, see qel::FPE) arrive as E_SEHException thrown
  /// by QelSeTranslaterFct; an overflow of the thread's stack arrives with
  /// 0xc00000fd. Each thread that wants this calls it itself; other threads
  /// keep the action a fault had before (by default, the process ends by the
  /// fault's signal). Calling it again does nothing more. Throws
  /// std::system_error when the thread's fault handling cannot be set up.
  static void EnableSEHException();

  /// The translator EnableSEHException installs: throws E_SEHException(code).
  /// `info` is the platform's record of the fault and is not used.
  [[noreturn]] static void QelSeTranslaterFct(unsigned int code, void* info);

  /// Formats the text for the fault `code`. Throws std::bad_alloc when the
  /// text cannot be allocated.
  explicit E_SEHException(unsigned int code);
  /// Copies the text: a copy never depends on the object it came from.
  E_SEHException(const E_SEHException& other);
  E_SEHException& operator=(const E_SEHException& other);
  ~E_SEHException() override;

 private:
  std::string m_text;
};

/// Thrown by the application's loop bodies to end a loop early; never raised
/// by the library, which catches and discards it in background tasks.
class QEL_API E_StopParallelLoop : public ExceptionBase {
 public:
  ~E_StopParallelLoop() override;
};

}  // namespace qel::Exception
