// LoggerExtended against a raw spdlog logger configured alike: same pattern,
// same local time and end of line, same kind of sink.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "comparison.h"
#include "qel/log/logger_extended.h"
#include "qel/log/logger_extended_internal.h"

namespace {

using qel::Log::LoggerExtended;
using qel::Log::Verbosity;

// The library's default pattern, spelled out for the peer.
constexpr const char* kPattern = "[%Y-%m-%d %T.%e] [pid:%P] [tid:%t] [%l] %v";
constexpr const char* kMessage = "loaded 1024 points from scan 17 in 3.2 ms";

std::string BenchFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qel_log_bench_") + name)).string();
}

spdlog::logger RawLogger(spdlog::sink_ptr sink) {
  spdlog::logger logger("", std::move(sink));
  logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, "\r\n"));
  logger.set_level(spdlog::level::info);
  logger.flush_on(spdlog::level::off);
  return logger;
}

template <class Body>
void Records(benchmark::State& state, Body&& body) {
  for (auto _ : state) body();
  state.SetItemsProcessed(state.iterations());
}

// One logger for all the benchmark's threads: the first thread builds it
// before the timed loop (which every thread enters together) and removes it
// after (which they leave together).
template <class Logger, class Make, class Record>
void SharedFileLogger(benchmark::State& state, const char* name, Make make, Record record) {
  static std::unique_ptr<Logger> logger;
  const std::string file = BenchFile(name);
  if (state.thread_index() == 0) logger = make(file);
  Records(state, [&] { record(*logger); });
  if (state.thread_index() == 0) {
    logger.reset();
    std::filesystem::remove(file);
  }
}

void OursToFile(benchmark::State& state) {
  SharedFileLogger<LoggerExtended>(
      state, "ours.log",
      [](const std::string& file) {
        auto logger = std::make_unique<LoggerExtended>(Verbosity::Info);
        if (!logger->ToFile(file.c_str(), true, false)) std::abort();
        return logger;
      },
      [](LoggerExtended& logger) { logger.Log(Verbosity::Info, kMessage); });
}

void SpdlogToFile(benchmark::State& state) {
  SharedFileLogger<spdlog::logger>(
      state, "spdlog.log",
      [](const std::string& file) {
        return std::make_unique<spdlog::logger>(RawLogger(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true)));
      },
      [](spdlog::logger& logger) { logger.info(kMessage); });
}

// A null sink writes nothing: what is left is the cost of the logger itself.
// A record below the level is never built.
template <Verbosity kRecord>
void OursToNull(benchmark::State& state) {
  LoggerExtended logger(Verbosity::Info);
  qel::detail::LoggerExtendedAccess::AddSink(logger, std::make_shared<spdlog::sinks::null_sink_mt>());
  Records(state, [&] { logger.Log(kRecord, kMessage); });
}

template <spdlog::level::level_enum kRecord>
void SpdlogToNull(benchmark::State& state) {
  spdlog::logger logger = RawLogger(std::make_shared<spdlog::sinks::null_sink_mt>());
  Records(state, [&] { logger.log(kRecord, kMessage); });
}

// Medians of a few repetitions: single runs of a nanosecond-sized body are
// too noisy for a ratio.
void Repeated(benchmark::internal::Benchmark* benchmark) { benchmark->Repetitions(9)->ReportAggregatesOnly(true); }

const qel::bench::Comparison g_file{
    "log record to a file", {"LoggerExtended", OursToFile}, {{"raw spdlog", 0.95, SpdlogToFile}}, Repeated};
const qel::bench::Comparison g_fileThreads{"log record to a file x8",
                                           {"LoggerExtended", OursToFile},
                                           {{"raw spdlog", 0.95, SpdlogToFile}},
                                           [](benchmark::internal::Benchmark* benchmark) {
                                             Repeated(benchmark);
                                             benchmark->Threads(8)->UseRealTime();
                                           }};
const qel::bench::Comparison g_null{
    "log record to a null sink", {"LoggerExtended", OursToNull<Verbosity::Info>},
    {{"raw spdlog", 0.95, SpdlogToNull<spdlog::level::info>}}, Repeated};
// Goal: at most 1.1 times spdlog's cost of a filtered record.
const qel::bench::Comparison g_filtered{"record below the level",
                                        {"LoggerExtended", OursToNull<Verbosity::Debug>},
                                        {{"raw spdlog", 1.0 / 1.1, SpdlogToNull<spdlog::level::debug>}},
                                        Repeated};

}  // namespace
