// Discovery, loading, attaching and the load notification, with real
// modules built beside the tests.
#include "qel/io/plugins/plugin_mgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_test_support.h"

namespace {

using qel::IO::PluginMgr;
using qel::IO::PluginOwner;
using qel::test::FindModule;
using qel::test::IsLoaded;
using qel::test::kModuleExtension;
using qel::test::LibraryFile;
using qel::test::ModuleFile;
using qel::test::TestPlugin;

// Windows makes symbolic links only for a privileged user, Wine always.
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  // The error_code overload reports a refused link as false instead of throwing, so callers can
  // leave out their link cases.
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

// The text is no loadable module, which is enough for discovery: it goes by name and file type and
// does not open the file.
void Touch(const std::filesystem::path& path) { std::ofstream(path) << "not a module\n"; }

std::vector<std::string> FileNames(const qel::Vector<std::filesystem::path>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.filename().string());
  return names;
}

TEST(PluginMgrDiscovery, ListsRegularModuleFilesOfTheFolderSortedAndFilteredByPrefix) {
  qel::test::TemporaryFolder folder;
  const auto& root = folder.Path();
  std::string upperExtension = kModuleExtension;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upperExtension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Several names are near misses: the upper-case extension does not match, ".alt" before the
  // extension excludes a file, and the last two have no extension at all, since std::filesystem
  // takes a name like ".so" as a stem.
  for (const std::string& name : {ModuleFile("b"), ModuleFile("A"), "X" + upperExtension, ModuleFile("d.alt"),
                                  std::string("e.txt"), ModuleFile("Qa"), ModuleFile("aQ"), kModuleExtension.substr(1),
                                  kModuleExtension})
    Touch(root / name);
  // A folder with a module's name is not a regular file, and the module file inside it must not
  // appear either, as subfolders are not searched.
  std::filesystem::create_directory(root / ModuleFile("f"));
  Touch(root / ModuleFile("f") / ModuleFile("inner"));
  // The first link leads to a regular file and is listed; the second leads nowhere and is not. If
  // the first cannot be made, the second is not tried.
  const bool links = MakeSymlink(root / ModuleFile("A"), root / ModuleFile("link")) &&
                     MakeSymlink(root / "missing", root / ModuleFile("broken"));

  PluginMgr manager;
  // Sorted by character code, so "Qa" comes before "aQ". The link's name sorts after "b" and can
  // simply be appended.
  std::vector<std::string> every = {ModuleFile("A"), ModuleFile("Qa"), ModuleFile("aQ"), ModuleFile("b")};
  if (links) every.push_back(ModuleFile("link"));
  const struct {
    std::string prefix;
    std::vector<std::string> expected;
  } cases[] = {
      {"", every},  // upper case sorts first
      {"Q", {ModuleFile("Qa")}},
      {"a", {ModuleFile("aQ")}},
      {"z", {}},
  };
  // The prefix is case-sensitive and matches only at the start: "a" finds "aQ" but not "A", and
  // "Q" finds "Qa" but not "aQ".
  for (const auto& entry : cases) {
    const auto files = manager.GetPluginFilesInPath(root, entry.prefix);
    EXPECT_EQ(FileNames(files), entry.expected) << "prefix '" << entry.prefix << "'";
    for (const auto& file : files) EXPECT_EQ(file.parent_path(), root);
  }
  if (links) {
    // A whole file name also works as a prefix.
    EXPECT_EQ(FileNames(manager.GetPluginFilesInPath(root, ModuleFile("link"))), (std::vector{ModuleFile("link")}));
  }
  // A missing folder, and below it a file given as the folder, yield an empty list instead of an
  // exception.
  EXPECT_TRUE(manager.GetPluginFilesInPath(root / "absent", "").empty());
  EXPECT_TRUE(manager.GetPluginFilesInPath(root / ModuleFile("b"), "").empty());
}

