// qel plugins on the sample plugin modules, run as a person runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

using qel::testing::RunTool;

const std::string kModules = QEL_SAMPLE_PLUGINS "/modules";
const std::string kLibraries = QEL_SAMPLE_PLUGINS "/lib";

#if defined(_WIN32)
constexpr const char* kModule = ".dll";
// The system's text for a missing DLL is in the system's language: only
// that there is one is checked.
constexpr const char* kMissingDependency = "";
#else
constexpr const char* kModule = ".so";
constexpr const char* kMissingDependency = "libqel_sample_geometry.so: cannot open shared object file";
#endif

// "Name.so" or "Name.dll".
std::string Module(const char* name) { return name + std::string(kModule); }

TEST(QelPlugins, LoadsInitialisesByPriorityAndUnloadsTheSamples) {
  const auto run = RunTool({"plugins", kModules, "--dll-dir", kLibraries});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  const auto position = [&out](const std::string& text) { return out.find(text); };
  for (const std::string& expected :
       {"  loaded " + Module("QelSampleGreeter") + " in ", "  loaded " + Module("QelSampleTerrain") + " in ",
        "  1. " + Module("QelSampleGreeter") + " (priority 10)", "  2. " + Module("QelSampleTerrain") + " (priority 5)",
        std::string("QelSampleTerrain: sample patch mean height 2.50, range 2.00"), std::string("unloading 2 plugin(s)"),
        std::string("QelSampleGreeter: goodbye")})
    EXPECT_NE(position(expected), std::string::npos) << expected << " missing from:\n" << out;
  EXPECT_LT(position("QelSampleGreeter: hello"), position("QelSampleTerrain: sample patch")) << out;
  EXPECT_LT(position("unloading"), position("QelSampleGreeter: goodbye")) << out;
}

#if defined(QEL_THROWING_PLUGIN)
// The exception is of a class the plugin's module defines: the tool reads it
// before the module is unloaded, and fails with its text instead of crashing.
TEST(QelPlugins, AFactoryThatThrowsFailsTheRunWithItsText) {
  const qel::testing::TemporaryDirectory folder;
  std::filesystem::copy_file(QEL_THROWING_PLUGIN, folder.Path() / Module("Throwing"));
  const auto run = RunTool({"plugins", folder.Path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("qel plugins: ThrowingFactory factory failed"), std::string::npos) << run.err;
}
#endif

TEST(QelPlugins, ReportsTheLoadersTextForAMissingDependencyAndFails) {
  const auto run = RunTool({"plugins", kModules});
  EXPECT_EQ(run.status, 1);
  const std::string failed = "  failed " + Module("QelSampleTerrain") + ": ";
  const std::size_t reason = run.out.find(failed + kMissingDependency);
  ASSERT_NE(reason, std::string::npos) << run.out;
  EXPECT_NE(run.out.substr(reason + failed.size(), 1), "\n") << "no reason given:\n" << run.out;
  EXPECT_NE(run.out.find("  1. " + Module("QelSampleGreeter") + " (priority 10)"), std::string::npos)
      << "the others still run";
  EXPECT_NE(run.err.find("qel plugins: 1 module(s) failed to load"), std::string::npos) << run.err;
}

TEST(QelPlugins, PrefixSelectsCandidates) {
  const auto greeter = RunTool({"plugins", kModules, "--prefix", "QelSampleG"});
  EXPECT_EQ(greeter.status, 0) << greeter.err;
  EXPECT_EQ(greeter.out.find("QelSampleTerrain"), std::string::npos) << greeter.out;
  EXPECT_NE(greeter.out.find("unloading 1 plugin(s)"), std::string::npos) << greeter.out;

}

// A folder that cannot be listed, of the modules or of their dependencies,
// is named with the system's reason.
TEST(QelPlugins, AFolderThatCannotBeListedIsNamedWithTheReason) {
  const std::string file = kModules + "/" + Module("QelSampleGreeter");
  const std::string missing = kModules + "/missing";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"plugins", file}, "qel plugins: " + file + ": Not a directory\n"},
      {{"plugins", missing}, "qel plugins: " + missing + ": No such file or directory\n"},
      {{"plugins", kModules, "--dll-dir", file}, "qel plugins: " + file + ": Not a directory\n"},
      {{"plugins", kModules, "--dll-dir", missing}, "qel plugins: " + missing + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = RunTool(c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
