// The plugin manager on Windows: the system's message for a file that is no
// module, with the file named in it, and a module cut short, which the
// system's loader refuses by itself.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"

namespace {

using qel::IO::PluginMgr;
using qel::test::ModuleFile;
using qel::test::TestPlugin;

std::string Narrow(const qel::WString& text) { return std::string(text.begin(), text.end()); }

TEST(PluginMgrLoading, FileThatIsNoModuleIsNotifiedAsFailedWithTheSystemsMessage) {
  qel::test::TemporaryFolder folder;
  const std::filesystem::path path = folder.Path() / ModuleFile("Broken");
  std::ofstream(path) << "not a module\n";

  const auto failure = qel::test::FailedLoad(path);
  ASSERT_TRUE(failure);
  // ERROR_BAD_EXE_FORMAT, whose message names its file with an insert that
  // FormatMessageW alone leaves unformatted.
  const std::string text = Narrow(failure->text);
  EXPECT_NE(text.find(path.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("%1"), std::string::npos) << text;
}

TEST(PluginMgrLoading, ModuleCutShortIsNotifiedAsFailed) {
  qel::test::TemporaryFolder folder;
  const std::filesystem::path path = folder.Path() / ModuleFile("Interrupted");
  qel::test::CopyCutShort(TestPlugin("QelTen"), path);

  const auto failure = qel::test::FailedLoad(path);
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->text.empty());
  EXPECT_FALSE(qel::test::IsLoaded(path));
}

TEST(PluginMgrLookup, AnEmptyPathNamesNoModule) {
  PluginMgr manager;
  manager.SetFlags(manager.GetFlags() & ~PluginMgr::RequirePluginObject);
  auto notifications = qel::test::RecordNotifications(manager);
  EXPECT_EQ(manager.AttachAlreadyLoadedPlugin(""), nullptr) << "not the executable";
  EXPECT_EQ(manager.GetLoadedPlugin(""), nullptr);
  EXPECT_EQ(manager.LoadPlugin(""), nullptr);
  ASSERT_EQ(notifications->size(), 1u);
  EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
}

}  // namespace