TEST(PluginMgrLoading, LoadsAPluginOnceUnderEveryFormOfItsPathAndFreesItAtUnload) {
  qel::test::TemporaryFolder folder;
  const std::filesystem::path path = TestPlugin("QelTen");
  const bool alias = MakeSymlink(path, folder.Path() / ModuleFile("Alias"));
  qel::test::TakePluginEvents();

  PluginMgr manager;
  auto notifications = qel::test::RecordNotifications(manager);
  const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin(path);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->GetPath(), path);
  EXPECT_EQ(owner->GetName(), qel::test::Wide("QelTen"));
  EXPECT_EQ(owner->GetLoadType(), PluginOwner::Loaded);
  EXPECT_EQ(owner->GetPriority(), 10);
  EXPECT_EQ(owner->GetModule(), FindModule(path));

  // The "." component makes the second path differ as text while it names the same file; the alias
  // does so through a link.
  std::vector<std::filesystem::path> sameModule = {path, path.parent_path() / "." / path.filename()};
  if (alias) sameModule.push_back(folder.Path() / ModuleFile("Alias"));
  for (const auto& samePlugin : sameModule) {
    // No attached module is registered, so each call really opens the module again, finds its
    // handle registered and closes it once. The single notification checked below shows that such
    // a repeat is not reported.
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
  // One reference too many would keep the module in the process. The event list below also shows
  // that the factory ran once for all these loads.
  EXPECT_FALSE(IsLoaded(path)) << "every extra load reference was given back";
  EXPECT_TRUE(manager.GetPlugins().empty());
  EXPECT_EQ(manager.GetLoadedPlugin(path), nullptr);
  EXPECT_EQ(qel::test::TakePluginEvents(), (std::vector<std::string>{"QelTen:created", "QelTen:destroyed"}));

  EXPECT_TRUE(manager.LoadPlugin(path)) << "an emptied manager loads again";
  EXPECT_EQ(notifications->size(), 2u) << "and keeps its notification";
}

TEST(PluginMgrLoading, ModuleWithoutPluginObjectIsFreedUnlessTheFlagIsClear) {
  for (const char* stem : {"NoFactory", "NullFactory"}) {
    const std::filesystem::path path = TestPlugin(stem);
    // A new manager for each module, so that both start with RequirePluginObject set.
    PluginMgr manager;
    auto notifications = qel::test::RecordNotifications(manager);
    // The notification goes out before the factory is looked up, which is why a load that returns
    // null is still reported as Succeeded.
    EXPECT_EQ(manager.LoadPlugin(path), nullptr) << stem;
    ASSERT_EQ(notifications->size(), 1u) << stem;
    EXPECT_EQ(notifications->front().state, PluginMgr::Succeeded) << "the load itself succeeded";
    EXPECT_FALSE(IsLoaded(path)) << stem;
    EXPECT_TRUE(manager.GetPlugins().empty());

    // Clears just this bit; UnloadOnDestruction stays set.
    manager.SetFlags(manager.GetFlags() & ~PluginMgr::RequirePluginObject);
    const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin(path);
    ASSERT_TRUE(owner) << stem;
    EXPECT_EQ(owner->GetPlugin(), nullptr);
    EXPECT_TRUE(IsLoaded(path));
    manager.UnloadPlugins();
    EXPECT_FALSE(IsLoaded(path)) << stem;
  }
}

TEST(PluginMgrLoading, FactoryExceptionReachesTheCallerAndTheModuleLeavesAtUnload) {
  const std::filesystem::path path = TestPlugin("ThrowingFactory");
  PluginMgr manager;
  // A handler rather than EXPECT_THROW, because the module has to be checked while the exception
  // is still alive.
  try {
    (void)manager.LoadPlugin(path);
    ADD_FAILURE() << "the factory's exception did not arrive";
  } catch (const std::runtime_error& error) {
    // The exception's class lives in the module: it must still be there.
    EXPECT_STREQ(error.what(), "ThrowingFactory factory failed");
    EXPECT_TRUE(IsLoaded(path));
  }
  // The factory threw before anything was filed, so the module is in the process but unknown to
  // the manager; GetLoadedPlugin finds its handle but no owner for it.
  EXPECT_TRUE(manager.GetPlugins().empty());
  EXPECT_EQ(manager.GetLoadedPlugin(path), nullptr);
  // Must stay outside the handler above: it frees the module, whose code the exception needs until
  // it is destroyed.
  manager.UnloadPlugins();
  EXPECT_FALSE(IsLoaded(path));
}

