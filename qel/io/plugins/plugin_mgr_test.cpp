// Discovery, loading, attaching and the load notification, with real
// modules built beside the tests.
#include "qel/io/plugins/plugin_mgr.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin_test_support.h"

namespace {

using qel::IO::PluginMgr;
using qel::IO::PluginOwner;
using qel::testing::IsLoaded;
using qel::testing::TestPlugin;

void Touch(const std::filesystem::path& path) { std::ofstream(path) << "not a module\n"; }

std::vector<std::string> FileNames(const qel::Vector<std::filesystem::path>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.filename().string());
  return names;
}

TEST(PluginMgrDiscovery, ListsRegularSoFilesOfTheFolderSortedAndFilteredByPrefix) {
  qel::testing::TemporaryDirectory folder;
  const auto& root = folder.Path();
  for (const char* name : {"b.so", "A.so", "X.SO", "d.alt.so", "e.txt", "Qa.so", "aQ.so", "so", ".so"})
    Touch(root / name);
  std::filesystem::create_directory(root / "f.so");
  Touch(root / "f.so" / "inner.so");
  std::filesystem::create_symlink(root / "A.so", root / "link.so");
  std::filesystem::create_symlink(root / "missing", root / "broken.so");

  PluginMgr manager;
  const struct {
    const char* prefix;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"A.so", "Qa.so", "aQ.so", "b.so", "link.so"}},  // upper case sorts first
      {"Q", {"Qa.so"}},
      {"a", {"aQ.so"}},
      {"link.so", {"link.so"}},
      {"z", {}},
  };
  for (const auto& entry : cases) {
    const auto files = manager.GetPluginFilesInPath(root, entry.prefix);
    EXPECT_EQ(FileNames(files), entry.expected) << "prefix '" << entry.prefix << "'";
    for (const auto& file : files) EXPECT_EQ(file.parent_path(), root);
  }
  EXPECT_TRUE(manager.GetPluginFilesInPath(root / "absent", "").empty());
  EXPECT_TRUE(manager.GetPluginFilesInPath(root / "b.so", "").empty());
}

TEST(PluginMgrLoading, LoadsAPluginOnceUnderEveryFormOfItsPathAndFreesItAtUnload) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path path = TestPlugin("QelTen");
  std::filesystem::create_symlink(path, folder.Path() / "Alias.so");
  qel::testing::TakePluginEvents();

  PluginMgr manager;
  auto notifications = qel::testing::RecordNotifications(manager);
  const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin(path);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->GetPath(), path);
  EXPECT_EQ(owner->GetName(), qel::testing::Wide("QelTen"));
  EXPECT_EQ(owner->GetLoadType(), PluginOwner::Loaded);
  EXPECT_EQ(owner->GetPriority(), 10);
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(owner->GetModule(), module);
  dlclose(module);

  for (const auto& samePlugin : {path, path.parent_path() / "." / path.filename(), folder.Path() / "Alias.so"}) {
    EXPECT_EQ(manager.LoadPlugin(samePlugin), owner) << samePlugin;
    EXPECT_EQ(manager.GetLoadedPlugin(samePlugin), owner) << samePlugin;
  }
  EXPECT_EQ(manager.GetPlugins().size(), 1u);
  ASSERT_EQ(notifications->size(), 1u);
  EXPECT_EQ(notifications->front().state, PluginMgr::Succeeded);
  EXPECT_EQ(notifications->front().path, path);
  EXPECT_GT(notifications->front().milliseconds, 0.0);
  EXPECT_TRUE(notifications->front().text.empty());

  manager.UnloadPlugins();
  EXPECT_FALSE(IsLoaded(path)) << "every extra load reference was given back";
  EXPECT_TRUE(manager.GetPlugins().empty());
  EXPECT_EQ(manager.GetLoadedPlugin(path), nullptr);
  EXPECT_EQ(qel::testing::TakePluginEvents(), (std::vector<std::string>{"QelTen:created", "QelTen:destroyed"}));

  EXPECT_TRUE(manager.LoadPlugin(path)) << "an emptied manager loads again";
  EXPECT_EQ(notifications->size(), 2u) << "and keeps its notification";
}

TEST(PluginMgrLoading, ModuleWithoutPluginObjectIsFreedUnlessTheFlagIsClear) {
  for (const char* stem : {"NoFactory", "NullFactory"}) {
    const std::filesystem::path path = TestPlugin(stem);
    PluginMgr manager;
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.LoadPlugin(path), nullptr) << stem;
    ASSERT_EQ(notifications->size(), 1u) << stem;
    EXPECT_EQ(notifications->front().state, PluginMgr::Succeeded) << "the load itself succeeded";
    EXPECT_FALSE(IsLoaded(path)) << stem;
    EXPECT_TRUE(manager.GetPlugins().empty());

    manager.SetFlags(manager.GetFlags() & ~PluginMgr::RequirePluginObject);
    const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin(path);
    ASSERT_TRUE(owner) << stem;
    EXPECT_EQ(owner->GetPlugin(), nullptr);
    EXPECT_TRUE(IsLoaded(path));
    manager.UnloadPlugins();
    EXPECT_FALSE(IsLoaded(path)) << stem;
  }
}

