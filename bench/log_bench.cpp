// LoggerExtended against a raw spdlog logger configured alike: same pattern,
// same local time and end of line, same kind of sink. Rotating files against
// spdlog's rotating file sink, and the asynchronous file output against
// spdlog's asynchronous logger (a thread pool of one writer) over it.
#include <benchmark/benchmark.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "comparison.h"
#include "qel/log/logger_extended.h"
#include "qel/log/logger_extended_internal.h"

namespace {

using qel::Log::LoggerExtended;
using qel::Log::Verbosity;

// The library's default pattern, spelled out for the peer.
constexpr const char* kPattern = "[%Y-%m-%d %T.%e] [pid:%P] [tid:%t] [%l] %v";
constexpr const char* kMessage = "loaded 1024 points from scan 17 in 3.2 ms";

// Rotating files: rotated every 16 MiB, two archives kept (both libraries
// name them alike). Asynchronous outputs: 8192 records in the queue, the
// caller waits for room.
constexpr std::uint64_t kRotateAt = std::uint64_t{16} << 20;
constexpr std::size_t kArchives = 2;
constexpr std::size_t kQueue = 8192;

std::string BenchFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qel_log_bench_") + name + ".log")).string();
}

void RemoveWithArchives(const std::string& file) {
  const std::string stem = file.substr(0, file.size() - 4);
  std::filesystem::remove(file);
  for (std::size_t archive = 1; archive <= kArchives; ++archive)
    std::filesystem::remove(stem + "." + std::to_string(archive) + ".log");
}

void Configure(spdlog::logger& logger) {
  logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, "\r\n"));
  logger.set_level(spdlog::level::info);
  logger.flush_on(spdlog::level::off);
}

spdlog::logger RawLogger(spdlog::sink_ptr sink) {
  spdlog::logger logger("", std::move(sink));
  Configure(logger);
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
    RemoveWithArchives(file);
  }
}

void OursToFile(benchmark::State& state) {
  SharedFileLogger<LoggerExtended>(
      state, "ours",
      [](const std::string& file) {
        auto logger = std::make_unique<LoggerExtended>(Verbosity::Info);
        if (!logger->ToFile(file.c_str(), true, false)) std::abort();
        return logger;
      },
      [](LoggerExtended& logger) { logger.Log(Verbosity::Info, kMessage); });
}

void SpdlogToFile(benchmark::State& state) {
  SharedFileLogger<spdlog::logger>(
      state, "spdlog",
      [](const std::string& file) {
        return std::make_unique<spdlog::logger>(RawLogger(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, true)));
      },
      [](spdlog::logger& logger) { logger.info(kMessage); });
}

qel::Log::FileOutputOptions RotatingOutput(bool async) {
  qel::Log::FileOutputOptions options;
  options.truncate = true;
  options.rotation = {.maxFileSize = kRotateAt, .maxArchives = kArchives};
  if (async) options.async = qel::Log::AsyncOptions{.queueCapacity = kQueue};
  return options;
}

std::unique_ptr<LoggerExtended> OurFileOutput(const std::string& file, bool async) {
  auto logger = std::make_unique<LoggerExtended>(Verbosity::Info);
  if (!logger->ToFile(file.c_str(), RotatingOutput(async), false)) std::abort();
  return logger;
}

void OurRecord(LoggerExtended& logger) { logger.Log(Verbosity::Info, kMessage); }

// spdlog's asynchronous logger lives in a shared pointer beside its pool;
// destroying it writes out the queue and stops the writer.
struct SpdlogAsync {
  explicit SpdlogAsync(const std::string& file)
      : pool(std::make_shared<spdlog::details::thread_pool>(kQueue, 1)),
        logger(std::make_shared<spdlog::async_logger>(
            "", std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, kRotateAt, kArchives), pool,
            spdlog::async_overflow_policy::block)) {
    Configure(*logger);
  }
  SpdlogAsync(const SpdlogAsync&) = delete;
  SpdlogAsync& operator=(const SpdlogAsync&) = delete;
  ~SpdlogAsync() {
    logger.reset();
    pool.reset();
  }
  // Until its writer has taken every queued record.
  void Drain() const {
    while (pool->queue_size() > 0) std::this_thread::yield();
  }
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;
};

void OursToRotatingFile(benchmark::State& state) {
  SharedFileLogger<LoggerExtended>(
      state, "ours_rotating", [](const std::string& file) { return OurFileOutput(file, false); }, OurRecord);
}

