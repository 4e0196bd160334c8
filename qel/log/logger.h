// A handle that owns a logger of its own and may point to a further handle,
// so that one call writes through a chain of loggers, each with its own
// verbosity and outputs.
//
//   qel::Log::Logger everything(qel::Log::Verbosity::Trace);
//   (void)everything.ToFile("/var/tmp/app/trace.log", true, false);
//   qel::Log::Logger warnings(qel::Log::Verbosity::Warn, &everything);
//   warnings.ToConsole(true);
//   warnings.Log(qel::Log::Verbosity::Debug, "to trace.log only");
//   warnings.Log(qel::Log::Verbosity::Error, "to the console and trace.log");
//
// A handle never owns the handle it points to: every handle of a chain must
// outlive the handles that point to it. A handle has no lock of its own;
// Log may run on several threads at once, moving or destroying must not
// overlap any use.
#pragma once

#include "qel/base/export.h"
#include "qel/log/verbosity.h"

namespace qel::Log {

class LoggerExtended;

class QEL_API Logger {
 public:
  /// A handle whose own logger has `verbosity` and no output, chained to
  /// `next` (null: the end of the chain). Throws
  /// Exception::E_NotEnoughMemory when the library allocator is exhausted.
  explicit Logger(Verbosity verbosity = Verbosity::Off, Logger* next = nullptr);

  /// Takes `other`'s logger and copies its next handle; `other` may then only
  /// be destroyed or assigned to.
  Logger(Logger&& other) noexcept;
  /// Destroys (flushing) the logger held so far, then moves as above.
  Logger& operator=(Logger&& other) noexcept;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// Destroys the own logger, which flushes it. The chain is not touched.
  ~Logger();

  /// Logs on the own logger, then on each further logger of the chain in
  /// order; each applies its own verbosity and outputs. A moved-from handle
  /// in the chain writes nothing.
  void Log(Verbosity verbosity, const char* message);

  /// The following work on the handle's own logger only; see LoggerExtended.
  /// On a moved-from handle they throw Exception::NullptrException.
  void ToConsole(bool enable);
  [[nodiscard]] bool ToFile(const char* fileName, bool truncate, bool keepOtherFiles);
  void ToVariable(bool enable, bool clear);
  void SetPattern(const char* pattern);
  void SetVerbosityLevel(Verbosity verbosity);
  [[nodiscard]] Verbosity GetVerbosityLevel() const;

 private:
  [[nodiscard]] LoggerExtended& Own() const;
  void Release() noexcept;

  LoggerExtended* m_logger;  // from qel::Malloc; null only once moved from
  Logger* m_next;
};

}  // namespace qel::Log
