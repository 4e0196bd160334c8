// Loading plugins whose dependencies the dynamic loader cannot find by
// itself, with real modules copied into a folder laid out for each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/io/plugins/scope_set_dll_dir.h"

namespace {

using qel::IO::PluginMgr;
using qel::testing::IsLoaded;
using testing::Contains;
using testing::HasSubstr;

// Serves both as the file name the layout gives its leaf and as the bare module name that the
// first test looks up among the loaded modules.
constexpr char kLeaf[] = "libqel_test_leaf.so";

// The library's own searches for a dependency that the dynamic loader
// cannot find.
enum class Search { BesideThePlugin, AddedFolder, DllDirectory };

const char* Describe(Search search) {
  switch (search) {
    case Search::BesideThePlugin: return "beside the plugin";
    case Search::AddedFolder: return "in an added folder";
    case Search::DllDirectory: return "in the DLL directory";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "";
}

// Converts character by character, so only ASCII text comes through unchanged; the paths and
// loader messages compared here have to keep to that.
std::string Narrow(const qel::WString& text) { return std::string(text.begin(), text.end()); }

// A copy of a test plugin in <root>/plugins, the middle library in
// <root>/runpath where RunPathDependent's run path looks, and a folder for
// the leaf library that `search` finds it in.
class Layout {
 public:
  // Leaves the leaf itself absent: a test places a damaged or a whole copy when it needs one,
  // while the folder is already known to the search under test.
  Layout(std::string_view plugin, Search search) {
    const std::filesystem::path& root = m_root.Path();
    std::filesystem::create_directories(root / "plugins");
    std::filesystem::create_directories(root / "runpath");
    m_plugin = root / "plugins" / (std::string(plugin) + ".so");
    std::filesystem::copy_file(qel::testing::TestPlugin(plugin), m_plugin);
    std::filesystem::copy_file(std::filesystem::path(QEL_TEST_RUNPATH_DIR) / "libqel_test_middle.so",
                               root / "runpath" / "libqel_test_middle.so");
    // For BesideThePlugin this gives <root>/plugins/libqel_test_leaf.so, otherwise
    // <root>/leaf/libqel_test_leaf.so, which neither the plugin's folder nor the run path covers.
    m_leaf = (search == Search::BesideThePlugin ? root / "plugins" : root / "leaf") / kLeaf;
    std::filesystem::create_directories(m_leaf.parent_path());
    if (search == Search::AddedFolder) {
      // A call on the class, not on a manager: the tests create their PluginMgr only after the
      // layout.
      EXPECT_TRUE(PluginMgr::AddDllDirectory(m_leaf.parent_path()));
    }
    // Stays empty for the other two searches, so that a leaf found there cannot owe it to the DLL
    // directory.
    if (search == Search::DllDirectory) m_dllDirectory.emplace(qel::testing::Wide(m_leaf.parent_path().native()));
  }

  [[nodiscard]] const std::filesystem::path& Plugin() const noexcept { return m_plugin; }
  [[nodiscard]] std::filesystem::path Middle() const { return m_root.Path() / "runpath" / "libqel_test_middle.so"; }
  [[nodiscard]] const std::filesystem::path& Leaf() const noexcept { return m_leaf; }

  // Overwriting matters after PlaceLeafCutShort: copy_file would otherwise throw because the
  // damaged file already has this path.
  void PlaceWholeLeaf() const {
    std::filesystem::copy_file(qel::testing::TestLeafLibrary(), m_leaf, std::filesystem::copy_options::overwrite_existing);
  }
  void PlaceLeafCutShort() const { qel::testing::CopyCutShort(qel::testing::TestLeafLibrary(), m_leaf); }

 private:
  qel::testing::TemporaryDirectory m_root;
  std::filesystem::path m_plugin;
  std::filesystem::path m_leaf;
  std::optional<qel::Platform::Windows::ScopeSetDllDir> m_dllDirectory;  // ends before the folder goes
};

TEST(PluginMgrDependencies, DependencyCutShortIsNotifiedAsFailedWhereverTheLibrarysSearchFindsIt) {
  const struct {
    const char* plugin;
    Search search;
  } cases[] = {
      {"LeafDependent", Search::BesideThePlugin},
      {"LeafDependent", Search::AddedFolder},
      {"LeafDependent", Search::DllDirectory},
      {"RunPathDependent", Search::AddedFolder},  // needed by a library the loader found itself
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(std::string(entry.plugin) + ", leaf " + Describe(entry.search));
    // A leaf still loaded from an earlier case could satisfy the dependency by its name, and the
    // damaged copy would never be read.
    ASSERT_FALSE(IsLoaded(kLeaf));
    // Declared before the manager, so the manager is destroyed first, while the files and search
    // folders still exist.
    const Layout layout(entry.plugin, entry.search);
    layout.PlaceLeafCutShort();

    PluginMgr manager;
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.LoadPlugin(layout.Plugin()), nullptr);
    // An assertion that ends the test, because front() on an empty list is undefined.
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    // The message must name the leaf by its full path, not the plugin whose load failed, which
    // also proves which search reached the file.
    EXPECT_EQ(Narrow(notifications->front().text), layout.Leaf().native() + ": file too short");
    EXPECT_FALSE(IsLoaded(layout.Plugin()));

    layout.PlaceWholeLeaf();
    // Uses the same manager and path as the failed attempt, so a remembered failure or a
    // half-loaded module would show here.
    EXPECT_TRUE(manager.LoadPlugin(layout.Plugin())) << "a whole copy in the same place loads";
  }
}

TEST(PluginMgrDependencies, NeedsOfALibraryTheLoaderFindsItselfAreFoundInTheLibrarysFolders) {
  for (const Search search : {Search::BesideThePlugin, Search::AddedFolder, Search::DllDirectory}) {
    SCOPED_TRACE(std::string("leaf ") + Describe(search));
    const Layout layout("RunPathDependent", search);
    PluginMgr manager;
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.LoadPlugin(layout.Plugin()), nullptr);
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_THAT(Narrow(notifications->front().text), HasSubstr(kLeaf))
        << "the loader found the middle library through the run path and misses only the leaf";

    layout.PlaceWholeLeaf();
    // Drops the events recorded so far, so that the match below rests on this round's plugin; each
    // round expects the same text.
    qel::testing::TakePluginEvents();
    ASSERT_TRUE(manager.LoadPlugin(layout.Plugin()));
    EXPECT_TRUE(IsLoaded(layout.Middle()));
    EXPECT_TRUE(IsLoaded(layout.Leaf()));
    // Zero means that no extension stopped the run; the built-in one calls the plugin's
    // Initialize() during it.
    EXPECT_EQ(manager.InitializeLastLoadedPlugins(), 0);
    EXPECT_THAT(qel::testing::TakePluginEvents(), Contains("RunPathDependent:dependency 42"));

    // Unloads explicitly, while the layout still stands, so that the plugin and both libraries it
    // pulled in can be checked by path; a leaf left behind would also spoil the next round's
    // expected failure.
    manager.UnloadPlugins();
    for (const auto& module : {layout.Plugin(), layout.Middle(), layout.Leaf()})
      EXPECT_FALSE(IsLoaded(module)) << module;
  }
}

}  // namespace
