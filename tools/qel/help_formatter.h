// The help text of the qel tool and its subcommands, in the layout of the
// usual command-line tools and within 80 columns:
//
//   usage: qel md5 [OPTION]... [FILE]...
//
//   print or check MD5 digests
//
//   Options:
//     -c, --check          read MD5 digests from the FILEs and check them
//     -h, --help           print this help and exit
//
//   Further details, wrapped at 80 columns.
//
// Install it on the tool's CLI::App before adding subcommands, which take
// it over: app.formatter(std::make_shared<qel::tool::HelpFormatter>()).
#pragma once

// CLI11's formatter header uses std::function without including it.
#include <functional>

#include <CLI/FormatterFwd.hpp>

#include <string>
#include <string_view>

namespace qel::tool {

inline constexpr std::size_t kHelpWidth = 80;

/// Breaks `text` at blanks into lines of at most `width` columns, the
/// first taken to start at column `indent` (after what the caller wrote
/// before it), the others indented by `indent` blanks; each '\n' of `text`
/// starts a new line too. The result ends with '\n'. A word longer than a
/// line stands alone on its line.
[[nodiscard]] std::string WrapText(std::string_view text, std::size_t indent, std::size_t width = kHelpWidth);

class HelpFormatter final : public CLI::Formatter {
 public:
  /// The help of `app`: its usage line with `name` (the words that call it,
  /// "qel md5"), its description, its operands, its options, its
  /// subcommands under "Commands:" and its footer.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

}  // namespace qel::tool
