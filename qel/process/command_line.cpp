#include "qel/process/command_line.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "qel/platform/process.h"
#include "qel/process/command_line_internal.h"
#include "qel/process/library_objects_internal.h"
#include "qel/process/utf_internal.h"

namespace qel {

namespace {

struct CommandLineState {
  std::unique_ptr<ICmdLine> installed;
  std::once_flag processLineBuilt;
  WString processLine;
};

// Created before everything that asks the command line, so that it outlives
// them all, the unload marker and the feature toggle service included.
QEL_LIBRARY_OBJECT(InstalledCommandLine) CommandLineState g_commandLine;

// Appends one argument as one token. The searches know no escape for a
// double quote inside a token, so a quote would tear the argument apart (or
// end the search for every argument after it): quotes are left out, and an
// argument with a blank or a tab is enclosed in quotes. An empty argument
// adds nothing, since "" would end the search.
void AppendArgument(std::string_view utf8, WString& line) {
  WString argument = detail::Utf8ToUtf16(utf8);
  std::erase(argument, L'"');
  if (argument.empty()) return;
  const bool enclose = argument.find_first_of(L" \t") != WString::npos;
  line.reserve(line.size() + argument.size() + 3);
  line.push_back(L' ');
  if (enclose) line.push_back(L'"');
  line.append(argument);
  if (enclose) line.push_back(L'"');
}

bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// Only A to Z are folded: the names are ASCII switches, and folding more
// would make a match depend on the locale.
wchar_t FoldAsciiLetter(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? unit + (L'a' - L'A') : unit; }

bool EqualsIgnoringAsciiCase(std::wstring_view left, std::wstring_view right) {
  return std::ranges::equal(left, right, {}, FoldAsciiLetter, FoldAsciiLetter);
}

// Runs `matches` on each token of `text` (which ends at its first NUL) until
// it accepts one. An unclosed double quote or an empty token "" ends the
// search with no match.
template <class Matches>
bool FindToken(const wchar_t* text, Matches matches) {
  const wchar_t* cursor = text;
  const wchar_t* const end = text + std::char_traits<wchar_t>::length(text);
  while (cursor < end) {
    cursor = std::find_if_not(cursor, end, IsBlank);
    if (cursor == end) return false;
    std::wstring_view token;
    if (*cursor == L'"') {
      const wchar_t* closing = std::find(cursor + 1, end, L'"');
      if (closing == end) return false;
      token = {cursor + 1, closing};
      cursor = closing + 1;
    } else {
      // A tab does not end a token that started here.
      const wchar_t* stop = std::find_if(cursor + 1, end, [](wchar_t unit) { return unit == L' ' || unit == L'"'; });
      if (stop == end) {
        token = {cursor, end};
        cursor = end;
      } else if (*stop == L' ') {
        token = {cursor, stop};
        cursor = stop + 1;
      } else {
        const wchar_t* closing = std::find(stop + 1, end, L'"');
        if (closing == end) return false;
        token = {cursor, closing + 1};
        cursor = closing + 1;
      }
    }
    if (token.empty()) return false;
    if (matches(token)) return true;
  }
  return false;
}

}  // namespace

ICmdLine::~ICmdLine() = default;

ParsedCommandLine::~ParsedCommandLine() = default;

WString ParsedCommandLine::GetArgValue(const wchar_t* name) { return GetCmdLineArgValue(m_commandLine.c_str(), name); }

bool ParsedCommandLine::IsArgPresent(const wchar_t* name) { return IsCmdLineArgPresent(m_commandLine.c_str(), name); }

void ParseCmdLine(int argc, char** argv) {
  WString line;
  for (int index = 1; argv != nullptr && index < argc; ++index) {
    if (argv[index] != nullptr) AppendArgument(argv[index], line);
  }
  SetCmdLine(std::make_unique<ParsedCommandLine>(std::move(line)));
}

void SetCmdLine(std::unique_ptr<ICmdLine> cmdLine) noexcept {
  if (cmdLine != nullptr && cmdLine.get() == g_commandLine.installed.get()) {
    // Already installed and owned: deleting it here would leave the
    // installed pointer dangling.
    static_cast<void>(cmdLine.release());
    return;
  }
  // The old object goes only after the new one is in place.
  const std::unique_ptr<ICmdLine> previous = std::exchange(g_commandLine.installed, std::move(cmdLine));
}

WString GetCmdLineArgValue(const wchar_t* name) {
  if (g_commandLine.installed != nullptr) return g_commandLine.installed->GetArgValue(name);
  return GetCmdLineArgValue(detail::ProcessCommandLine().c_str(), name);
}

WString GetCmdLineArgValue(const wchar_t* commandLine, const wchar_t* name) {
  WString value;
  if (commandLine == nullptr || name == nullptr) return value;
  const std::wstring_view wanted(name);
  FindToken(commandLine, [&](std::wstring_view token) {
    if (token.size() <= wanted.size() || token[wanted.size()] != L'=') return false;
    if (!EqualsIgnoringAsciiCase(token.substr(0, wanted.size()), wanted)) return false;
    std::wstring_view rest = token.substr(wanted.size() + 1);
    if (rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') rest = rest.substr(1, rest.size() - 2);
    value.assign(rest);
    return true;
  });
  return value;
}

bool IsCmdLineArgPresent(const wchar_t* name) {
  if (g_commandLine.installed != nullptr) return g_commandLine.installed->IsArgPresent(name);
  return IsCmdLineArgPresent(detail::ProcessCommandLine().c_str(), name);
}

bool IsCmdLineArgPresent(const wchar_t* commandLine, const wchar_t* name) {
  if (commandLine == nullptr || name == nullptr) return false;
  const std::wstring_view wanted(name);
  return FindToken(commandLine, [&](std::wstring_view token) {
    const bool wholeOrWithValue =
        token.size() == wanted.size() || (token.size() > wanted.size() && token[wanted.size()] == L'=');
    return wholeOrWithValue && EqualsIgnoringAsciiCase(token.substr(0, wanted.size()), wanted);
  });
}

namespace detail {

const WString& ProcessCommandLine() {
  std::call_once(g_commandLine.processLineBuilt, [] {
    // A system that keeps the command line as one text gives it as it is.
    std::optional<WString> line = Platform::ReadProcessCommandLine();
    if (!line) {
      line.emplace();
      for (const String& argument : Platform::ReadProcessArguments()) AppendArgument(argument, *line);
    }
    g_commandLine.processLine = std::move(*line);
  });
  return g_commandLine.processLine;
}

}  // namespace detail

}  // namespace qel
