// The plugin manager where only Linux has the fault: the dynamic loader's
// own texts, modules cut short that it would fault on, and pipes it would
// wait on.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"

namespace {

using qel::IO::PluginMgr;
using qel::test::TestPlugin;

void Touch(const std::filesystem::path& path) { std::ofstream(path) << "not a module\n"; }

TEST(PluginMgrLoading, FileThatIsNoModuleIsNotifiedAsFailedWithTheLoadersText) {
  qel::test::TemporaryFolder folder;
  const std::filesystem::path path = folder.Path() / "Broken.so";
  Touch(path);
  ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW), nullptr);
  const std::string loaderText = dlerror();

  const auto failure = qel::test::FailedLoad(path);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, qel::test::Wide(loaderText));
}

TEST(PluginMgrLoading, ModuleCutShortIsNotifiedAsFailedInsteadOfFaulting) {
  qel::test::TemporaryFolder folder;
  const std::filesystem::path path = folder.Path() / "Interrupted.so";
  qel::test::CopyCutShort(TestPlugin("QelTen"), path);

  const auto failure = qel::test::FailedLoad(path);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, qel::test::Wide(path.native() + ": file too short"));
}

// Opens the write end of a named pipe whenever a reader waits on it, so
// that a call which opens the pipe comes back instead of waiting for ever,
// and remembers that it did.
class PipeWatch {
 public:
  explicit PipeWatch(const std::filesystem::path& pipe)
      : m_thread([this, pipe](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails with no reader
            if (writer >= 0) {
              m_opened = true;
              ::close(writer);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}

  [[nodiscard]] bool Opened() const noexcept { return m_opened; }

 private:
  std::atomic<bool> m_opened = false;
  std::jthread m_thread;
};

TEST(PluginMgrLookup, PathsThatNameNoModuleGiveNullAndChangeNothing) {
  qel::test::TemporaryFolder folder;
  const std::filesystem::path pipe = folder.Path() / "QelPipe.so";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::filesystem::path link = folder.Path() / "QelLink.so";
  std::filesystem::create_symlink(pipe, link);
  const PipeWatch watch(pipe);

  const struct {
    std::filesystem::path path;
    std::string text;
  } cases[] = {
      {"", "cannot open shared object file: No such file or directory"},  // not the executable
      {pipe, pipe.native() + ": not a regular file"},
      {link, link.native() + ": not a regular file"},
  };
  for (const auto& entry : cases) {
    PluginMgr manager;
    // Under the flag any module would do, the executable too.
    manager.SetFlags(manager.GetFlags() & ~PluginMgr::RequirePluginObject);
    auto notifications = qel::test::RecordNotifications(manager);
    EXPECT_EQ(manager.AttachAlreadyLoadedPlugin(entry.path), nullptr) << entry.path;
    EXPECT_EQ(manager.GetLoadedPlugin(entry.path), nullptr) << entry.path;
    EXPECT_EQ(manager.LoadPlugin(entry.path), nullptr) << entry.path;
    EXPECT_TRUE(manager.GetPlugins().empty()) << entry.path;
    ASSERT_EQ(notifications->size(), 1u) << entry.path;
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    EXPECT_EQ(notifications->front().path.native(), entry.path.native());
    EXPECT_EQ(notifications->front().text, qel::test::Wide(entry.text)) << entry.path;
  }
  EXPECT_FALSE(watch.Opened()) << "the pipe was opened";
}

}  // namespace
