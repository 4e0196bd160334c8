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
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/base/library_objects_internal.h"
#include "qel/log/custom_verbose_flag_formatter.h"
#include "qel/log/file_output_internal.h"
#include "qel/log/logger_extended_internal.h"
#include "qel/platform/narrow_path.h"
#include "qel/platform/thread_id.h"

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
#if defined(_WIN32)
static_assert(std::is_same_v<ConsoleSink, spdlog::sinks::wincolor_stdout_sink<spdlog::details::console_mutex>>,
              "the console sink on Windows is the Windows console's colour sink, on the one console mutex");
#endif
using FileSink = spdlog::sinks::basic_file_sink<std::mutex>;
using VariableSink = spdlog::sinks::ostream_sink<std::mutex>;

// A file whose folder exists and is not read-only; a bare name has no
// folder and is refused.
bool IsInWritableFolder(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (error || !std::filesystem::is_directory(status)) return false;
  return (status.permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
}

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
  // The level spdlog tests in should_log, which LoggerExtended::Log tests
  // inline.
  static const spdlog::level_t& LevelOf(const spdlog::logger& logger) { return logger.*&BackendAccess::level_; }
};

// Log compares the back end's level numbers without its headers.
static_assert(std::is_same_v<spdlog::level_t, std::atomic<int>>);
static_assert(detail::kBackendLevelOff == spdlog::level::off);
static_assert(detail::BackendLevelOf(Verbosity::Trace) == spdlog::level::trace);
static_assert(detail::BackendLevelOf(Verbosity::Error) == spdlog::level::err);
static_assert(detail::VerbosityOfBackendLevel(spdlog::level::critical) == Verbosity::Off);

}  // namespace

LoggerExtended::Backend::Backend(Verbosity verbosity) : logger(std::string()), format(MakeFormat(g_defaultPattern)) {
  // No record triggers a flush: files are written when their buffer fills or
  // on Flush, which is what keeps logging cheap.
  logger.flush_on(spdlog::level::off);
  logger.set_error_handler(ReportSinkFailure);
  logger.set_level(static_cast<spdlog::level::level_enum>(detail::BackendLevelOf(verbosity)));
}

// The back end hands its error handler over with the rest: the moved-from
// logger, which may be used again, gets one of its own back.
LoggerExtended::Backend::Backend(Backend&& other) noexcept
    : logVariable(std::move(other.logVariable)),
      logger(std::move(other.logger)),
      format(std::move(other.format)),
      sinkKinds(std::move(other.sinkKinds)) {
  other.logger.set_error_handler(ReportSinkFailure);
}

LoggerExtended::Backend& LoggerExtended::Backend::operator=(Backend&& other) {
  // The old sinks go with the old back end, before the log variable some of
  // them write into.
  logger = std::move(other.logger);
  logVariable = std::move(other.logVariable);
  format = std::move(other.format);
  sinkKinds = std::move(other.sinkKinds);
  other.logger.set_error_handler(ReportSinkFailure);
  return *this;
}

const std::atomic<int>& LoggerExtended::Backend::Level() const noexcept { return BackendAccess::LevelOf(logger); }

void LoggerExtended::Backend::ApplyFormat(std::unique_ptr<spdlog::formatter> newFormat) {
  for (const auto& sink : logger.sinks()) sink->set_formatter(newFormat->clone());
  format = std::move(newFormat);
}

void LoggerExtended::Backend::AddSink(std::shared_ptr<spdlog::sinks::sink> sink, SinkKind kind) {
  if (!format) format = MakeFormat(g_defaultPattern);
  sink->set_formatter(format->clone());
  std::vector<spdlog::sink_ptr>& sinks = logger.sinks();
  sinkKinds.reserve(sinks.size() + 1);
  sinks.push_back(std::move(sink));
  sinkKinds.push_back(kind);
}

void LoggerExtended::Backend::RemoveSinks(SinkKind kind) {
  std::vector<spdlog::sink_ptr>& sinks = logger.sinks();
  std::vector<spdlog::sink_ptr> keptSinks;
  std::vector<SinkKind> keptKinds;
  keptSinks.reserve(sinks.size());
  keptKinds.reserve(sinks.size());
  // Flushing through the logger reports a sink that cannot write out its
  // buffer as a failed write while logging is reported (on the standard error
  // stream), and the others still flush; the removal itself then cannot fail,
  // so the operations that remove sinks keep their results.
  logger.flush();
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    if (sinkKinds[i] == kind) continue;
    keptSinks.push_back(std::move(sinks[i]));
    keptKinds.push_back(sinkKinds[i]);
  }
  sinks = std::move(keptSinks);
  sinkKinds = std::move(keptKinds);
}

LoggerExtended::Backend& LoggerExtended::TheBackend() noexcept {
  static_assert(sizeof(Backend) <= kBackendSize && alignof(Backend) <= kBackendAlignment,
                "the back end no longer fits the room LoggerExtended keeps for it");
  return *std::launder(reinterpret_cast<Backend*>(m_backend));
}

const LoggerExtended::Backend& LoggerExtended::TheBackend() const noexcept {
  return *std::launder(reinterpret_cast<const Backend*>(m_backend));
}

LoggerExtended::LoggerExtended(Verbosity verbosity) {
  new (m_backend) Backend(verbosity);
  m_level = &TheBackend().Level();
}

