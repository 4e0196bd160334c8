#include "qel/log/logger_extended.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

#include "qel/log/custom_verbose_flag_formatter.h"
#include "qel/platform/thread_id.h"
#include "qel/process/library_objects_internal.h"

namespace qel::Log {

namespace {

QEL_LIBRARY_OBJECT(DefaultLogPattern)
const std::string g_defaultPattern = "[%Y-%m-%d %T.%e] [pid:%P] [tid:%t] [%l] %v";
QEL_LIBRARY_OBJECT(VerbosityLogPattern)
const std::string g_verbosityPattern = "[%Y-%m-%d %T.%e] [pid:%P] [tid:%t] [%~] %v";

// Every kind of output ends its lines alike, whatever the platform's own
// convention is.
constexpr const char* kEndOfLine = "\r\n";
constexpr char kVerbosityNameFlag = '~';

// The console sinks share spdlog's one console mutex, so that lines from
// different threads and different loggers never interleave. spdlog's colour
// console sink of the platform: the Windows console's (wincolor) on
// Windows, ANSI escape sequences elsewhere.
using ConsoleSink = spdlog::sinks::stdout_color_sink_mt;
using FileSink = spdlog::sinks::basic_file_sink<std::mutex>;
using VariableSink = spdlog::sinks::ostream_sink<std::mutex>;

std::unique_ptr<spdlog::formatter> MakeFormat(const std::string& pattern) {
  return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, kEndOfLine);
}

// Reports a failure of a sink on the standard error stream, in the form of
// spdlog's own handler, which reports at most one failure a second and
// drops the rest unseen. Every failure is reported, numbered across the
// process; nothing may escape into the logging call.
void ReportSinkFailure(const std::string& failure) noexcept {
  static std::atomic<std::uint64_t> s_failures{0};
  try {
    const std::uint64_t number = s_failures.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    fmt::print(stderr, "[*** LOG ERROR #{:04} ***] [{:%Y-%m-%d %H:%M:%S}] [] {{{}}}\n", number, fmt::localtime(now),
               failure);
  } catch (...) {
  }
}

// spdlog stamps a record with the thread id it cached when the thread first
// logged, and the child of fork inherits the cache of the thread that
// forked. The library builds the record itself, with the calling thread's
// own id, and hands it to the sinks as the back end's logger does.
struct BackendAccess : spdlog::logger {
  static void GiveToSinks(spdlog::logger& logger, const spdlog::details::log_msg& record) {
    (logger.*&BackendAccess::sink_it_)(record);
  }
};

}  // namespace

LoggerExtended::LoggerExtended(Verbosity verbosity) : m_logger(std::string()), m_format(MakeFormat(g_defaultPattern)) {
  // No record triggers a flush: files are written when their buffer fills or
  // on Flush, which is what keeps logging cheap.
  m_logger.flush_on(spdlog::level::off);
  m_logger.set_error_handler(ReportSinkFailure);
  SetVerbosityLevel(verbosity);
}

// The back end hands its error handler over with the rest: the moved-from
// logger, which may be used again, gets one of its own back.
LoggerExtended::LoggerExtended(LoggerExtended&& other) noexcept
    : m_logVariable(std::move(other.m_logVariable)),
      m_logger(std::move(other.m_logger)),
      m_format(std::move(other.m_format)),
      m_sinkKinds(std::move(other.m_sinkKinds)) {
  other.m_logger.set_error_handler(ReportSinkFailure);
}

LoggerExtended& LoggerExtended::operator=(LoggerExtended&& other) {
  if (this == &other) return *this;
  Flush();
  // The old sinks go with the old back end, before the log variable some of
  // them write into.
  m_logger = std::move(other.m_logger);
  m_logVariable = std::move(other.m_logVariable);
  m_format = std::move(other.m_format);
  m_sinkKinds = std::move(other.m_sinkKinds);
  other.m_logger.set_error_handler(ReportSinkFailure);
  return *this;
}

LoggerExtended::~LoggerExtended() { Flush(); }

void LoggerExtended::SetPattern(const char* pattern) {
  ApplyFormat(MakeFormat(pattern != nullptr ? std::string(pattern) : g_defaultPattern));
}

void LoggerExtended::SetVerbosityLevel(Verbosity verbosity) noexcept {
  m_logger.set_level(detail::ToBackendLevel(verbosity));
}

