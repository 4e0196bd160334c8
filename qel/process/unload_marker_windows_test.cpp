// The unload marker on Windows, written through a handle that shares
// nothing: a marker that another process holds open stays as it is.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qel/process/process_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(UnloadMarker, AMarkerOpenElsewhereIsLeftAsItIs) {
  const testing::TemporaryDirectory root;
  const fs::path program = root.Path() / "Viewer.exe";
  const fs::path marker = root.Path() / "Viewer_17_QelBaseUnLoadOk.txt";
  testing::CopyProgram(QEL_TEST_PROGRAM, program);
  std::ofstream(marker) << "an earlier run's marker";

  // A reader that lets others read, write and delete meanwhile.
  const HANDLE reader = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(testing::RunProgram(program, {"exe", "--ReportId=17"}).exitCode, 0);
  CloseHandle(reader);
  EXPECT_EQ(testing::ReadWholeFile(marker), "an earlier run's marker");

  ASSERT_EQ(testing::RunProgram(program, {"exe", "--ReportId=17"}).exitCode, 0);
  EXPECT_EQ(testing::ReadWholeFile(marker), "QelBase Unload Ok!") << "written once the file is free";
}

}  // namespace
}  // namespace qel