void SpdlogToRotatingFile(benchmark::State& state) {
  SharedFileLogger<spdlog::logger>(
      state, "spdlog_rotating",
      [](const std::string& file) {
        return std::make_unique<spdlog::logger>(
            RawLogger(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, kRotateAt, kArchives)));
      },
      [](spdlog::logger& logger) { logger.info(kMessage); });
}

// Throughput: the caller waits for room once the queue is full, so in the
// long run a record costs what the slower side of the queue spends on it.
void OursAsync(benchmark::State& state) {
  SharedFileLogger<LoggerExtended>(
      state, "ours_async", [](const std::string& file) { return OurFileOutput(file, true); }, OurRecord);
}

void SpdlogAsyncBench(benchmark::State& state) {
  SharedFileLogger<SpdlogAsync>(
      state, "spdlog_async", [](const std::string& file) { return std::make_unique<SpdlogAsync>(file); },
      [](SpdlogAsync& async) { async.logger->info(kMessage); });
}

// What a record costs the thread that logs it: bursts that fit in the queue,
// timed on the caller's side alone; the writer catches up between them.
constexpr int kBurst = 1000;

template <class Record, class Drain>
void CallerSide(benchmark::State& state, Record record, Drain drain) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int count = 0; count < kBurst; ++count) record();
    const auto end = std::chrono::steady_clock::now();
    drain();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

void OursAsyncCallerSide(benchmark::State& state) {
  const std::string file = BenchFile("ours_async_caller");
  {
    const std::unique_ptr<LoggerExtended> logger = OurFileOutput(file, true);
    CallerSide(state, [&] { OurRecord(*logger); }, [&] { logger->Flush(); });
  }
  RemoveWithArchives(file);
}

void OursSyncCallerSide(benchmark::State& state) {
  const std::string file = BenchFile("ours_sync_caller");
  {
    const std::unique_ptr<LoggerExtended> logger = OurFileOutput(file, false);
    CallerSide(state, [&] { OurRecord(*logger); }, [] {});
  }
  RemoveWithArchives(file);
}

void SpdlogAsyncCallerSide(benchmark::State& state) {
  const std::string file = BenchFile("spdlog_async_caller");
  {
    const SpdlogAsync async(file);
    CallerSide(state, [&] { async.logger->info(kMessage); }, [&] { async.Drain(); });
  }
  RemoveWithArchives(file);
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

// The same comparison on one thread, and on eight sharing one logger.
struct OnOneAndEightThreads {
  OnOneAndEightThreads(const std::string& name, const qel::bench::Side& ours, const qel::bench::Peer& peer)
      : one(name, ours, {peer}, Repeated),
        eight(name + " x8", ours, {peer}, [](benchmark::internal::Benchmark* benchmark) {
          Repeated(benchmark);
          benchmark->Threads(8)->UseRealTime();
        }) {}
  qel::bench::Comparison one;
  qel::bench::Comparison eight;
};

const OnOneAndEightThreads g_file{
    "log record to a file", {"LoggerExtended", OursToFile}, {"raw spdlog", 0.95, SpdlogToFile}};
const qel::bench::Comparison g_null{
    "log record to a null sink", {"LoggerExtended", OursToNull<Verbosity::Info>},
    {{"raw spdlog", 0.95, SpdlogToNull<spdlog::level::info>}}, Repeated};
const OnOneAndEightThreads g_rotating{"log record to a rotating file",
                                      {"LoggerExtended", OursToRotatingFile},
                                      {"spdlog rotating_file_sink", 0.95, SpdlogToRotatingFile}};
const OnOneAndEightThreads g_async{
    "async record to a rotating file", {"LoggerExtended", OursAsync}, {"spdlog async_logger", 0.95, SpdlogAsyncBench}};
// For reference: our caller formats the record (so that its time, thread
// and verbosity name are its own), spdlog's copies it and formats later.
const qel::bench::Comparison g_asyncCaller{"async record, caller's side, per 1000",
                                           {"LoggerExtended async", OursAsyncCallerSide},
                                           {{"LoggerExtended synchronous", 0, OursSyncCallerSide},
                                            {"spdlog async_logger", 0, SpdlogAsyncCallerSide}},
                                           [](benchmark::internal::Benchmark* benchmark) {
                                             Repeated(benchmark);
                                             benchmark->UseManualTime();
                                           }};
// Goal: at most 1.1 times spdlog's cost of a filtered record.
const qel::bench::Comparison g_filtered{"record below the level",
                                        {"LoggerExtended", OursToNull<Verbosity::Debug>},
                                        {{"raw spdlog", 1.0 / 1.1, SpdlogToNull<spdlog::level::debug>}},
                                        Repeated};

}  // namespace