Verbosity LoggerExtended::GetVerbosityLevel() const noexcept { return detail::FromBackendLevel(m_logger.level()); }

void LoggerExtended::SetVerbosityLevelFormat(VerbosityNameOf nameOf) {
  if (!nameOf) {
    SetPattern(nullptr);
    return;
  }
  spdlog::pattern_formatter::custom_flags flags;
  flags[kVerbosityNameFlag] = std::make_unique<CustomVerboseFlagFormatter>(std::move(nameOf));
  ApplyFormat(std::make_unique<spdlog::pattern_formatter>(g_verbosityPattern, spdlog::pattern_time_type::local,
                                                          kEndOfLine, std::move(flags)));
}

void LoggerExtended::ToConsole(bool enable) {
  if (enable)
    AddSink(std::make_shared<ConsoleSink>(spdlog::color_mode::automatic), SinkKind::Console);
  else
    RemoveSinks(SinkKind::Console);
}

bool LoggerExtended::ToFile(const char* fileName, bool truncate, bool keepOtherFiles) {
  if (!keepOtherFiles) RemoveSinks(SinkKind::File);
  if (fileName == nullptr) return false;
  const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (error || !std::filesystem::is_directory(status)) return false;
  if ((status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none) return false;
  AddSink(std::make_shared<FileSink>(fileName, truncate), SinkKind::File);
  return true;
}

void LoggerExtended::ToVariable(bool enable, bool clear) {
  if (clear) ClearLogVariable();
  if (!enable) {
    RemoveSinks(SinkKind::Variable);
    return;
  }
  if (!m_logVariable) m_logVariable = std::make_unique<std::ostringstream>();
  AddSink(std::make_shared<VariableSink>(*m_logVariable, /*force_flush=*/false), SinkKind::Variable);
}

std::string LoggerExtended::GetLogVariable() const { return m_logVariable ? m_logVariable->str() : std::string(); }

void LoggerExtended::ClearLogVariable() {
  if (!m_logVariable) return;
  m_logVariable->str(std::string());
  m_logVariable->clear();
}

void LoggerExtended::Flush() { m_logger.flush(); }

void LoggerExtended::Write(spdlog::level::level_enum level, const char* message) {
  // Field by field: the record's constructors would ask the back end's own
  // cache of the thread id.
  spdlog::details::log_msg record;
  record.logger_name = m_logger.name();
  record.level = level;
  record.time = spdlog::details::os::now();
  record.thread_id = Platform::CurrentThreadId();
  record.payload = spdlog::string_view_t(message);
  BackendAccess::GiveToSinks(m_logger, record);
}

void LoggerExtended::ApplyFormat(std::unique_ptr<spdlog::formatter> format) {
  for (const auto& sink : m_logger.sinks()) sink->set_formatter(format->clone());
  m_format = std::move(format);
}

void LoggerExtended::AddSink(std::shared_ptr<spdlog::sinks::sink> sink, SinkKind kind) {
  if (!m_format) m_format = MakeFormat(g_defaultPattern);
  sink->set_formatter(m_format->clone());
  std::vector<spdlog::sink_ptr>& sinks = m_logger.sinks();
  m_sinkKinds.reserve(sinks.size() + 1);
  sinks.push_back(std::move(sink));
  m_sinkKinds.push_back(kind);
}

void LoggerExtended::RemoveSinks(SinkKind kind) {
  std::vector<spdlog::sink_ptr>& sinks = m_logger.sinks();
  std::vector<spdlog::sink_ptr> keptSinks;
  std::vector<SinkKind> keptKinds;
  keptSinks.reserve(sinks.size());
  keptKinds.reserve(sinks.size());
  // Flushing through the logger reports a sink that cannot write out its
  // buffer as a failed write while logging is reported (on the standard error
  // stream), and the others still flush; the removal itself then cannot fail,
  // so the operations that remove sinks keep their results.
  Flush();
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    if (m_sinkKinds[i] == kind) continue;
    keptSinks.push_back(std::move(sinks[i]));
    keptKinds.push_back(m_sinkKinds[i]);
  }
  sinks = std::move(keptSinks);
  m_sinkKinds = std::move(keptKinds);
}

}  // namespace qel::Log
