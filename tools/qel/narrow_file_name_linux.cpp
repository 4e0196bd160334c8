/*
 * Returns the path's stored bytes unconverted; even an empty path yields a value.
 */
#include "narrow_file_name.h"

namespace qel::tool {

std::optional<std::string> NarrowFileName(const std::filesystem::path& path) { return path.native(); }

}  // namespace qel::tool