// The loader's text names the file byte for byte: a byte of the name that
// is no UTF-8 reaches the notification as U+FFFF, the rest as it was.
TEST(PluginMgrLoading, FileThatIsNoModuleIsNotifiedAsFailedWithTheLoadersText) {
  for (const std::string name : {"Broken.so", "Bad\xFF.so"}) {
    SCOPED_TRACE(name);
    qel::testing::TemporaryDirectory folder;
    const std::filesystem::path path = folder.Path() / name;
    Touch(path);
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW), nullptr);
    const std::string loaderText = dlerror();
    const std::size_t bad = loaderText.find('\xFF');
    const qel::WString expected = bad == std::string::npos
                                      ? qel::testing::Wide(loaderText)
                                      : qel::testing::Wide(loaderText.substr(0, bad)) + L'\xFFFF' +
                                            qel::testing::Wide(loaderText.substr(bad + 1));

    PluginMgr manager;
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.LoadPlugin(path), nullptr);
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    EXPECT_EQ(notifications->front().path, path);
    EXPECT_EQ(notifications->front().milliseconds, 0.0);
    EXPECT_EQ(notifications->front().text, expected);
    EXPECT_TRUE(manager.GetPlugins().empty());
  }
}

TEST(PluginMgrLoading, ModuleCutShortIsNotifiedAsFailedInsteadOfFaulting) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path path = folder.Path() / "Interrupted.so";
  qel::testing::CopyCutShort(TestPlugin("QelTen"), path);

  PluginMgr manager;
  auto notifications = qel::testing::RecordNotifications(manager);
  EXPECT_EQ(manager.LoadPlugin(path), nullptr);
  ASSERT_EQ(notifications->size(), 1u);
  EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
  EXPECT_EQ(notifications->front().text, qel::testing::Wide(path.native() + ": file too short"));
}

TEST(PluginMgrLoading, FactoryExceptionReachesTheCallerAndTheModuleLeavesAtUnload) {
  const std::filesystem::path path = TestPlugin("ThrowingFactory");
  PluginMgr manager;
  try {
    (void)manager.LoadPlugin(path);
    ADD_FAILURE() << "the factory's exception did not arrive";
  } catch (const std::runtime_error& error) {
    // The exception's class lives in the module: it must still be there.
    EXPECT_STREQ(error.what(), "ThrowingFactory factory failed");
    EXPECT_TRUE(IsLoaded(path));
  }
  EXPECT_TRUE(manager.GetPlugins().empty());
  EXPECT_EQ(manager.GetLoadedPlugin(path), nullptr);
  manager.UnloadPlugins();
  EXPECT_FALSE(IsLoaded(path));
}

TEST(PluginMgrLoading, DependencyInAnAddedFolderIsFound) {
  const std::filesystem::path path = TestPlugin("Dependent");
  const std::filesystem::path outer = qel::testing::TestDependency("libqel_test_outer.so");
  const std::filesystem::path inner = qel::testing::TestDependency("libqel_test_inner.so");
  {
    PluginMgr manager;
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.LoadPlugin(path), nullptr) << "the dynamic loader cannot find the dependency alone";
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    EXPECT_THAT(std::string(notifications->front().text.begin(), notifications->front().text.end()),
                testing::HasSubstr("libqel_test_outer.so"));
  }

  EXPECT_FALSE(PluginMgr::AddDllDirectory("relative/folder"));
  EXPECT_FALSE(PluginMgr::AddDllDirectory(""));
  ASSERT_TRUE(PluginMgr::AddDllDirectory(QEL_TEST_DEPENDENCY_DIR));
  qel::testing::TakePluginEvents();
  {
    PluginMgr manager;
    const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin(path);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(IsLoaded(outer));
    EXPECT_TRUE(IsLoaded(inner));
    EXPECT_EQ(manager.InitializeLastLoadedPlugins(), 0);
    EXPECT_THAT(qel::testing::TakePluginEvents(), testing::Contains("Dependent:dependency 42"));
  }
  for (const auto& module : {path, outer, inner}) EXPECT_FALSE(IsLoaded(module)) << module;
}

