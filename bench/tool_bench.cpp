// The qel tool as a person runs it, against the programs a person would run
// instead: qel md5 against md5sum on many files and on one large file, qel
// encrypt against openssl enc on 1 GiB. Each side is a real process; its
// peak memory (its maximum resident set) is shown as a counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comparison.h"
#include "tests/support/temporary_directory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kIvHex = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";

// The files of the whole run, made once, in the page cache after the first
// reading, removed at exit.
class BenchFiles {
 public:
  static const BenchFiles& Get() {
    static BenchFiles files;
    return files;
  }
  std::vector<std::string> small;  // 1000 files of 1 MiB
  std::string large;               // 1 GiB
  std::string key;                 // the key of kKeyHex, raw
  std::string output;              // where the ciphers write

 private:
  BenchFiles() {
    std::mt19937_64 random(1);
    std::string piece(kMiB, '\0');
    auto fill = [&] {
      for (std::size_t i = 0; i < piece.size(); i += 8) {
        const std::uint64_t word = random();
        piece.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
      }
    };
    for (int i = 0; i < 1000; ++i) {
      fill();
      small.push_back((m_directory.Path() / ("f" + std::to_string(i))).string());
      std::ofstream(small.back(), std::ios::binary) << piece;
    }
    large = (m_directory.Path() / "1GiB.bin").string();
    std::ofstream out(large, std::ios::binary);
    for (int i = 0; i < 1024; ++i) {
      fill();
      out << piece;
    }
    key = (m_directory.Path() / "key.hex").string();
    std::ofstream(key) << kKeyHex << '\n';
    output = (m_directory.Path() / "out.bin").string();
  }
  qel::testing::TemporaryDirectory m_directory;
};

// Runs `arguments` with standard output to /dev/null; returns the child's
// peak resident set in KiB, or -1 when it failed. The peak comes from
// /usr/bin/time: a child spawned straight from this large process would
// count this process's memory as its own (Linux keeps the peak of the
// memory it had before exec).
long Run(const std::vector<std::string>& command) {
  static const std::string peakFile = (BenchFiles::Get().output + ".rss");
  std::vector<std::string> arguments{"/usr/bin/time", "-f", "%M", "-o", peakFile};
  arguments.insert(arguments.end(), command.begin(), command.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  long peak = -1;
  std::ifstream(peakFile) >> peak;
  return peak;
}

// A benchmark body that runs `arguments` each iteration over `bytes`.
std::function<void(benchmark::State&)> Runs(std::function<std::vector<std::string>()> arguments, std::size_t bytes) {
  return [arguments = std::move(arguments), bytes](benchmark::State& state) {
    const std::vector<std::string> command = arguments();
    long peak = 0;
    for (auto _ : state) {
      const long used = Run(command);
      if (used < 0) return state.SkipWithError("the command failed");
      peak = std::max(peak, used);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak RSS MiB"] = static_cast<double>(peak) / 1024.0;
  };
}

std::vector<std::string> WithSmallFiles(std::vector<std::string> command) {
  const auto& files = BenchFiles::Get().small;
  command.insert(command.end(), files.begin(), files.end());
  return command;
}

void Configure(benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3); }

const qel::bench::Comparison g_md5ManyFiles{
    "tool md5 1000 files of 1 MiB",
    {"qel md5", Runs([] { return WithSmallFiles({QEL_TOOL_PATH, "md5"}); }, 1000 * kMiB)},
    {{"md5sum", 2.0, Runs([] { return WithSmallFiles({"md5sum"}); }, 1000 * kMiB)}},
    Configure};

const qel::bench::Comparison g_md5LargeFile{
    "tool md5 1 GiB file",
    {"qel md5", Runs([] { return std::vector<std::string>{QEL_TOOL_PATH, "md5", BenchFiles::Get().large}; },
                     1024 * kMiB)},
    {{"md5sum", 0.95,
      Runs([] { return std::vector<std::string>{"md5sum", BenchFiles::Get().large}; }, 1024 * kMiB)}},
    Configure};

const qel::bench::Comparison g_encrypt{
    "tool AES-128-CBC encrypt 1 GiB file",
    {"qel encrypt", Runs(
                        [] {
                          const BenchFiles& files = BenchFiles::Get();
                          return std::vector<std::string>{QEL_TOOL_PATH,  "encrypt",  "--key-hex-file", files.key,
                                                          "--iv",         kIvHex,     files.large,      files.output};
                        },
                        1024 * kMiB)},
    {{"openssl enc", 0.9, Runs(
                              [] {
                                const BenchFiles& files = BenchFiles::Get();
                                return std::vector<std::string>{"openssl", "enc",   "-aes-128-cbc", "-K",
                                                                kKeyHex,   "-iv",   kIvHex,         "-in",
                                                                files.large, "-out", files.output};
                              },
                              1024 * kMiB)}},
    Configure};

}  // namespace
