// ScopeSetDllDir on Windows: the system's DLL directory (SetDllDirectoryW),
// which the plugin manager's loads search through LOAD_LIBRARY_SEARCH_USER_DIRS.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/platform/windows/scope_set_dll_dir.h"

namespace {

using qel::Platform::Windows::ScopeSetDllDir;

qel::WString WidePath(const std::filesystem::path& path) {
  const std::wstring native = path.lexically_normal().make_preferred().wstring();
  return qel::WString(native.begin(), native.end());
}

// The system's DLL directory; empty when none is set.
std::wstring SystemDllDirectory() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetDllDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(length);
  return buffer;
}

// No added directory exists in this program, so whether the test plugin
// Dependent loads shows whether the DLL directory names its dependencies'
// folder.
bool DependentLoads() { return qel::test::DependentPluginLoads(); }

TEST(ScopeSetDllDir, APluginsDependencyIsFoundThroughTheScopesDirectory) {
  const qel::WString dependencies = WidePath(QEL_TEST_DEPENDENCY_DIR);
  ASSERT_FALSE(DependentLoads());
  {
    const ScopeSetDllDir outer(dependencies);
    EXPECT_EQ(SystemDllDirectory(), std::wstring(dependencies.begin(), dependencies.end()));
    EXPECT_TRUE(DependentLoads());
    {
      const ScopeSetDllDir inner(qel::WString{});  // the empty text: no directory while it lasts
      EXPECT_EQ(SystemDllDirectory(), L"");
      EXPECT_FALSE(DependentLoads());
    }
    EXPECT_TRUE(DependentLoads()) << "the previous directory came back";
  }
  EXPECT_EQ(SystemDllDirectory(), L"") << "no directory again, the default search";
  EXPECT_FALSE(DependentLoads());
}

TEST(ScopeSetDllDir, APreviousDirectoryLongerThanMaxPathComesBackWhole) {
  std::wstring longFolder = L"C:\\";
  while (longFolder.size() < 300) longFolder += std::wstring(40, L'd') + L"\\";
  ASSERT_NE(SetDllDirectoryW(longFolder.c_str()), FALSE);
  {
    const ScopeSetDllDir scope(WidePath(QEL_TEST_DEPENDENCY_DIR));
    EXPECT_TRUE(DependentLoads());
  }
  EXPECT_EQ(SystemDllDirectory(), longFolder);
  SetDllDirectoryW(nullptr);
}

}  // namespace
