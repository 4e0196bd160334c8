/*
 * Checks the demangler against three kinds of evidence: fixed pairs of mangled and readable names,
 * inputs it must refuse, and the symbol tables of two real modules. The last test lists symbols
 * with nm, demangles each C++ name with both this demangler and the C++ ABI's, and compares the
 * texts. A refusal there is no mismatch but lowers the share of names taken, which has its own
 * minimum.
 */
#include "qel/process/demangler_internal.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qel::detail::Demangle;
using qel::detail::DemangleType;

// Turns the length 0 of a refusal into a text no expected name equals, so a failed comparison
// shows the refusal plainly.
std::string Demangled(const char* mangled) {
  std::array<char, 4096> text{};
  const std::size_t length = Demangle(mangled, text);
  return length == 0 ? "(refused)" : std::string(text.data(), length);
}

// One of each form a stack holds, as the C++ ABI's demangler writes them.
TEST(Demangler, KnownAnswers) {
  struct Case {
    const char* mangled;
    const char* demangled;
  };
  // Reference collapsing is covered by f<int&>: T_ is int&, so the parameter OT_ (T&&) must come
  // out as int&, not int&&&.
  const std::array kCases{
      Case{"_ZN3qel3Crt18EnableCrashReportsEv", "qel::Crt::EnableCrashReports()"},
      Case{"_Z12CallFromMainPFvvE.constprop.0.isra.0", "CallFromMain(void (*)()) [clone .constprop.0] [clone .isra.0]"},
      Case{"_ZN12_GLOBAL__N_120CrashInsideTheModuleEv", "(anonymous namespace)::CrashInsideTheModule()"},
      Case{"_ZZ4mainENKUlvE_clEv", "main::{lambda()#1}::operator()() const"},
      Case{"_ZN7testing7MessagelsIPKcEERS0_RKT_", "testing::Message& testing::Message::operator<< <char const*>(char const* const&)"},
      Case{"_ZNSt6vectorIiSaIiEED2Ev", "std::vector<int, std::allocator<int> >::~vector()"},
      Case{"_ZNSdC1Ev", "std::basic_iostream<char, std::char_traits<char> >::basic_iostream()"},
      Case{"_ZNSt8functionIFviEEC1ERKS1_", "std::function<void (int)>::function(std::function<void (int)> const&)"},
      Case{"_Z3sumIJidEEvDpOT_", "void sum<int, double>(int&&, double&&)"},
      Case{"_ZN1AIiE1fIRiEEvOT_", "void A<int>::f<int&>(int&)"},
      Case{"_ZN3qel9Exception14E_SEHExceptionC2Ej", "qel::Exception::E_SEHException::E_SEHException(unsigned int)"},
      Case{"_ZThn8_N3qel2IO9PluginMgrD1Ev", "non-virtual thunk to qel::IO::PluginMgr::~PluginMgr()"},
      Case{"_ZTVN3qel9Exception14E_SEHExceptionE", "vtable for qel::Exception::E_SEHException"},
      Case{"_Z1fILb1ELi5ELj7ELc65EEvv", "void f<true, 5, 7u, (char)65>()"},
  };
  for (const Case& known : kCases) EXPECT_EQ(Demangled(known.mangled), known.demangled) << known.mangled;
}

TEST(Demangler, TypesAsTypeInfoNamesThem) {
  std::array<char, 256> text{};
  const auto demangled = [&](const char* name) {
    // A refusal gives length 0 and so an empty string, which fails the comparison.
    return std::string(text.data(), DemangleType(name, text));
  };
  EXPECT_EQ(demangled(typeid(std::runtime_error).name()), "std::runtime_error");
  EXPECT_EQ(demangled(typeid(std::vector<std::string>).name()),
            "std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, "
            "std::allocator<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > > >");
  EXPECT_EQ(demangled(typeid(const char*).name()), "char const*");
}

TEST(Demangler, RefusesWhatItCannotWriteWhole) {
  std::array<char, 16> small{};
  // The full text takes 30 characters, the buffer holds 16.
  EXPECT_EQ(Demangle("_ZN3qel3Crt18EnableCrashReportsEv", small), 0u) << "too long for the buffer";
  std::array<char, 256> text{};
  for (const char* refused : {"main", "_Z", "_ZN3qel", "_Z1fPA10_i", "_Z1fM1AFvvE", "_Z1fIT0_Ev", "_Z2aaS9_"})
    EXPECT_EQ(Demangle(refused, text), 0u) << refused;
  // Hostile nesting ends in a refusal, not in the end of the stack.
  const std::string deep = "_Z1f" + std::string(100000, 'P') + "i";
  // The written type would overflow the 256 characters anyway; what matters is that the call
  // returns.
  EXPECT_EQ(Demangle(deep.c_str(), text), 0u);
}

// The names of real modules: the demangler agrees with the C++ ABI's own
// demangler on every name it takes, and takes nearly all of them.
TEST(Demangler, AgreesWithTheAbiDemanglerOnRealModules) {
  Dl_info standardLibrary{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::terminate), &standardLibrary), 0);
  for (const std::string& module : {std::string(QEL_LIBRARY_FILE), std::string(standardLibrary.dli_fname)}) {
    SCOPED_TRACE(module);
    // The second listing needs the full symbol table, which a stripped library lacks; nm's
    // complaint about that is dropped. A name in both tables is counted twice.
    const std::string command = "nm --defined-only --dynamic '" + module + "'; nm --defined-only '" + module + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> listing(popen(command.c_str(), "r"), &pclose);
    ASSERT_NE(listing, nullptr);
    long known = 0;
    long taken = 0;
    std::array<char, 8192> line{};
    while (std::fgets(line.data(), line.size(), listing.get()) != nullptr) {
      std::string_view text(line.data());
      // The name is the last column. Without a space, rfind gives npos, and npos + 1 wraps to 0,
      // which keeps the whole line.
      text = text.substr(text.rfind(' ') + 1);
      // Cuts the newline and a symbol version: "_ZFoo@@V1" becomes "_ZFoo".
      text = text.substr(0, text.find_first_of("@\n"));
      const std::string symbol(text);
      int status = 0;
      std::unique_ptr<char, void (*)(void*)> reference(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
      // The prefix check matters because the ABI's demangler also accepts bare types: a C symbol
      // named "i" would read as "int".
      if (!symbol.starts_with("_Z") || reference == nullptr) continue;
      ++known;
      const std::string ours = Demangled(symbol.c_str());
      if (ours == "(refused)") continue;
      ++taken;
      EXPECT_EQ(ours, reference.get()) << symbol;
    }
    // Catches an empty listing, as when nm cannot run: popen still succeeds then, and the loop
    // would compare nothing.
    EXPECT_GT(known, 500);
    // At least 95 percent, without division: of 1000 known names, 950 taken pass (95000 >= 95000),
    // 949 do not.
    EXPECT_GE(taken * 100, known * 95) << taken << " of " << known;
  }
}

}  // namespace
