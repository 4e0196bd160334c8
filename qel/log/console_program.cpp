// A program whose standard output is the test's pipe from its start: what
// the process-wide logger writes on its console arrives there.
//
//   log_console_program MESSAGE                   logs MESSAGE at Info, pattern "%l %v"
//   log_console_program MESSAGE THREADS RECORDS   RECORDS lines "t<THREAD> r<RECORD> MESSAGE" from
//                                                 each of THREADS threads at once
//   log_console_program --reader-gone             logs 1,000 records on a console sink whose pipe
//                                                 has no reader any more, then exits with 0 (Windows)
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "qel/log/logger_extended.h"
#endif
#include "qel/log/facade.h"

namespace {

#if defined(_WIN32)
// A console sink takes the standard output handle of its making: a pipe
// whose reading end is closed, which refuses every write at once.
int LogWithTheReaderGone() {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (CreatePipe(&reader, &writer, nullptr, 0) == FALSE) return 1;
  CloseHandle(reader);
  SetStdHandle(STD_OUTPUT_HANDLE, writer);
  qel::Log::LoggerExtended logger(qel::Log::Verbosity::Info);
  logger.ToConsole(true);
  for (int record = 0; record < 1000; ++record) logger.Log(qel::Log::Verbosity::Info, "nobody reads this");
  logger.Flush();
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  if (argc == 2 && std::string(argv[1]) == "--reader-gone") return LogWithTheReaderGone();
#endif
  if (argc != 2 && argc != 4) return 2;
  qel::Log::SetPattern("%l %v");
  if (argc == 2) {
    qel::Log::Info(argv[1]);
    qel::Log::Debug("below the starting level");
  } else {
    const std::string message = argv[1];
    const int records = std::stoi(argv[3]);
    std::vector<std::jthread> threads;
    for (int thread = std::stoi(argv[2]); thread > 0; --thread)
      threads.emplace_back([&message, records, thread] {
        for (int record = 0; record < records; ++record) {
          std::string line(1, 't');
          line.append(std::to_string(thread)).append(" r").append(std::to_string(record)).append(" ").append(message);
          qel::Log::Info(line.c_str());
        }
      });
  }
  qel::Log::Flush();
  return 0;
}
