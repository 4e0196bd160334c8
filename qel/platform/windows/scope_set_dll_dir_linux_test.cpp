#include "qel/platform/windows/scope_set_dll_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"

namespace {

using qel::Platform::Windows::ScopeSetDllDir;

qel::WString WidePath(const std::filesystem::path& path) { return qel::test::Wide(path.native()); }

// No added directory exists in this program, so whether the test plugin
// Dependent loads shows whether the DLL directory names its dependencies'
// folder.
bool DependentLoads() { return qel::test::DependentPluginLoads(); }

TEST(ScopeSetDllDir, SetsTheDirectoryForItsScopeAndRestoresThePreviousOne) {
  qel::test::TemporaryFolder folder;
  // A way to the dependencies longer than any fixed buffer would hold.
  std::filesystem::path longWay = folder.Path();
  while (longWay.native().size() < 300) longWay /= std::string(40, 'd');
  std::filesystem::create_directories(longWay);
  std::filesystem::create_directory_symlink(QEL_TEST_DEPENDENCY_DIR, longWay / "dependencies");

  for (const std::filesystem::path& dependencies : {std::filesystem::path(QEL_TEST_DEPENDENCY_DIR),
                                                    longWay / "dependencies"}) {
    ASSERT_FALSE(DependentLoads());
    {
      const ScopeSetDllDir outer(WidePath(dependencies));
      EXPECT_TRUE(DependentLoads()) << dependencies;
      {
        const ScopeSetDllDir inner(qel::WString{});  // no directory at all while it lasts
        EXPECT_FALSE(DependentLoads());
      }
      EXPECT_TRUE(DependentLoads()) << "the previous directory came back whole: " << dependencies;
    }
    EXPECT_FALSE(DependentLoads()) << "no directory again, as before the first scope";
  }
}

TEST(ScopeSetDllDir, RefusesTextNoPathCanHoldAndChangesNothing) {
  const ScopeSetDllDir outer(WidePath(QEL_TEST_DEPENDENCY_DIR));
  const qel::WString beyondUnicode{L'/', L'x', static_cast<wchar_t>(0x110000)};
  EXPECT_THROW(ScopeSetDllDir{beyondUnicode}, std::filesystem::filesystem_error);
  EXPECT_TRUE(DependentLoads());
}

}  // namespace
