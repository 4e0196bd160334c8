// On Windows no reader of MinGW's debug information (DWARF, where the
// system's own tools read PDB files) comes with the tool: frames keep their
// module and offset, which a debugger of the build maps to source lines.
#include "source_lines.h"

namespace qel::tool {

struct SourceLines::Modules {};

SourceLines::SourceLines() = default;

SourceLines::~SourceLines() = default;

std::string SourceLines::Find(const std::string& /*path*/, std::uint64_t /*offset*/) { return {}; }

}  // namespace qel::tool