TEST(PluginMgrLoading, DependencyInAnAddedFolderIsFound) {
  const std::filesystem::path path = TestPlugin("Dependent");
  const std::filesystem::path outer = qel::test::TestDependency(LibraryFile("qel_test_outer"));
  const std::filesystem::path inner = qel::test::TestDependency(LibraryFile("qel_test_inner"));
  {
    // This failing attempt has to come before AddDllDirectory, whose folder stays in the search
    // list for the rest of the process.
    PluginMgr manager;
    auto notifications = qel::test::RecordNotifications(manager);
    EXPECT_EQ(manager.LoadPlugin(path), nullptr) << "the dynamic loader cannot find the dependency alone";
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    // The Linux loader names the library it misses; the Windows one says
    // only that a module was not found.
    const std::string text(notifications->front().text.begin(), notifications->front().text.end());
    if (kModuleExtension == ".so")
      EXPECT_THAT(text, testing::HasSubstr(LibraryFile("qel_test_outer")));
    else
      EXPECT_FALSE(text.empty());
  }

  EXPECT_FALSE(PluginMgr::AddDllDirectory("relative/folder"));
  EXPECT_FALSE(PluginMgr::AddDllDirectory(""));
  // AddDllDirectory refuses relative paths; canonical makes the configured folder absolute.
  ASSERT_TRUE(PluginMgr::AddDllDirectory(std::filesystem::canonical(QEL_TEST_DEPENDENCY_DIR)));
  qel::test::TakePluginEvents();
  {
    PluginMgr manager;
    const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin(path);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(IsLoaded(outer));
    EXPECT_TRUE(IsLoaded(inner));
    EXPECT_EQ(manager.InitializeLastLoadedPlugins(), 0);
    // The event comes from the plugin itself, so the dependency is not just loaded but usable from
    // its code.
    EXPECT_THAT(qel::test::TakePluginEvents(), testing::Contains("Dependent:dependency 42"));
  }
  // The manager's destructor, at the end of the block above, unloaded the plugin, and the loader
  // then released both dependencies with it.
  for (const auto& module : {path, outer, inner}) EXPECT_FALSE(IsLoaded(module)) << module;
}

// Makes a folder the current folder while it lives.
class CurrentFolder {
 public:
  // Members are initialised before this body runs, so m_previous already holds the old folder when
  // the current one changes.
  explicit CurrentFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
  // A copy would switch the folder back a second time, possibly while another one is meant to be
  // current.
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  ~CurrentFolder() { std::filesystem::current_path(m_previous); }

 private:
  std::filesystem::path m_previous = std::filesystem::current_path();
};

TEST(PluginMgrLoading, BareFileNameLoadsTheFileInTheCurrentFolderAndIsKeptAsGiven) {
  // Declared before the manager, so it is destroyed after it, and the folder stays current for as
  // long as the relative paths are in use.
  const CurrentFolder current(QEL_TEST_PLUGIN_DIR);
  PluginMgr manager;
  auto notifications = qel::test::RecordNotifications(manager);
  const std::filesystem::path ten = ModuleFile("QelTen");
  const std::filesystem::path absent = ModuleFile("Absent");
  const qel::RawPtr<PluginOwner> owner = manager.LoadPlugin(ten);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->GetPath(), ten);
  EXPECT_EQ(owner->GetName(), qel::test::Wide("QelTen"));
  // The manager was given only a name; comparing with the module found under the full path shows
  // which file it loaded.
  EXPECT_EQ(owner->GetModule(), FindModule(TestPlugin("QelTen"))) << "the file in the current folder";
  EXPECT_EQ(manager.LoadPlugin(ten), owner);

  EXPECT_EQ(manager.LoadPlugin(absent), nullptr);
  // One success and one failure; the repeated load of QelTen added none. The failed path is the
  // bare name, without the "./" that LoadPlugin puts in front for the loader.
  ASSERT_EQ(notifications->size(), 2u);
  EXPECT_EQ(notifications->at(0).path, ten);
  EXPECT_EQ(notifications->at(1).state, PluginMgr::Failed);
  EXPECT_EQ(notifications->at(1).path, absent);
}

