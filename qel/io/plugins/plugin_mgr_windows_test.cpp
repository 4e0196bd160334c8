// The plugin manager on Windows: the system's message for a file that is no
// module, with the file named in it; a module or a dependency cut short,
// which the system's loader refuses by itself; and dependencies found
// where the search flags of its loads send the loader.
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/io/plugins/scope_set_dll_dir.h"

namespace {

using qel::IO::PluginMgr;
using qel::testing::IsLoaded;
using qel::testing::LibraryFile;
using qel::testing::ModuleFile;
using qel::testing::TestPlugin;

std::string Narrow(const qel::WString& text) { return std::string(text.begin(), text.end()); }

TEST(PluginMgrLoading, FileThatIsNoModuleIsNotifiedAsFailedWithTheSystemsMessage) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path path = folder.Path() / ModuleFile("Broken");
  std::ofstream(path) << "not a module\n";

  const auto failure = qel::testing::FailedLoad(path);
  ASSERT_TRUE(failure);
  // ERROR_BAD_EXE_FORMAT, whose message names its file with an insert that
  // FormatMessageW alone leaves unformatted.
  const std::string text = Narrow(failure->text);
  EXPECT_NE(text.find(path.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("%1"), std::string::npos) << text;
}

TEST(PluginMgrLoading, ModuleCutShortIsNotifiedAsFailed) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path path = folder.Path() / ModuleFile("Interrupted");
  qel::testing::CopyCutShort(TestPlugin("QelTen"), path);

  const auto failure = qel::testing::FailedLoad(path);
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->text.empty());
  EXPECT_FALSE(qel::testing::IsLoaded(path));
}

// File names beyond any ANSI code page are listed, and the alternate ones
// left out, by their UTF-16 names.
TEST(PluginMgrDiscovery, NamesBeyondTheAnsiCodePageAreListedAsTheyAre) {
  qel::testing::TemporaryDirectory folder;
  for (const wchar_t* name : {L"\u70B9\u4E91.dll", L"\U0001F600.dll", L"\U0001F600.alt.dll", L"Qel\u00E9.dll"})
    std::ofstream(folder.Path() / name) << "not a module\n";
  PluginMgr manager;
  std::vector<std::wstring> names;
  for (const auto& file : manager.GetPluginFilesInPath(folder.Path(), "")) names.push_back(file.filename().wstring());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Qel\u00E9.dll", L"\u70B9\u4E91.dll", L"\U0001F600.dll"}));
  EXPECT_EQ(manager.GetPluginFilesInPath(folder.Path(), L"\U0001F600").size(), 1u);
}

// Windows names one file with either separator and in any case of its
// letters: each form finds the one module.
TEST(PluginMgrLoading, TheWindowsFormsOfAPathNameOneModule) {
  const std::filesystem::path path = TestPlugin("QelTen");
  std::wstring slashes = path.wstring();
  std::ranges::replace(slashes, L'\\', L'/');
  std::wstring upper = path.wstring();
  for (wchar_t& unit : upper) unit = static_cast<wchar_t>(towupper(unit));
  PluginMgr manager;
  auto notifications = qel::testing::RecordNotifications(manager);
  const auto owner = manager.LoadPlugin(path);
  ASSERT_TRUE(owner);
  for (const std::filesystem::path& form : {std::filesystem::path(slashes), std::filesystem::path(upper)}) {
    EXPECT_EQ(manager.LoadPlugin(form), owner) << form;
    EXPECT_EQ(manager.GetLoadedPlugin(form), owner) << form;
  }
  EXPECT_EQ(notifications->size(), 1u);
  EXPECT_EQ(manager.GetPlugins().size(), 1u);
  manager.UnloadPlugins();
  EXPECT_FALSE(IsLoaded(path)) << "every extra load reference was given back";
}

// Where the loader finds a plugin's dependencies when the manager loads it.
enum class Place { BesideThePlugin, AddedFolder, DllDirectory };

const char* Describe(Place place) {
  switch (place) {
    case Place::BesideThePlugin: return "beside the plugin";
    case Place::AddedFolder: return "in a folder given to AddDllDirectory";
    case Place::DllDirectory: return "in the DLL directory";
  }
  return "";
}

constexpr Place kPlaces[] = {Place::BesideThePlugin, Place::AddedFolder, Place::DllDirectory};

// A copy of a test plugin in a folder of its own, and a folder for each
// place, which that place's search reaches: added, or the DLL directory
// while the layout lasts.
class Layout {
 public:
  explicit Layout(std::string_view plugin)
      : m_plugin(std::filesystem::canonical(m_root.Path()) / "plugin" / ModuleFile(plugin)) {
    std::filesystem::create_directories(m_plugin.parent_path());
    std::filesystem::copy_file(TestPlugin(plugin), m_plugin);
  }

  [[nodiscard]] const std::filesystem::path& Plugin() const noexcept { return m_plugin; }

