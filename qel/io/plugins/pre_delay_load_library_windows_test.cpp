// PreDelayLoadLibrary on Windows: LoadLibraryW by the chosen file's path
// while that folder is the DLL directory, so that the library's own
// dependencies are found beside it.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "qel/io/text/path_conversion.h"
#include "qel/io/plugins/pre_delay_load_library.h"
#include "qel/process/executable.h"
#include "tests/support/scoped_locale.h"

namespace {

using qel::Platform::Windows::PreDelayLoadLibrary;
using qel::testing::LibraryFile;

const std::string kOuter = LibraryFile("qel_test_outer");  // needs libqel_test_inner.dll beside it

// Normalises the text alone, without asking the disk, so a folder that does not exist converts as
// well.
qel::WString WidePath(const std::filesystem::path& path) {
  const std::wstring native = path.lexically_normal().make_preferred().wstring();
  return qel::WString(native.begin(), native.end());
}

// The system's DLL directory; empty when none is set.
std::wstring SystemDllDirectory() {
  std::wstring buffer(32768, L'\0');
  // The call returns the length without the terminator, and 0 when no directory is set, so the
  // resize trims the buffer to the text or to nothing.
  buffer.resize(GetDllDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  return buffer;
}

std::wstring LoadedFrom(HMODULE module) {
  std::wstring path(32768, L'\0');
  // On failure the call returns 0 and the result is empty, which equals none of the paths the
  // tests expect.
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Each folder must be without these files beforehand, because copy_file without options fails on a
// target that exists. Without its dependency the outer library is present but has nothing beside
// it to satisfy its import.
void CopyLibraries(const std::filesystem::path& folder, bool withItsDependency = true) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(qel::testing::TestDependency(kOuter), folder / kOuter);
  if (withItsDependency)
    std::filesystem::copy_file(qel::testing::TestDependency(LibraryFile("qel_test_inner")),
                               folder / LibraryFile("qel_test_inner"));
}

TEST(PreDelayLoadLibrary, LoadsFromTheFirstFolderThatHoldsTheFileWithItsDependenciesBesideIt) {
  qel::testing::TemporaryDirectory root;
  const std::filesystem::path base = std::filesystem::canonical(root.Path());
  std::filesystem::create_directories(base / "without");
  std::filesystem::create_directories(base / "subfolder" / kOuter);  // a folder of that name is no library
  CopyLibraries(base / "chosen");
  CopyLibraries(base / "later", false);
  // The order matters: an empty entry, a folder without the file and one where the name is a
  // directory must all be passed over before "chosen", and "later" shows that the search stops at
  // the first match.
  const std::vector<qel::WString> folders{qel::WString(), WidePath(base / "without"), WidePath(base / "subfolder"),
                                          WidePath(base / "chosen"), WidePath(base / "later")};

  const auto module = static_cast<HMODULE>(PreDelayLoadLibrary(kOuter.c_str(), folders));
  ASSERT_NE(module, nullptr);
  // The base folder was made canonical above, so the loader's path can be compared as plain text.
  EXPECT_EQ(LoadedFrom(module), (base / "chosen" / kOuter).wstring());
  EXPECT_TRUE(qel::testing::IsLoaded(base / "chosen" / LibraryFile("qel_test_inner"))) << "found beside it";
  const std::wstring name(kOuter.begin(), kOuter.end());
  // GetModuleHandleW adds no reference, so the one FreeLibrary below still unloads the module.
  EXPECT_EQ(GetModuleHandleW(name.c_str()), module) << "a later load by its name finds it";
  EXPECT_EQ(SystemDllDirectory(), L"") << "the DLL directory was restored";

  FreeLibrary(module);
  EXPECT_FALSE(qel::testing::IsLoaded(base / "chosen" / kOuter));
}

// A relative folder is taken from the executable's folder: "." names the
// executable's own, where a library beside it is found.
TEST(PreDelayLoadLibrary, FindsALibraryBesideTheExecutable) {
  const std::filesystem::path executableFolder = qel::IO::ToFsPath(qel::GetExecutablePath());
  // The process id keeps test processes that run at the same time from sharing a file in the
  // executable's folder.
  const std::string beside = "qel_beside_the_executable_" + std::to_string(GetCurrentProcessId()) + ".dll";
  std::filesystem::copy_file(qel::testing::TestDependency(LibraryFile("qel_test_inner")), executableFolder / beside);
  const qel::WString searchDirs[] = {qel::testing::Wide("no-such-folder"), qel::testing::Wide(".")};
  const auto module = static_cast<HMODULE>(PreDelayLoadLibrary(beside.c_str(), searchDirs));
  ASSERT_NE(module, nullptr);
  // Both sides are normalised because the "." of the search folder may remain as a component of
  // the loaded path.
  EXPECT_EQ(std::filesystem::path(LoadedFrom(module)).lexically_normal(),
            (executableFolder / beside).lexically_normal());
  // The module has to go first: Windows does not delete the file of a library that is still
  // loaded.
  FreeLibrary(module);
  std::filesystem::remove(executableFolder / beside);

  // And a folder given relative to it, with and without a trailing separator.
  const std::wstring relative = std::filesystem::relative(QEL_TEST_DEPENDENCY_DIR, executableFolder).wstring();
  for (const std::wstring& folder : {relative, relative + L"\\"}) {
    const qel::WString relativeDirs[] = {qel::WString(folder.begin(), folder.end())};
    const auto outer = static_cast<HMODULE>(PreDelayLoadLibrary(kOuter.c_str(), relativeDirs));
    ASSERT_NE(outer, nullptr) << std::filesystem::path(folder);
    // Gives the reference back in each round, so that the form with the trailing separator does
    // not lean on the load before it.
    FreeLibrary(outer);
  }
}

// The name is read in the C runtime's locale, as AnsiToWideString reads it.
TEST(PreDelayLoadLibrary, ReadsTheNameInTheRuntimesLocale) {
  qel::testing::TemporaryDirectory root;
  const std::filesystem::path folder = std::filesystem::canonical(root.Path());
  for (const std::wstring& name : {std::wstring(L"caf\u00E9.dll"), std::wstring(L"\u70B9\u4E91.dll")})
    std::filesystem::copy_file(qel::testing::TestDependency(LibraryFile("qel_test_inner")), folder / name);
  const qel::WString searchDirs[] = {WidePath(folder)};
  const struct {
    const char* locale;
    const char* name;
    const wchar_t* file;
  } cases[] = {
      {qel::testing::kLatin1Locale, "caf\xE9.dll", L"caf\u00E9.dll"},
      {qel::testing::kGbkLocale, "\xB5\xE3\xD4\xC6.dll", L"\u70B9\u4E91.dll"},  // 点云
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // Set before the call and lasting for one round, so each name is decoded in the locale its
    // bytes were written for.
    const qel::testing::ScopedLocale locale(c.locale);
    const auto module = static_cast<HMODULE>(PreDelayLoadLibrary(c.name, searchDirs));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LoadedFrom(module), (folder / c.file).wstring());
    FreeLibrary(module);
  }
  // The same four bytes that make two characters in GBK are four separate characters in Latin-1,
  // so the decoded name matches neither file in the folder and the result is null.
  const qel::testing::ScopedLocale latin1(qel::testing::kLatin1Locale);
  EXPECT_EQ(PreDelayLoadLibrary("\xB5\xE3\xD4\xC6.dll", searchDirs), nullptr) << "another name there";
}

TEST(PreDelayLoadLibrary, NoFolderHoldingTheFileGivesNullAndLeavesTheDllDirectory) {
  qel::testing::TemporaryDirectory root;
  // One folder exists without the file and the other does not exist at all; both count as not
  // holding it, and neither makes the call throw.
  const qel::WString searchDirs[] = {WidePath(root.Path()), WidePath(root.Path() / "missing")};
  EXPECT_EQ(PreDelayLoadLibrary(kOuter.c_str(), searchDirs), nullptr);
  // An empty list of folders leaves nothing to try, which gives null as well.
  EXPECT_EQ(PreDelayLoadLibrary(kOuter.c_str(), {}), nullptr);
  EXPECT_EQ(SystemDllDirectory(), L"");
}

// The system's loader refuses a dependency cut short by itself.
TEST(PreDelayLoadLibrary, DependencyCutShortBesideTheLibraryGivesNull) {
  qel::testing::TemporaryDirectory root;
  const std::string library = qel::testing::ModuleFile("LeafDependent");
  std::filesystem::copy_file(qel::testing::TestPlugin("LeafDependent"), root.Path() / library);
  const std::filesystem::path leaf = root.Path() / qel::testing::TestLeafLibrary().filename();
  // The library itself is whole and only its dependency is cut short, so the search does choose
  // this folder and it is the load that fails.
  qel::testing::CopyCutShort(qel::testing::TestLeafLibrary(), leaf);
  const qel::WString searchDirs[] = {WidePath(std::filesystem::canonical(root.Path()))};

  EXPECT_EQ(PreDelayLoadLibrary(library.c_str(), searchDirs), nullptr);
  // The cut copy is still there, so overwriting must be asked for. With the library and the folder
  // unchanged, the load that now succeeds shows that the short leaf alone caused the null.
  std::filesystem::copy_file(qel::testing::TestLeafLibrary(), leaf, std::filesystem::copy_options::overwrite_existing);
  const auto module = static_cast<HMODULE>(PreDelayLoadLibrary(library.c_str(), searchDirs));
  ASSERT_NE(module, nullptr) << "a whole copy in the same place loads";
  FreeLibrary(module);
}

}  // namespace
