// The '%~' flag of a log pattern: prints a name for the record's verbosity
// that the application chooses, instead of the back end's level name.
//
//   logger.SetVerbosityLevelFormat([](qel::Log::Verbosity verbosity) -> const char* {
//     return verbosity == qel::Log::Verbosity::Info ? "note" : nullptr;
//   });
//   // "[...] [note] started", and "[...] [warning] low disk" for a warning.
//
// LoggerExtended registers it for you; it is public so that patterns built
// directly on the back end can use the same flag.
#pragma once

#include <spdlog/pattern_formatter.h>

#include <ctime>
#include <functional>
#include <memory>

#include "qel/base/export.h"
#include "qel/log/verbosity.h"

namespace qel::Log {

struct QEL_API CustomVerboseFlagFormatter : spdlog::custom_flag_formatter {
  /// The text printed for a verbosity; null means "use the level name".
  using NameOf = std::function<const char*(Verbosity)>;

  explicit CustomVerboseFlagFormatter(NameOf nameOfVerbosity) noexcept : nameOf(std::move(nameOfVerbosity)) {}
  ~CustomVerboseFlagFormatter() override;

  /// Appends the callback's name for the record's verbosity to `dest`, or the
  /// level name ("info", "warning", ...) when there is no callback or it
  /// returns null. Width and alignment written with the flag are ignored.
  void format(const spdlog::details::log_msg& msg, const std::tm& time, spdlog::memory_buf_t& dest) override;

  /// A new formatter holding a copy of the callback.
  [[nodiscard]] std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;

  NameOf nameOf;
};

}  // namespace qel::Log
