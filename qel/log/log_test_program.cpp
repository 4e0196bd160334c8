// The program the asynchronous file-output tests start: it logs into FILE
// through an output written off its threads (records are their message
// alone) and ends the way the mode says, with records still queued.
//
//   log_test_program exit FILE   the process-wide logger, 4 threads of 5000 records "T R", return from main
//   log_test_program leak FILE   a logger never destroyed, 50000 records "R", return from main
//   log_test_program busy FILE   as leak, and a thread still logging "busy K" while main returns
//   log_test_program late FILE   main logs "main R" 1000 times, then returns while 4 threads log records
//                                "late T K ....." of 16 KiB without end; everything goes into FILE
//                                (asynchronous) and FILE.sync (written by the threads that log)
//   log_test_program fork FILE   "parent R" around 4 forks while a thread logs "busy K"; each child
//                                logs "child C R" 100 times and exits; everything also goes to
//                                FILE.sync, written by the threads that log (not on Windows)
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qel/log/facade.h"
#include "qel/log/file_output_options.h"
#include "qel/log/logger_extended.h"

namespace {

using qel::Log::LoggerExtended;
using qel::Log::Verbosity;

// Reachable until the end, so that leak checkers see no leak: the library's
// unloading, not the program, has to write what it queued.
LoggerExtended* g_kept = nullptr;

qel::Log::FileOutputOptions Asynchronous(std::size_t capacity = 1 << 16) {
  qel::Log::FileOutputOptions options;
  options.async = qel::Log::AsyncOptions{.queueCapacity = capacity};
  return options;
}

LoggerExtended& KeptLogger(const char* file, std::size_t capacity = 1 << 16) {
  g_kept = new LoggerExtended(Verbosity::Info);
  g_kept->SetPattern("%v");
  if (!g_kept->ToFile(file, Asynchronous(capacity), false)) std::exit(3);
  return *g_kept;
}

void Log(LoggerExtended& logger, const std::string& message) { logger.Log(Verbosity::Info, message.c_str()); }

int ExitWithQueuedRecords(const char* file) {
  qel::Log::SetPattern("%v");
  if (!qel::Log::SetOutputFile(file, Asynchronous(), false)) return 3;
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < 4; ++thread)
    threads.emplace_back([thread] {
      for (int record = 0; record < 5000; ++record)
        qel::Log::Info((std::to_string(thread) + " " + std::to_string(record)).c_str());
    });
  return 0;
}

int LeakTheLogger(const char* file) {
  LoggerExtended& logger = KeptLogger(file);
  for (int record = 0; record < 50'000; ++record) Log(logger, std::to_string(record));
  return 0;
}

int ReturnWhileAThreadLogs(const char* file) {
  LoggerExtended& logger = KeptLogger(file);
  std::thread([&logger] {
    for (long count = 0;; ++count) Log(logger, "busy " + std::to_string(count));
  }).detach();
  for (int record = 0; record < 1000; ++record) Log(logger, "main " + std::to_string(record));
  return 0;
}

// Records of 16 KiB, so that the outputs write out every few records and a
// write is under way in some thread at almost any moment of the process end;
// a queue of 4 MiB at most. Main returns once the threads have logged a few.
int ReturnWhileThreadsLogLongRecords(const char* file) {
  LoggerExtended& logger = KeptLogger(file, 256);
  if (!logger.ToFile((std::string(file) + ".sync").c_str(), qel::Log::FileOutputOptions{}, true)) return 3;
  for (int record = 0; record < 1000; ++record) Log(logger, "main " + std::to_string(record));
  static std::atomic<int> s_logged = 0;
  for (int thread = 0; thread < 4; ++thread)
    std::thread([&logger, thread] {
      const std::string padding(16 << 10, '.');
      for (long count = 0;; ++count) {
        Log(logger, "late " + std::to_string(thread) + " " + std::to_string(count) + " " + padding);
        ++s_logged;
      }
    }).detach();
  while (s_logged < 64) std::this_thread::yield();
  return 0;
}

#if !defined(_WIN32)
int ForkWhileAThreadLogs(const char* file) {
  LoggerExtended logger(Verbosity::Info);
  logger.SetPattern("%v");
  // A small queue: the writer takes it often, and the file holds records it
  // has not written out at almost every fork.
  if (!logger.ToFile(file, Asynchronous(64), false) ||
      !logger.ToFile((std::string(file) + ".sync").c_str(), qel::Log::FileOutputOptions{}, true))
    return 3;
  std::atomic<bool> stop = false;
  std::jthread busy([&] {
    for (long count = 0; !stop; ++count) Log(logger, "busy " + std::to_string(count));
  });
  int record = 0;
  for (int child = 0; child < 4; ++child) {
    for (int end = record + 1000; record < end;) Log(logger, "parent " + std::to_string(record++));
    const pid_t process = ::fork();
    if (process < 0) return 4;
    if (process == 0) {
      for (int line = 0; line < 100; ++line) Log(logger, "child " + std::to_string(child) + " " + std::to_string(line));
      // What the child logged is written out when the library unloads.
      std::exit(0);
    }
    int status = 0;
    if (::waitpid(process, &status, 0) != process || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 5;
  }
  for (int end = record + 1000; record < end;) Log(logger, "parent " + std::to_string(record++));
  stop = true;
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A hang must end the test, not stall it.
#if defined(_WIN32)
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(124);
  }).detach();
#else
  ::alarm(60);
#endif
  if (argc != 3) return 2;
  const char* mode = argv[1];
  const char* file = argv[2];
  if (std::strcmp(mode, "exit") == 0) return ExitWithQueuedRecords(file);
  if (std::strcmp(mode, "leak") == 0) return LeakTheLogger(file);
  if (std::strcmp(mode, "busy") == 0) return ReturnWhileAThreadLogs(file);
  if (std::strcmp(mode, "late") == 0) return ReturnWhileThreadsLogLongRecords(file);
#if !defined(_WIN32)
  if (std::strcmp(mode, "fork") == 0) return ForkWhileAThreadLogs(file);
#endif
  return 2;
}