// Makes a folder the current folder while it lives.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  ~CurrentFolder() { std::filesystem::current_path(m_previous); }

 private:
  std::filesystem::path m_previous = std::filesystem::current_path();
};

TEST(PluginMgrLoading, BareFileNameLoadsTheFileInTheCurrentFolderAndIsKeptAsGiven) {
  const CurrentFolder current(QEL_TEST_PLUGIN_DIR);
  PluginMgr manager;
  auto notifications = qel::testing::RecordNotifications(manager);
  const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin("QelTen.so");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->GetPath().native(), "QelTen.so");
  EXPECT_EQ(owner->GetName(), qel::testing::Wide("QelTen"));
  void* module = dlopen(TestPlugin("QelTen").c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(owner->GetModule(), module) << "the file in the current folder";
  if (module != nullptr) dlclose(module);
  EXPECT_EQ(manager.LoadPlugin("QelTen.so"), owner);

  EXPECT_EQ(manager.LoadPlugin("Absent.so"), nullptr);
  ASSERT_EQ(notifications->size(), 2u);
  EXPECT_EQ(notifications->at(0).path.native(), "QelTen.so");
  EXPECT_EQ(notifications->at(1).state, PluginMgr::Failed);
  EXPECT_EQ(notifications->at(1).path.native(), "Absent.so");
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
  qel::testing::TemporaryDirectory folder;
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
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.AttachAlreadyLoadedPlugin(entry.path), nullptr) << entry.path;
    EXPECT_EQ(manager.GetLoadedPlugin(entry.path), nullptr) << entry.path;
    EXPECT_EQ(manager.LoadPlugin(entry.path), nullptr) << entry.path;
    EXPECT_TRUE(manager.GetPlugins().empty()) << entry.path;
    ASSERT_EQ(notifications->size(), 1u) << entry.path;
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    EXPECT_EQ(notifications->front().path.native(), entry.path.native());
    EXPECT_EQ(notifications->front().text, qel::testing::Wide(entry.text)) << entry.path;
  }
  EXPECT_FALSE(watch.Opened()) << "the pipe was opened";
}

TEST(PluginMgrAttaching, AttachesOnlyLoadedModulesAndNeverFreesThem) {
  const std::filesystem::path ten = TestPlugin("QelTen");
  const std::filesystem::path five = TestPlugin("QelFive");
  PluginMgr manager;
  EXPECT_EQ(manager.AttachAlreadyLoadedPlugin(ten), nullptr);
  EXPECT_TRUE(manager.GetPlugins().empty());

  void* module = dlopen(ten.c_str(), RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  manager.AttachAlreadyLoadedPlugins(QEL_TEST_PLUGIN_DIR);
  const auto plugins = manager.GetPlugins();
  ASSERT_EQ(plugins.size(), 1u) << "only the loaded candidate is attached";
  EXPECT_EQ(plugins.front()->GetLoadType(), PluginOwner::Attached);
  EXPECT_EQ(plugins.front()->GetModule(), module);
  EXPECT_NE(plugins.front()->GetPlugin(), nullptr) << "attaching also calls the factory";
  EXPECT_EQ(manager.GetLoadedPlugin(ten), plugins.front());
  EXPECT_EQ(manager.GetLoadedPlugin(five), nullptr);
  EXPECT_EQ(manager.LoadPlugin(ten), plugins.front()) << "registered already";

  manager.UnloadPlugins();
  EXPECT_TRUE(IsLoaded(ten));
  dlclose(module);
  EXPECT_FALSE(IsLoaded(ten)) << "the manager took no reference of its own";
  EXPECT_FALSE(IsLoaded(five));
}

TEST(PluginMgrLoading, LoadsTheFolderThroughPrefixAndFilterInListOrder) {
  PluginMgr manager;
  manager.LoadPlugins(QEL_TEST_PLUGIN_DIR, [](const std::filesystem::path&) { return false; }, "");
  EXPECT_TRUE(manager.GetPlugins().empty());

  std::vector<std::string> offered;
  manager.LoadPlugins(
      QEL_TEST_PLUGIN_DIR,
      [&offered](const std::filesystem::path& file) {
        offered.push_back(file.filename().string());
        return file.filename() != "QelTenToo.so";
      },
      "Qel");
  EXPECT_EQ(offered, (std::vector<std::string>{"QelFive.so", "QelTen.so", "QelTenToo.so"}));
  std::vector<std::string> registered;
  for (auto owner : manager.GetPlugins()) registered.push_back(owner->GetPath().filename().string());
  EXPECT_EQ(registered, (std::vector<std::string>{"QelFive.so", "QelTen.so"})) << "registration order, not priority";
  EXPECT_FALSE(IsLoaded(TestPlugin("QelTenToo")));
}

}  // namespace
