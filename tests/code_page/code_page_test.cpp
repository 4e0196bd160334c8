// The text conversions under each kind of ANSI code page (Windows): UTF-8
// (65001), a single-byte one (1252) and a double-byte one (936). The code
// page is the process's from its start, so a program is started under each
// and reports what the library makes of its texts: the UTF-8 code page
// through the program's manifest (activeCodePage), the others, under Wine,
// through Wine's loader with the locale of the code page. On Windows itself
// these two run only where the system's code page is theirs.
#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/process/process_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace {

using qel::testing::ChildRun;

std::string Hex(std::wstring_view units) { return qel::testing::FormatUnits(units); }

std::string Hex(std::string_view bytes) {
  std::wstring units;
  for (const char byte : bytes) units.push_back(static_cast<unsigned char>(byte));
  return Hex(units);
}

struct Request {
  std::string request;
  std::string answer;
};

Request Decode(std::string_view bytes, std::string answer) { return {"decode=" + Hex(bytes), std::move(answer)}; }
Request Encode(std::wstring_view units, std::string answer) { return {"encode=" + Hex(units), std::move(answer)}; }
Request Path(std::string_view bytes, std::string answer) { return {"path=" + Hex(bytes), std::move(answer)}; }
Request Locale(std::string_view name, std::string answer) { return {"locale=" + std::string(name), std::move(answer)}; }
Request ThreadName(std::string_view bytes, std::wstring_view description) {
  return {"thread-name=" + Hex(bytes), Hex(bytes) + ", " + Hex(description)};
}

// The answer of a request that holds a character no conversion may give.
constexpr const char* kBadConversion = "range_error bad conversion";

// Starts the test program under `codePage` in a folder of its own and
// checks each answer. Returns false when the system cannot start a program
// under that code page.
bool ExpectAnswersUnder(unsigned codePage, const std::vector<Request>& requests) {
  std::vector<std::string> arguments{"code-page"};
  for (const Request& request : requests) arguments.push_back(request.request);
  const qel::testing::TemporaryDirectory folder;
  const qel::testing::ChildOptions options{.workingDirectory = folder.Path()};
  std::optional<ChildRun> run;
  if (codePage == CP_UTF8) {
    run = qel::testing::RunChild(QEL_TEST_UTF8_CODE_PAGE_PROGRAM, arguments, options);
  } else {
    // The locales whose default ANSI code pages these are.
    qel::testing::ChildOptions underLocale = options;
    underLocale.environment.push_back(codePage == 936 ? "LC_ALL=zh_CN.GB18030" : "LC_ALL=en_US.UTF-8");
    run = qel::testing::RunThroughWineLoader(QEL_TEST_CODE_PAGE_PROGRAM, arguments, underLocale);
    if (!run && GetACP() == codePage) run = qel::testing::RunChild(QEL_TEST_CODE_PAGE_PROGRAM, arguments, options);
  }
  if (!run) return false;
  const qel::testing::ProgramRun answers = qel::testing::AsProgramRun(*run);
  EXPECT_EQ(answers.exitCode, 0) << run->err;
  EXPECT_EQ(answers.lines.size(), requests.size() + 1) << run->err;
  if (answers.lines.size() != requests.size() + 1) return true;
  EXPECT_EQ(answers.lines[0], std::to_string(codePage)) << "the program runs under another code page";
  for (std::size_t index = 0; index < requests.size(); ++index)
    EXPECT_EQ(answers.lines[index + 1], requests[index].answer) << requests[index].request;
  return true;
}

// Under the UTF-8 code page the choosing pair is UTF-8's, whatever the C
// runtime's locale, and a narrow path is UTF-8 too; a thread name keeps its
// every character for the system.
TEST(CodePageTest, Utf8CodePageChoosesUtf8WhateverTheRuntimesLocale) {
  const std::vector<Request> requests = {
      Decode("caf\xC3\xA9", Hex(L"caf\u00E9")),
      Decode("a\xFF", kBadConversion),
      Encode(L"\u20AC", Hex("\xE2\x82\xAC")),
      Encode(L"\xD800", kBadConversion),
      Path("caf\xC3\xA9.txt", Hex(L"caf\u00E9.txt") + ", same file"),
      Path("a\xFF", "filesystem_error"),
      ThreadName("Punktwolke \xC3\xBC" "ber Stra\xC3\x9F" "e und \xE9\x9B\xB2 \xF0\x9F\x98\x80",
                 L"Punktwolke \u00FCber Stra\u00DFe und \u96F2 \U0001F600"),
      // The C runtime has no UTF-8 locale of its own (msvcrt), and its
      // double-byte one changes nothing here.
      Locale(".936", "936"),
      Decode("\xE2\x82\xAC", Hex(L"\u20AC")),
      Decode("\xB0\xA1", kBadConversion),
      Path("\xE2\x82\xAC.txt", Hex(L"\u20AC.txt") + ", same file"),
  };
  ASSERT_TRUE(ExpectAnswersUnder(CP_UTF8, requests));
}

// Under any other code page the choosing pair is the C runtime's locale,
// which starts as "C" (each byte the unit of its value) until the program
// takes the user's; a narrow path is read in the ANSI code page from the
// start, as the narrow file functions read it.
TEST(CodePageTest, SingleByteCodePageLeavesTheChoiceToTheRuntimesLocale) {
  const std::vector<Request> requests = {
      Decode("caf\xC3\xA9", Hex(L"caf\u00C3\u00A9")),
      Decode("\x80", Hex(L"\u0080")),
      Path("caf\xE9 \x80.txt", Hex(L"caf\u00E9 \u20AC.txt") + ", same file"),
      Locale("", "1252"),
      Decode("\x80", Hex(L"\u20AC")),
      Encode(L"caf\u00E9 \u20AC", Hex("caf\xE9 \x80")),
      Encode(L"\u554A", "3f"),
      ThreadName("Punktwolke \xFC" "ber Stra\xDF" "e \x80", L"Punktwolke \u00FCber Stra\u00DFe \u20AC"),
  };
  if (!ExpectAnswersUnder(1252, requests)) GTEST_SKIP() << "no program can be started under code page 1252 here";
}

TEST(CodePageTest, DoubleByteCodePageDecodesWholeCharactersInTheUsersLocale) {
  const std::vector<Request> requests = {
      Decode("\xB0\xA1", Hex(L"\u00B0\u00A1")),
      Path("\xB0\xA1.txt", Hex(L"\u554A.txt") + ", same file"),
      Path("a\xB0", "filesystem_error"),
      Locale("", "936"),
      Decode("\xB0\xA1 \x80", Hex(L"\u554A \u20AC")),
      Decode("a\xB0", ""),
      Encode(L"\u554A \u20AC", Hex("\xB0\xA1 \x80")),
      Encode(L"\u554A\U0001F600", "3f 3f 3f"),
      ThreadName("\xB5\xE3\xD4\xC6 octree builder for the whole cloud", L"\u70B9\u4E91 octree builder for the whole cloud"),
  };
  if (!ExpectAnswersUnder(936, requests)) GTEST_SKIP() << "no program can be started under code page 936 here";
}

}  // namespace