  [[nodiscard]] std::filesystem::path Folder(Place place) {
    if (place == Place::BesideThePlugin) return m_plugin.parent_path();
    const std::filesystem::path folder =
        m_plugin.parent_path().parent_path() / (place == Place::AddedFolder ? "added" : "dll-directory");
    if (std::filesystem::create_directories(folder)) {
      if (place == Place::AddedFolder) {
        EXPECT_TRUE(PluginMgr::AddDllDirectory(folder));
      } else {
        m_dllDirectory.emplace(qel::testing::Wide(folder.string()));
      }
    }
    return folder;
  }

 private:
  qel::testing::TemporaryDirectory m_root;
  std::filesystem::path m_plugin;
  std::optional<qel::Platform::Windows::ScopeSetDllDir> m_dllDirectory;  // ends before the folder goes
};

TEST(PluginMgrDependencies, DependencyCutShortIsNotifiedAsFailedWhereverTheLoaderFindsIt) {
  for (const Place place : kPlaces) {
    SCOPED_TRACE(std::string("leaf ") + Describe(place));
    Layout layout("LeafDependent");
    const std::filesystem::path leaf = layout.Folder(place) / qel::testing::TestLeafLibrary().filename();
    qel::testing::CopyCutShort(qel::testing::TestLeafLibrary(), leaf);

    const auto failure = qel::testing::FailedLoad(layout.Plugin());
    ASSERT_TRUE(failure);
    const std::string text = Narrow(failure->text);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("%1"), std::string::npos) << "the system's message has its inserts filled: " << text;
    EXPECT_FALSE(IsLoaded(layout.Plugin()));
    EXPECT_FALSE(IsLoaded(leaf));

    std::filesystem::copy_file(qel::testing::TestLeafLibrary(), leaf, std::filesystem::copy_options::overwrite_existing);
    qel::testing::TakePluginEvents();
    PluginMgr manager;
    ASSERT_TRUE(manager.LoadPlugin(layout.Plugin())) << "a whole copy in the same place loads";
    EXPECT_TRUE(IsLoaded(leaf));
    EXPECT_EQ(manager.InitializeLastLoadedPlugins(), 0);
    EXPECT_THAT(qel::testing::TakePluginEvents(), testing::Contains("LeafDependent:dependency 40"));
    manager.UnloadPlugins();
    EXPECT_FALSE(IsLoaded(leaf));
  }
}

// The plugin Dependent needs libqel_test_outer, which needs libqel_test_inner:
// each is found in any of the places, the one beside the plugin too.
TEST(PluginMgrDependencies, EachLibraryOfTheTreeIsFoundInAnyOfThePlaces) {
  for (const Place outerPlace : kPlaces) {
    for (const Place innerPlace : kPlaces) {
      SCOPED_TRACE(std::string("outer ") + Describe(outerPlace) + ", inner " + Describe(innerPlace));
      Layout layout("Dependent");
      const std::filesystem::path outer = layout.Folder(outerPlace) / LibraryFile("qel_test_outer");
      const std::filesystem::path inner = layout.Folder(innerPlace) / LibraryFile("qel_test_inner");
      std::filesystem::copy_file(qel::testing::TestDependency(outer.filename().string()), outer);
      std::filesystem::copy_file(qel::testing::TestDependency(inner.filename().string()), inner);

      PluginMgr manager;
      ASSERT_TRUE(manager.LoadPlugin(layout.Plugin()));
      EXPECT_TRUE(IsLoaded(outer));
      EXPECT_TRUE(IsLoaded(inner));
      qel::testing::TakePluginEvents();
      EXPECT_EQ(manager.InitializeLastLoadedPlugins(), 0);
      EXPECT_THAT(qel::testing::TakePluginEvents(), testing::Contains("Dependent:dependency 42"));
      manager.UnloadPlugins();
      for (const auto& module : {layout.Plugin(), outer, inner}) EXPECT_FALSE(IsLoaded(module)) << module;
    }
  }
}

// The empty path would give the executable, a folder the loader's own
// refusal; neither is looked up or loaded.
TEST(PluginMgrLookup, PathsThatNameNoModuleGiveNullAndChangeNothing) {
  qel::testing::TemporaryDirectory folder;
  const std::filesystem::path moduleFolder = std::filesystem::canonical(folder.Path()) / ModuleFile("Folder");
  std::filesystem::create_directory(moduleFolder);
  for (const std::filesystem::path& path : {std::filesystem::path(), moduleFolder}) {
    SCOPED_TRACE(path.string());
    PluginMgr manager;
    // Under the flag any module would do, the executable too.
    manager.SetFlags(manager.GetFlags() & ~PluginMgr::RequirePluginObject);
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.AttachAlreadyLoadedPlugin(path), nullptr);
    EXPECT_EQ(manager.GetLoadedPlugin(path), nullptr);
    EXPECT_EQ(manager.LoadPlugin(path), nullptr);
    EXPECT_TRUE(manager.GetPlugins().empty());
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    EXPECT_FALSE(notifications->front().text.empty());
  }
}

}  // namespace
