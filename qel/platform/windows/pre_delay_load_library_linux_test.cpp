#include "qel/platform/windows/pre_delay_load_library.h"

#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/io/text/path_conversion.h"
#include "qel/platform/windows/scope_set_dll_dir.h"
#include "qel/process/executable.h"

namespace {

using qel::Platform::Windows::PreDelayLoadLibrary;

constexpr char kOuter[] = "libqel_test_outer.so";  // needs libqel_test_inner.so beside it

qel::WString WidePath(const std::filesystem::path& path) { return qel::test::Wide(path.native()); }

std::string LoadedFrom(void* module) {
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  return map->l_name;
}

// A folder holding a copy of the outer test library and, unless told
// otherwise, of the library it needs.
void CopyLibraries(const std::filesystem::path& folder, bool withItsDependency = true) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(qel::test::TestDependency(kOuter), folder / kOuter);
  if (withItsDependency)
    std::filesystem::copy_file(qel::test::TestDependency("libqel_test_inner.so"), folder / "libqel_test_inner.so");
}

// Dependent.so needs the outer library; with none loaded and no DLL
// directory set it cannot load.
bool DependentLoads() {
  qel::IO::PluginMgr manager;
  return static_cast<bool>(manager.LoadPlugin(qel::test::TestPlugin("Dependent")));
}

TEST(PreDelayLoadLibrary, LoadsFromTheFirstFolderThatHoldsTheFileWithItsDependenciesBesideIt) {
  qel::test::TemporaryFolder root;
  const auto& base = root.Path();
  std::filesystem::create_directories(base / "without");
  std::filesystem::create_directories(base / "subfolder" / kOuter);  // a folder of that name is no library
  CopyLibraries(base / "chosen");
  CopyLibraries(base / "later", false);
  const std::vector<qel::WString> folders{qel::WString(), WidePath(base / "without"), WidePath(base / "subfolder"),
                                          WidePath(base / "chosen"), WidePath(base / "later")};

  void* module = PreDelayLoadLibrary(kOuter, folders);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadedFrom(module), (base / "chosen" / kOuter).native());
  EXPECT_TRUE(qel::test::IsLoaded(base / "chosen" / "libqel_test_inner.so")) << "found beside it";
  void* byName = dlopen(kOuter, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(byName, module) << "a later load by its name finds it";
  if (byName != nullptr) dlclose(byName);

  dlclose(module);
  EXPECT_FALSE(qel::test::IsLoaded(base / "chosen" / kOuter));
  EXPECT_FALSE(DependentLoads()) << "the DLL directory was restored";
}

TEST(PreDelayLoadLibrary, ResolvesRelativeFoldersUnderTheExecutablesFolder) {
  const std::filesystem::path executableFolder = qel::IO::ToFsPath(qel::GetExecutablePath());
  const std::string relative = std::filesystem::relative(QEL_TEST_DEPENDENCY_DIR, executableFolder).native();
  ASSERT_FALSE(relative.empty());
  for (const std::string& folder : {relative, relative + "/"}) {
    const qel::WString searchDirs[] = {qel::test::Wide(folder)};
    void* module = PreDelayLoadLibrary(kOuter, searchDirs);
    ASSERT_NE(module, nullptr) << folder;
    const std::string loadedFrom = LoadedFrom(module);
    EXPECT_EQ(loadedFrom, executableFolder.native() + relative + "/" + kOuter) << "one separator only";
    dlclose(module);
  }
}

TEST(PreDelayLoadLibrary, NoFolderHoldingTheFileGivesNullAndLeavesTheDllDirectory) {
  qel::test::TemporaryFolder root;
  const qel::WString searchDirs[] = {WidePath(root.Path()), WidePath(root.Path() / "missing")};
  EXPECT_EQ(PreDelayLoadLibrary(kOuter, searchDirs), nullptr);
  EXPECT_EQ(PreDelayLoadLibrary(kOuter, {}), nullptr);
  EXPECT_FALSE(DependentLoads());
  {
    const qel::Platform::Windows::ScopeSetDllDir scope(WidePath(QEL_TEST_DEPENDENCY_DIR));
    EXPECT_EQ(PreDelayLoadLibrary(kOuter, searchDirs), nullptr);
    EXPECT_TRUE(DependentLoads()) << "the directory set around the call is still set";
  }
}

TEST(PreDelayLoadLibrary, DependencyCutShortBesideTheLibraryGivesNullInsteadOfFaulting) {
  qel::test::TemporaryFolder root;
  constexpr char kLibrary[] = "LeafDependent.so";  // needs libqel_test_leaf.so, which no run path names
  std::filesystem::copy_file(qel::test::TestPlugin("LeafDependent"), root.Path() / kLibrary);
  const std::filesystem::path leaf = root.Path() / qel::test::TestLeafLibrary().filename();
  qel::test::CopyCutShort(qel::test::TestLeafLibrary(), leaf);
  const qel::WString searchDirs[] = {WidePath(root.Path())};

  EXPECT_EQ(PreDelayLoadLibrary(kLibrary, searchDirs), nullptr);
  EXPECT_FALSE(qel::test::IsLoaded(root.Path() / kLibrary));

  std::filesystem::copy_file(qel::test::TestLeafLibrary(), leaf, std::filesystem::copy_options::overwrite_existing);
  void* module = PreDelayLoadLibrary(kLibrary, searchDirs);
  ASSERT_NE(module, nullptr) << "a whole copy in the same place loads";
  EXPECT_TRUE(qel::test::IsLoaded(leaf));
  dlclose(module);
  EXPECT_FALSE(qel::test::IsLoaded(leaf));
}

TEST(PreDelayLoadLibrary, StatusErrorOtherThanAbsenceThrowsBeforeLoading) {
  qel::test::TemporaryFolder root;
  CopyLibraries(root.Path() / "later");
  const qel::WString searchDirs[] = {WidePath(root.Path() / std::string(300, 'n')), WidePath(root.Path() / "later")};
  try {
    (void)PreDelayLoadLibrary(kOuter, searchDirs);
    ADD_FAILURE() << "a name too long for the file system is no absence";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::filename_too_long);
    EXPECT_NE(std::string(error.what()).find("status"), std::string::npos) << error.what();
    EXPECT_EQ(error.path1(), root.Path() / std::string(300, 'n') / kOuter);
  }
  EXPECT_FALSE(qel::test::IsLoaded(root.Path() / "later" / kOuter));
}

}  // namespace
