// The plugin manager on Windows with files that a loader could fault on or
// wait for: libraries cut short (an interrupted copy) given to
// PreDelayLoadLibrary, and paths that name a pipe, a device or a folder.
// (A plugin's dependency cut short: plugin_mgr_windows_test.cpp.)
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/io/plugins/pre_delay_load_library.h"

namespace {

using qel::IO::PluginMgr;
using qel::testing::IsLoaded;
using qel::testing::LibraryFile;

std::string Narrow(const qel::WString& text) { return std::string(text.begin(), text.end()); }

qel::WString WidePath(const std::filesystem::path& path) {
  const std::wstring native = path.lexically_normal().make_preferred().wstring();
  return qel::WString(native.begin(), native.end());
}

// PreDelayLoadLibrary of a library cut short, and of a whole one whose
// dependency beside it is cut short: null, nothing left loaded.
TEST(PluginMgrHardening, PreDelayLoadLibraryRefusesALibraryOrADependencyCutShort) {
  const std::string outer = LibraryFile("qel_test_outer");
  const std::string inner = LibraryFile("qel_test_inner");
  for (const bool outerCutShort : {true, false}) {
    SCOPED_TRACE(outerCutShort ? "the library cut short" : "its dependency cut short");
    qel::testing::TemporaryDirectory root;
    const std::filesystem::path folder = std::filesystem::canonical(root.Path());
    if (outerCutShort) {
      qel::testing::CopyCutShort(qel::testing::TestDependency(outer), folder / outer);
      std::filesystem::copy_file(qel::testing::TestDependency(inner), folder / inner);
    } else {
      std::filesystem::copy_file(qel::testing::TestDependency(outer), folder / outer);
      qel::testing::CopyCutShort(qel::testing::TestDependency(inner), folder / inner);
    }
    const qel::WString folders[] = {WidePath(folder)};
    EXPECT_EQ(qel::Platform::Windows::PreDelayLoadLibrary(outer.c_str(), folders), nullptr);
    EXPECT_FALSE(IsLoaded(folder / outer));
    EXPECT_FALSE(IsLoaded(folder / inner));
  }
}

// The server end of a named pipe with a single instance, waiting for a
// client. Opening the pipe as a file would connect to it, and a pipe whose
// instance is taken refuses every later client.
class NamedPipe {
 public:
  explicit NamedPipe(const std::wstring& name)
      : m_name(name),
        m_server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 4096,
                                  4096, 0, nullptr)) {}
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;
  ~NamedPipe() {
    if (m_server != INVALID_HANDLE_VALUE) CloseHandle(m_server);
  }

  [[nodiscard]] bool Made() const noexcept { return m_server != INVALID_HANDLE_VALUE; }

  // True when a client can still connect: no one took the instance.
  [[nodiscard]] bool StillFree() const {
    const HANDLE client = CreateFileW(m_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return false;
    CloseHandle(client);
    return true;
  }

 private:
  std::wstring m_name;
  HANDLE m_server;
};

// A named pipe, a folder and devices given as a plugin's path are never
// opened: the lookups give null, the load fails with its reason, and the
// pipe's only instance stays free. ("NUL.dll" in any folder is the device
// NUL.)
TEST(PluginMgrHardening, PipesAndFoldersGivenAsPluginsAreNeverOpened) {
  const std::wstring pipeName = L"\\\\.\\pipe\\QelPipe" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  qel::testing::TemporaryDirectory root;
  const std::filesystem::path folder = std::filesystem::canonical(root.Path()) / "Folder.dll";
  std::filesystem::create_directories(folder);
  const std::vector<std::filesystem::path> paths{pipeName, folder, folder.parent_path() / "NUL.dll",
                                                 L"\\\\.\\COM1"};
  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.string());
    const NamedPipe pipe(pipeName);
    ASSERT_TRUE(pipe.Made()) << GetLastError();
    PluginMgr manager;
    manager.SetFlags(manager.GetFlags() & ~PluginMgr::RequirePluginObject);
    auto notifications = qel::testing::RecordNotifications(manager);
    EXPECT_EQ(manager.AttachAlreadyLoadedPlugin(path), nullptr);
    EXPECT_EQ(manager.GetLoadedPlugin(path), nullptr);
    EXPECT_EQ(manager.LoadPlugin(path), nullptr);
    EXPECT_TRUE(manager.GetPlugins().empty());
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_EQ(notifications->front().state, PluginMgr::Failed);
    EXPECT_EQ(notifications->front().path.native(), path.native());
    EXPECT_EQ(Narrow(notifications->front().text), path.string() + ": not a regular file");
    EXPECT_TRUE(pipe.StillFree()) << "the pipe was opened";
  }
}

// A path the system reads as absolute although the C++ library of MinGW-w64
// does not: the long-path form of a drive path ("\\\\?\\C:\\..."), which
// that library would make a folder of the current drive. (Wine's
// AddDllDirectory refuses such a folder and a share, so the dependencies'
// folder is added in its plain form.)
TEST(PluginMgrHardening, LongPathFormOfAPluginIsLoadedAndKept) {
  qel::testing::TemporaryDirectory root;
  const std::filesystem::path folder = std::filesystem::canonical(root.Path());
  std::filesystem::copy_file(qel::testing::TestPlugin("Dependent"), folder / "Dependent.dll");
  const std::filesystem::path plugin = L"\\\\?\\" + (folder / "Dependent.dll").native();

  ASSERT_TRUE(PluginMgr::AddDllDirectory(std::filesystem::canonical(QEL_TEST_DEPENDENCY_DIR)));
  PluginMgr manager;
  auto notifications = qel::testing::RecordNotifications(manager);
  const qel::RawPtr<qel::IO::PluginOwner> owner = manager.LoadPlugin(plugin);
  ASSERT_TRUE(owner) << (notifications->empty() ? std::string() : Narrow(notifications->front().text));
  EXPECT_EQ(owner->GetPath(), plugin) << "kept as given";
  EXPECT_TRUE(IsLoaded(folder / "Dependent.dll"));
  EXPECT_EQ(manager.GetLoadedPlugin(plugin), owner);
  EXPECT_EQ(manager.GetLoadedPlugin(folder / "Dependent.dll"), owner) << "the same module under its plain path";
  manager.UnloadPlugins();
  EXPECT_FALSE(IsLoaded(folder / "Dependent.dll"));
}

}  // namespace
