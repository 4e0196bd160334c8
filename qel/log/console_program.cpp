// A program whose standard output is the test's pipe from its start: what
// the process-wide logger writes on its console arrives there.
//
//   log_console_program MESSAGE   logs MESSAGE at Info, pattern "%l %v"
#include "qel/log/facade.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qel::Log::SetPattern("%l %v");
  qel::Log::Info(argv[1]);
  qel::Log::Debug("below the starting level");
  qel::Log::Flush();
  return 0;
}
