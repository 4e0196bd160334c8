// Demangling C++ names (the Itanium C++ ABI's mangling, which GCC and Clang
// use on Linux and MinGW) into a buffer of the caller's, without
// allocating: a crash report names the crashing functions from a signal
// handler, where abi::__cxa_demangle (which allocates) must not run.
//
//   char text[1024];
//   std::size_t length = Demangle("_ZN3qel3Crt18EnableCrashReportsEv", text);
//   // std::string_view(text, length) == "qel::Crt::EnableCrashReports()"
//
// It knows the names that code is made of: nested and local names, template
// arguments, parameters and pack expansions, substitutions, operators,
// constructors and destructors, lambdas, ABI tags, cv- and
// reference-qualified members, the built-in types, pointers, references,
// function types and pointers to functions, thunks and GCC's clone
// suffixes, and writes them as the C++ ABI's own demangler does. Names of
// other forms (pointers to members, arrays, expressions in template
// arguments, references to function pointers, ...) are refused, and a
// report shows them mangled; a demangler that may allocate gives them later.
#pragma once

#include <cstddef>
#include <span>

namespace qel::detail {

/// Writes the demangled form of the symbol `mangled` ("_Z...") into `out`
/// and returns its length (the text is not NUL-terminated). Returns 0, with
/// `out` in any state, when `mangled` is no mangled name, is of a form the
/// demangler refuses, or its text does not fit.
[[nodiscard]] std::size_t Demangle(const char* mangled, std::span<char> out) noexcept;

/// The same for a mangled type, as std::type_info::name gives it
/// ("St13runtime_error" for std::runtime_error).
[[nodiscard]] std::size_t DemangleType(const char* mangled, std::span<char> out) noexcept;

}  // namespace qel::detail
