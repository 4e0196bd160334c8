// Runs the qel tool as a child process and collects what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qel::testing {

struct ToolResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

/// Runs the qel tool with `arguments`, feeding `input` on its standard
/// input, with `environment` entries (NAME=VALUE) added to the test's own,
/// in `workingDirectory` (empty: the test's own).
ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& input = {},
                   const std::vector<std::string>& environment = {},
                   const std::filesystem::path& workingDirectory = {});

/// The built tool's path.
[[nodiscard]] std::filesystem::path ToolPath();

/// Runs the executable `tool` (a copy of the qel tool) as RunTool runs the
/// tool.
ToolResult RunToolAt(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                     const std::string& input = {}, const std::vector<std::string>& environment = {},
                     const std::filesystem::path& workingDirectory = {});

}  // namespace qel::testing
