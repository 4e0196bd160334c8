#include "qel/process/unload_marker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qel/process/command_line.h"
#include "qel/process/executable.h"
#include "qel/process/process_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The folder's files but the DLLs copied beside a program.
std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().extension() != ".dll") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct MarkerCase {
  const char* description;
  const char* program;  // file name of the copy started
  std::vector<std::string> arguments;
  const char* marker;  // expected beside the program; null for none
};

// A copy of the test program in a folder with a dot in its name is started
// from another working directory; afterwards the folder holds the program
// and the marker, the working directory nothing.
TEST(UnloadMarker, WrittenAtExitWhenStartedWithASwitch) {
  const MarkerCase cases[] = {
      {"report id", "Viewer", {"exe", "--ReportId=17"}, "Viewer_17_QelBaseUnLoadOk.txt"},
      {"leak-dump switch, no report id", "Viewer", {"exe", "--DumpMemLeakFile"}, "Viewer_QelBaseUnLoadOk.txt"},
      {"report id without a value", "Viewer", {"exe", "--ReportId"}, "Viewer_QelBaseUnLoadOk.txt"},
      {"switch in another case", "Viewer", {"exe", "--reportid=5"}, "Viewer_5_QelBaseUnLoadOk.txt"},
      {"extension of the program removed", "Viewer.bin", {"exe", "--ReportId=17"}, "Viewer_17_QelBaseUnLoadOk.txt"},
      {"installed report id names the marker", "Viewer", {"install-switches", "--ReportId=17"},
       "Viewer_99_QelBaseUnLoadOk.txt"},
      {"no switch", "Viewer", {"exe"}, nullptr},
      {"installed switches come too late", "Viewer", {"install-switches"}, nullptr},
      {"a longer switch is not the switch", "Viewer", {"exe", "--ReportIdent=3"}, nullptr},
  };
  std::vector<MarkerCase> all(std::begin(cases), std::end(cases));
  // Windows keeps a running program's file in place.
  if (fs::path::preferred_separator == '/')
    all.push_back({"program replaced while it runs", "Viewer", {"exe-after-replace", "--ReportId=17"},
                   "Viewer_17_QelBaseUnLoadOk.txt"});
  for (const MarkerCase& c : all) {
    SCOPED_TRACE(c.description);
    const testing::TemporaryDirectory root;
    const fs::path folder = root.Path() / "viewer.d";
    const fs::path workingDirectory = root.Path() / "work";
    fs::create_directories(folder);
    fs::create_directories(workingDirectory);
    testing::CopyProgram(QEL_TEST_PROGRAM, folder / c.program);

    const testing::ProgramRun run = testing::RunProgram(folder / c.program, c.arguments, workingDirectory);
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::string> expected{c.program};
    if (c.marker != nullptr) expected.emplace_back(c.marker);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FileNames(folder), expected);
    EXPECT_TRUE(fs::is_empty(workingDirectory));
    if (c.marker != nullptr) {
      EXPECT_EQ(testing::ReadWholeFile(folder / c.marker), "QelBase Unload Ok!");
    }
  }
}

TEST(UnloadMarker, ReplacesAnOlderMarkerWhole) {
  const testing::TemporaryDirectory root;
  const fs::path program = root.Path() / "Viewer";
  const fs::path marker = root.Path() / "Viewer_17_QelBaseUnLoadOk.txt";
  testing::CopyProgram(QEL_TEST_PROGRAM, program);
  std::ofstream(marker) << "a marker from an earlier run that is longer";

  ASSERT_EQ(testing::RunProgram(program, {"exe", "--ReportId=17"}).exitCode, 0);
  EXPECT_EQ(testing::ReadWholeFile(marker), "QelBase Unload Ok!");
}

// A program that loads the library at run time: the marker comes when it
// unloads the library, or when the program ends with the library still
// loaded.
TEST(UnloadMarker, WrittenWhenAProgramThatLoadsTheLibraryUnloadsItOrEnds) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "ends with the library loaded" : "unloads the library");
    const testing::TemporaryDirectory root;
    const fs::path program = root.Path() / "Loader";
    const fs::path marker = root.Path() / "Loader_17_QelBaseUnLoadOk.txt";
    testing::CopyProgram(QEL_DLOPEN_TEST_PROGRAM, program);

    std::vector<std::string> arguments{QEL_LIBRARY_FILE, marker.string(), "--ReportId=17"};
    if (keep) arguments.insert(arguments.begin(), "keep");
    const testing::ProgramRun run = testing::RunProgram(program, arguments);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), "ok");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(testing::ReadWholeFile(marker), "QelBase Unload Ok!");
  }
}

TEST(UnloadMarker, NameFollowsTheExecutableAndTheInstalledReportId) {
  // The test program's name without its extension (".exe" on Windows).
  const WString file = GetExecutableFileName();
  const std::size_t extension = testing::TextOf(testing::PathOf(file).extension()).size();
  const WString executable = file.substr(0, file.size() - extension);

  std::string program = "program";
  std::string report = "--ReportId=abc";
  char* argv[] = {program.data(), report.data(), nullptr};
  ParseCmdLine(2, argv);
  EXPECT_EQ(Crt::GetQelBaseUnloadOkFileName(), executable + L"_abc_QelBaseUnLoadOk.txt");
  ParseCmdLine(1, argv);
  EXPECT_EQ(Crt::GetQelBaseUnloadOkFileName(), executable + L"_QelBaseUnLoadOk.txt");
  SetCmdLine(nullptr);
}

}  // namespace
}  // namespace qel
