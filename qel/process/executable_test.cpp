// The executable's derived paths and the separator rules, in the
// platform's own separator: "/" on Linux, the backslash on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "qel/io/text/path_conversion.h"
#include "qel/process/executable.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSeparator = fs::path::preferred_separator;
constexpr wchar_t kOther = kSeparator == L'/' ? L'\\' : L'/';

std::wstring Std(const WString& text) { return std::wstring(text.begin(), text.end()); }

// `pattern` with | for the platform's separator and ~ for the other one.
std::wstring Separators(std::wstring pattern) {
  std::ranges::replace(pattern, L'|', kSeparator);
  std::ranges::replace(pattern, L'~', kOther);
  return pattern;
}

TEST(Executable, DumpAndSourcePathsFollowTheFolderUnresolved) {
  const std::wstring folder = Std(GetExecutablePath());
  ASSERT_EQ(folder.back(), kSeparator);
  EXPECT_EQ(Std(IO::FsPathToWide(GetDumpFilePath())), folder + Separators(L"..|OutputTestFiles"));
  EXPECT_EQ(Std(GetSourcePathAsString()), folder + Separators(L"..|..|"));
}

TEST(Executable, NormalizeSeparatorTurnsOnlyTheOtherSeparator) {
  const struct {
    const wchar_t* path;
    const wchar_t* normalized;
  } cases[] = {
      {L"|opt|viewer|bin", L"|opt|viewer|bin"},
      {L"..~data~scan.e57", L"..|data|scan.e57"},
      {L"a~b|c~~d~", L"a|b|c||d|"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    const std::wstring path = Separators(c.path);
    const std::wstring normalized = Separators(c.normalized);
    SCOPED_TRACE(::testing::Message() << path);
    EXPECT_EQ(Std(NormalizeSeparator(WString(path.c_str()))), normalized);
    fs::path changed = IO::ToFsPath(WString(path.c_str()));
    EXPECT_EQ(Std(NormalizeSeparator(std::move(changed))), normalized);
    EXPECT_EQ(Std(IO::FsPathToWide(changed)), normalized);  // changed in place
  }
}

}  // namespace
}  // namespace qel
