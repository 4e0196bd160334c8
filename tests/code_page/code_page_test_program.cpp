// The program the code-page tests start (Windows): it reports, a line for
// each request, what the text conversions make of texts in the ANSI code
// page it runs under. Bytes and UTF-16 units go in and come out as
// hexadecimal, separated by blanks ("63 61 66"), as the process test
// program writes them.
//
//   code_page_test_program REQUEST...
//     code-page         the process's ANSI code page (GetACP)
//     locale=NAME       switches the C runtime's locale (setlocale, LC_ALL;
//                       "locale=" the user's): its code page, or "refused"
//     decode=BYTES      AnsiOrUtf8ToWideString: units, or "range_error WHAT"
//     encode=UNITS      WideToAnsiOrUtf8String: bytes, or "range_error WHAT"
//     path=BYTES        ToFsPath: units and whether the path names the file
//                       CreateFileA makes of the bytes ("same file"), or
//                       "filesystem_error"
//     thread-name=BYTES SetCurrentThreadName, then GetCurrentThreadName (bytes)
//                       and the system's description (GetThreadDescription, units)
#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qel/io/text/encoding.h"
#include "qel/io/text/path_conversion.h"
#include "qel/multithread/thread_name.h"
#include "qel/process/process_test_support.h"

extern "C" __declspec(dllimport) unsigned int __cdecl ___lc_codepage_func(void);
// Kernel32 exports it from Windows 10 1607 on; MinGW-w64's headers do not
// declare it.
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);

namespace {

// Bytes travel as the units of their values.
std::string Bytes(std::string_view hex) {
  const qel::WString units = qel::testing::ParseUnits(hex);
  return std::string(units.begin(), units.end());
}

std::string Format(std::string_view bytes) {
  std::wstring units;
  for (const char byte : bytes) units.push_back(static_cast<unsigned char>(byte));
  return qel::testing::FormatUnits(units);
}

std::string Format(std::wstring_view units) { return qel::testing::FormatUnits(units); }

std::wstring SystemThreadDescription() {
  PWSTR description = nullptr;
  if (FAILED(GetThreadDescription(GetCurrentThread(), &description))) return L"(unreadable)";
  std::wstring text(description);
  LocalFree(description);
  return text;
}

std::string Answer(std::string_view request) {
  const std::size_t equals = request.find('=');
  const std::string_view name = request.substr(0, equals);
  const std::string_view argument = equals == std::string_view::npos ? "" : request.substr(equals + 1);
  try {
    if (name == "code-page") return std::to_string(GetACP());
    if (name == "locale") {
      const std::string locale(argument);
      return std::setlocale(LC_ALL, locale.c_str()) != nullptr ? std::to_string(___lc_codepage_func()) : "refused";
    }
    if (name == "decode") return Format(qel::IO::AnsiOrUtf8ToWideString(Bytes(argument).c_str()));
    if (name == "encode") return Format(qel::IO::WideToAnsiOrUtf8String(qel::testing::ParseUnits(argument).c_str()));
    if (name == "path") {
      const std::string bytes = Bytes(argument);
      const std::filesystem::path path = qel::IO::ToFsPath(qel::String(bytes.c_str()));
      const HANDLE file = CreateFileA(bytes.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) return Format(path.native()) + ", CreateFileA failed";
      CloseHandle(file);
      std::error_code error;
      const bool same = std::filesystem::exists(path, error);
      DeleteFileA(bytes.c_str());
      return Format(path.native()) + (same ? ", same file" : ", another file");
    }
    if (name == "thread-name") {
      qel::Multithread::SetCurrentThreadName(Bytes(argument).c_str());
      return Format(qel::Multithread::GetCurrentThreadName()) + ", " + Format(SystemThreadDescription());
    }
  } catch (const std::filesystem::filesystem_error&) {
    return "filesystem_error";
  } catch (const std::range_error& error) {
    return std::string("range_error ") + error.what();
  }
  return "unknown request";
}

}  // namespace

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) std::printf("%s\n", Answer(argv[index]).c_str());
  return 0;
}
