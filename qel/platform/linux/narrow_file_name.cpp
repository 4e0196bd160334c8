#include "qel/platform/narrow_file_name.h"

namespace qel::Platform {

// Linux paths are bytes: the name is the path, whatever its encoding.
std::filesystem::path PathOfNarrowFileName(const char* name) { return std::filesystem::path(name); }

}  // namespace qel::Platform
