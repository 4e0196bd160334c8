#include "tests/support/tool_runner.h"

namespace qel::testing {

std::filesystem::path ToolPath() { return QEL_TOOL_PATH; }

ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& input,
                   const std::vector<std::string>& environment, const std::filesystem::path& workingDirectory) {
  return RunToolAt(ToolPath(), arguments, input, environment, workingDirectory);
}

ToolResult RunToolAt(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                     const std::string& input, const std::vector<std::string>& environment,
                     const std::filesystem::path& workingDirectory) {
  return RunChild(tool, arguments, {.input = input, .environment = environment, .workingDirectory = workingDirectory});
}

}  // namespace qel::testing
