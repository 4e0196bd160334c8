// The readable name of a type, as the toolchain's run-time type information
// spells it once demangled (qel::Exception::NullptrException).
#pragma once

#include <typeinfo>

namespace qel::detail {

/// The demangled, fully qualified name of `type`, or its raw name when it
/// cannot be demangled. The text lives as long as the process.
[[nodiscard]] const char* ReadableTypeName(const std::type_info& type) noexcept;

}  // namespace qel::detail
