// Narrow log file names on Windows are read in the ANSI code page, as the
// runtime's fopen reads them: the folder ToFile checks, the file every kind
// of file output opens and the archives a rotation makes all have the name
// fopen would open, and a name that is no text in the code page opens
// nothing. Wine's default locale has code page 1252; the build runs the
// test again under a locale that gives the process 936, where characters
// take two bytes and some bytes spell nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "qel/log/file_output_options.h"
#include "qel/log/log_test_support.h"
#include "qel/log/logger_extended.h"

namespace qel::Log {
namespace {

namespace fs = std::filesystem;
using namespace qel::testing;  // the shared helpers of these tests

enum class Output { Plain, Rotating, Async };

struct CodePageCase {
  UINT codePage;
  // A folder and a file name beyond ASCII, in the code page's bytes and as
  // the system names them.
  const char* folder;
  const wchar_t* wideFolder;
  const char* file;
  const wchar_t* wideFile;
  const wchar_t* wideArchive;
  const char* invalid;  // a name the code page cannot decode; null where every byte spells a character
};

// In code page 1252 "\x80" is the euro sign, where the runtime's "C" locale
// reads U+0080; in 936 "\xb5\xe3" is one character, and "\xff" none.
const CodePageCase kCases[] = {
    {1252, "\x80 caf\xe9", L"\u20ac caf\u00e9", "caf\xe9.log", L"caf\u00e9.log", L"caf\u00e9.1.log", nullptr},
    {936, "\xb5\xe3 caf\xa8\xa6", L"\u70b9 caf\u00e9", "\xb5\xe3.log", L"\u70b9.log", L"\u70b9.1.log", "caf\xff.log"},
};

const CodePageCase* CaseOfThisProcess() {
  for (const CodePageCase& each : kCases)
    if (each.codePage == GetACP()) return &each;
  return nullptr;
}

// Adds the output to `logger`, as ToFile gives it.
bool AddOutput(LoggerExtended& logger, const std::string& file, Output output) {
  if (output == Output::Plain) return logger.ToFile(file.c_str(), /*truncate=*/true, /*keepOtherFiles=*/false);
  FileOutputOptions options;
  options.truncate = true;
  if (output == Output::Async) options.async = AsyncOptions{};
  return logger.ToFile(file.c_str(), options, /*keepOtherFiles=*/false);
}

std::set<std::wstring> NamesIn(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().wstring());
  return names;
}

TEST(NarrowLogFileNames, AreReadInTheAnsiCodePage) {
  // The run under another locale names the code page it is meant to have.
  if (const char* wanted = std::getenv("QEL_TEST_ANSI_CODE_PAGE")) {
    ASSERT_EQ(std::to_string(GetACP()), wanted) << "Wine gave the process the code page of another locale";
  }
  const CodePageCase* const spelling = CaseOfThisProcess();
  if (spelling == nullptr) GTEST_SKIP() << "no names for code page " << GetACP();
  for (const Output output : {Output::Plain, Output::Rotating, Output::Async}) {
    SCOPED_TRACE(static_cast<int>(output));
    TemporaryDirectory root;
    const fs::path folder = root.Path() / spelling->wideFolder;
    fs::create_directory(folder);
    const std::string file = root.Path().string() + "\\" + spelling->folder + "\\" + spelling->file;
    {
      LoggerExtended logger(Verbosity::Info);
      logger.SetPattern("%v");
      ASSERT_TRUE(AddOutput(logger, file, output));
      logger.Log(Verbosity::Info, "first");
      if (output != Output::Plain) {
        logger.RotateFiles();
        logger.Log(Verbosity::Info, "second");
      }
    }
    EXPECT_EQ(NamesIn(root.Path()), std::set<std::wstring>{spelling->wideFolder});
    if (output == Output::Plain) {
      EXPECT_EQ(NamesIn(folder), std::set<std::wstring>{spelling->wideFile});
      EXPECT_EQ(ReadFile(folder / spelling->wideFile), "first\r\n");
    } else {
      EXPECT_EQ(NamesIn(folder), (std::set<std::wstring>{spelling->wideFile, spelling->wideArchive}));
      EXPECT_EQ(ReadFile(folder / spelling->wideArchive), "first\r\n");
      EXPECT_EQ(ReadFile(folder / spelling->wideFile), "second\r\n");
    }

    // A name that spells no file opens none, and the outputs present before
    // are gone all the same.
    if (spelling->invalid == nullptr) continue;
    LoggerExtended logger(Verbosity::Info);
    ASSERT_TRUE(AddOutput(logger, file, output));
    try {
      (void)AddOutput(logger, root.Path().string() + "\\" + spelling->invalid, output);
      ADD_FAILURE() << "a name the code page cannot decode was taken";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::illegal_byte_sequence) << error.what();
    }
    logger.Log(Verbosity::Info, "after");
    logger.Flush();
    EXPECT_EQ(ReadFile(folder / spelling->wideFile), "");
    EXPECT_EQ(NamesIn(root.Path()), std::set<std::wstring>{spelling->wideFolder});
  }
}

}  // namespace
}  // namespace qel::Log