LoggerExtended::LoggerExtended(LoggerExtended&& other) noexcept {
  new (m_backend) Backend(std::move(other.TheBackend()));
  m_level = &TheBackend().Level();
}

LoggerExtended& LoggerExtended::operator=(LoggerExtended&& other) {
  if (this == &other) return *this;
  Flush();
  TheBackend() = std::move(other.TheBackend());
  return *this;
}

LoggerExtended::~LoggerExtended() {
  Flush();
  TheBackend().~Backend();
}

void LoggerExtended::SetPattern(const char* pattern) {
  TheBackend().ApplyFormat(MakeFormat(pattern != nullptr ? std::string(pattern) : g_defaultPattern));
}

void LoggerExtended::SetVerbosityLevel(Verbosity verbosity) noexcept {
  TheBackend().logger.set_level(static_cast<spdlog::level::level_enum>(detail::BackendLevelOf(verbosity)));
}

Verbosity LoggerExtended::GetVerbosityLevel() const noexcept {
  return detail::VerbosityOfBackendLevel(TheBackend().logger.level());
}

void LoggerExtended::SetVerbosityLevelFormat(VerbosityNameOf nameOf) {
  if (!nameOf) {
    SetPattern(nullptr);
    return;
  }
  spdlog::pattern_formatter::custom_flags flags;
  flags[kVerbosityNameFlag] = std::make_unique<CustomVerboseFlagFormatter>(std::move(nameOf));
  TheBackend().ApplyFormat(std::make_unique<spdlog::pattern_formatter>(g_verbosityPattern, spdlog::pattern_time_type::local,
                                                          kEndOfLine, std::move(flags)));
}

void LoggerExtended::ToConsole(bool enable) {
  if (enable)
    TheBackend().AddSink(std::make_shared<ConsoleSink>(spdlog::color_mode::automatic), Backend::SinkKind::Console);
  else
    TheBackend().RemoveSinks(Backend::SinkKind::Console);
}

// The file is checked by the path that the system's narrow file calls open
// for the name: spdlog's file sink opens the narrow name itself, with such a
// call, and the library's own outputs open that path.
bool LoggerExtended::ToFile(const char* fileName, bool truncate, bool keepOtherFiles) {
  if (!keepOtherFiles) TheBackend().RemoveSinks(Backend::SinkKind::File);
  if (fileName == nullptr || !IsInWritableFolder(Platform::PathFromNarrowText(fileName))) return false;
  TheBackend().AddSink(std::make_shared<FileSink>(fileName, truncate), Backend::SinkKind::File);
  return true;
}

bool LoggerExtended::ToFile(const char* fileName, const FileOutputOptions& options, bool keepOtherFiles) {
  if (!keepOtherFiles) TheBackend().RemoveSinks(Backend::SinkKind::File);
  if (fileName == nullptr) return false;
  const std::filesystem::path file = Platform::PathFromNarrowText(fileName);
  if (!IsInWritableFolder(file)) return false;
  TheBackend().AddSink(detail::MakeFileOutput(file, options), Backend::SinkKind::File);
  return true;
}

void LoggerExtended::RotateFiles() {
  std::optional<spdlog::spdlog_ex> firstFailure;
  for (const auto& sink : TheBackend().logger.sinks()) {
    auto* output = dynamic_cast<detail::FileOutput*>(sink.get());
    if (output == nullptr) continue;
    try {
      output->Rotate();
    } catch (const spdlog::spdlog_ex& failure) {
      if (!firstFailure) firstFailure = failure;
    }
  }
  if (firstFailure) throw *firstFailure;
}

std::uint64_t LoggerExtended::GetDroppedRecordCount() const {
  std::uint64_t dropped = 0;
  for (const auto& sink : TheBackend().logger.sinks())
    if (const auto* output = dynamic_cast<const detail::FileOutput*>(sink.get())) dropped += output->DroppedRecordCount();
  return dropped;
}

void LoggerExtended::ToVariable(bool enable, bool clear) {
  if (clear) ClearLogVariable();
  Backend& backend = TheBackend();
  if (!enable) {
    backend.RemoveSinks(Backend::SinkKind::Variable);
    return;
  }
  if (!backend.logVariable) backend.logVariable = std::make_unique<std::ostringstream>();
  backend.AddSink(std::make_shared<VariableSink>(*backend.logVariable, /*force_flush=*/false),
                  Backend::SinkKind::Variable);
}

std::string LoggerExtended::GetLogVariable() const {
  const Backend& backend = TheBackend();
  return backend.logVariable ? backend.logVariable->str() : std::string();
}

void LoggerExtended::ClearLogVariable() {
  Backend& backend = TheBackend();
  if (!backend.logVariable) return;
  backend.logVariable->str(std::string());
  backend.logVariable->clear();
}

void LoggerExtended::Flush() { TheBackend().logger.flush(); }

void LoggerExtended::Write(int level, const char* message) {
  // Field by field: the record's constructors would ask the back end's own
  // cache of the thread id.
  spdlog::logger& logger = TheBackend().logger;
  spdlog::details::log_msg record;
  record.logger_name = logger.name();
  record.level = static_cast<spdlog::level::level_enum>(level);
  record.time = spdlog::details::os::now();
  record.thread_id = Platform::CurrentThreadId();
  record.payload = spdlog::string_view_t(message);
  BackendAccess::GiveToSinks(logger, record);
}

}  // namespace qel::Log
