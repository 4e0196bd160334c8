// The library's two ways of starting a process on Windows, at once on two
// threads: a command that the shell pipe starts (_wpopen, which passes on
// every inheritable handle) takes in no pipe of a child that RunChildProcess
// is starting, which would then wait for that command's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "qel/platform/child_process.h"
#include "qel/platform/shell_pipe.h"

namespace qel::Platform {
namespace {

using namespace std::chrono_literals;

class KeepOutput final : public ChildOutputReceiver {
 public:
  void Received(ChildStream, std::string_view bytes) override { output.append(bytes); }
  std::string output;
};

// Before, every run here waited for a command of 6 s.
TEST(HandleInheritance, AChildIsNotHeldByAShellCommandStartedMeanwhile) {
  const std::filesystem::path program = QEL_PROGRAM_EXEC_TEST_PROGRAM;
  std::atomic<bool> done{false};
  std::thread shell([&] {
    const std::wstring command = L"\"" + program.wstring() + L"\" sleep 6000";
    while (!done) {
      ShellPipe* pipe = OpenShellPipe(command);
      if (pipe == nullptr) break;
      char buffer[64];
      while (ReadShellPipe(*pipe, buffer, sizeof buffer) > 0) {
      }
      (void)CloseShellPipe(pipe);
    }
  });
  const String steps[] = {"write", "41"};
  for (int run = 0; run < 30; ++run) {
    const auto start = std::chrono::steady_clock::now();
    KeepOutput receiver;
    ChildOutcome outcome;
    RunChildProcess(program, steps, ChildRequest{}, receiver, outcome);
    EXPECT_EQ(receiver.output, "A");
    if (std::chrono::steady_clock::now() - start > 3s) {
      ADD_FAILURE() << "run " << run << " waited for the shell's command";
      break;
    }
  }
  done = true;
  shell.join();
}

}  // namespace
}  // namespace qel::Platform
