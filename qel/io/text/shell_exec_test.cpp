// ShellExec on any system: commands that run at once on several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qel/io/text/shell_exec.h"

namespace qel::IO {
namespace {

// A command line that prints "TAG-1" to "TAG-COUNT", one a line, and ends
// with `status`, in the language of the system's interpreter.
std::wstring CountingCommand(const std::wstring& tag, int count, int status) {
#if defined(_WIN32)
  return L"(for /L %i in (1,1," + std::to_wstring(count) + L") do @echo " + tag + L"-%i)& exit " +
         std::to_wstring(status);
#else
  return L"for i in $(seq 1 " + std::to_wstring(count) + L"); do echo " + tag + L"-$i; done; exit " +
         std::to_wstring(status);
#endif
}

TEST(ShellExecTest, ConcurrentCommandsEachGetTheirOwnOutput) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 3;
  constexpr int kLines = 300;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([thread, &mismatches] {
      const std::wstring tag = L"thread" + std::to_wstring(thread);
      const std::wstring command = CountingCommand(tag, kLines, thread);
      std::wstring expected;
      for (int i = 1; i <= kLines; ++i) expected += tag + L"-" + std::to_wstring(i) + L"\n";
      for (int run = 0; run < kRuns; ++run) {
        WString output;
        const int status = ShellExec(command.c_str(), &output);
        if (status != thread || output != expected.c_str()) ++mismatches[thread];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_EQ(mismatches[thread], 0) << "thread " << thread;
}

}  // namespace
}  // namespace qel::IO
