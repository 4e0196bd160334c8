// On Windows no reader of MinGW's debug information (DWARF, where the
// system's own tools read PDB files) comes with the tool: frames keep their
// module and offset, which a debugger of the build maps to source lines.
#include "source_lines.h"

namespace qel::tool {

struct SourceLines::Modules {};

SourceLines::SourceLines() = default;

SourceLines::~SourceLines() = default;

std::string SourceLines::Find(const std::string& /*path*/, std::uint64_t /*offset*/) { return {}; }

const char* const SourceLines::kWhatIsRead =
    "On Windows no debug information is read: the frames keep their module and offset (a relative virtual address), "
    "and a debugger of the build finds the lines from the minidump written beside the report";

}  // namespace qel::tool