TEST(PluginMgrAttaching, AttachesOnlyLoadedModulesAndNeverFreesThem) {
  const std::filesystem::path ten = TestPlugin("QelTen");
  const std::filesystem::path five = TestPlugin("QelFive");
  PluginMgr manager;
  EXPECT_EQ(manager.AttachAlreadyLoadedPlugin(ten), nullptr);
  EXPECT_TRUE(manager.GetPlugins().empty());

  // The test holds this reference itself, so it decides when the module leaves the process.
  void* module = qel::test::OpenModule(ten);
  ASSERT_NE(module, nullptr);
  manager.AttachAlreadyLoadedPlugins(QEL_TEST_PLUGIN_DIR);
  const auto plugins = manager.GetPlugins();
  ASSERT_EQ(plugins.size(), 1u) << "only the loaded candidate is attached";
  EXPECT_EQ(plugins.front()->GetLoadType(), PluginOwner::Attached);
  EXPECT_EQ(plugins.front()->GetModule(), module);
  EXPECT_NE(plugins.front()->GetPlugin(), nullptr) << "attaching also calls the factory";
  EXPECT_EQ(manager.GetLoadedPlugin(ten), plugins.front());
  EXPECT_EQ(manager.GetLoadedPlugin(five), nullptr);
  // With an attached module registered, LoadPlugin looks the handle up first and returns the owner
  // without opening the module again.
  EXPECT_EQ(manager.LoadPlugin(ten), plugins.front()) << "registered already";

  // Has to come before CloseModule: it deletes the plugin object, whose destructor is code in the
  // module.
  manager.UnloadPlugins();
  EXPECT_TRUE(IsLoaded(ten));
  qel::test::CloseModule(module);
  EXPECT_FALSE(IsLoaded(ten)) << "the manager took no reference of its own";
  EXPECT_FALSE(IsLoaded(five));
}

TEST(PluginMgrLoading, LoadsTheFolderThroughPrefixAndFilterInListOrder) {
  PluginMgr manager;
  // The filter is asked before each load, so rejecting all files means that none is opened.
  manager.LoadPlugins(QEL_TEST_PLUGIN_DIR, [](const std::filesystem::path&) { return false; }, "");
  EXPECT_TRUE(manager.GetPlugins().empty());

  std::vector<std::string> offered;
  manager.LoadPlugins(
      QEL_TEST_PLUGIN_DIR,
      [&offered](const std::filesystem::path& file) {
        // Records the rejected file as well, so the list shows what the prefix lets through, in
        // sorted order.
        offered.push_back(file.filename().string());
        return file.filename() != ModuleFile("QelTenToo");
      },
      "Qel");
  EXPECT_EQ(offered, (std::vector{ModuleFile("QelFive"), ModuleFile("QelTen"), ModuleFile("QelTenToo")}));
  std::vector<std::string> registered;
  for (auto owner : manager.GetPlugins()) registered.push_back(owner->GetPath().filename().string());
  // QelFive, of priority 5, stays ahead of QelTen, of priority 10; priorities matter only when the
  // plugins are initialised.
  EXPECT_EQ(registered, (std::vector{ModuleFile("QelFive"), ModuleFile("QelTen")})) << "registration order, not priority";
  EXPECT_FALSE(IsLoaded(TestPlugin("QelTenToo")));
}

}  // namespace
