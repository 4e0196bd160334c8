#include "help_formatter.h"

#include <CLI/App.hpp>
#include <CLI/Option.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace qel::tool {

namespace {

// Descriptions start in this column at the latest; a longer option name
// puts its description on the next line.
constexpr std::size_t kMaxDescriptionColumn = 28;

// "-c, --check" or "    --iv HEX": short names first, the value's name last.
std::string OptionLabel(const CLI::Option& option) {
  std::string label;
  for (const std::string& name : option.get_snames()) label += "-" + name + ", ";
  if (label.empty()) label = "    ";
  bool first = true;
  for (const std::string& name : option.get_lnames()) {
    if (!first) label += ", ";
    label += "--" + name;
    first = false;
  }
  if (option.get_type_size() != 0) {
    const std::string value = option.get_option_text().empty() ? option.get_type_name() : option.get_option_text();
    if (!value.empty()) label += " " + value;
  }
  return label;
}

// "FILE...", "[FILE]...", "INPUT" or "[INPUT]" as the usage line shows an operand.
std::string OperandUsage(const CLI::Option& operand) {
  std::string usage = operand.get_name(true, false);
  const bool many = operand.get_items_expected_max() > 1;
  if (!operand.get_required()) usage = "[" + usage + "]";
  if (many) usage += "...";
  return usage;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// Where the descriptions of every table of one help text start.
std::size_t DescriptionColumn(const std::vector<const Rows*>& tables) {
  std::size_t column = 0;
  for (const Rows* rows : tables)
    for (const auto& row : *rows) column = std::max(column, row.first.size() + 4);
  return std::min(column, kMaxDescriptionColumn);
}

// A heading, then two columns: labels on the left, wrapped descriptions
// from `column` on.
void AppendTable(std::string& help, std::string_view heading, const Rows& rows, std::size_t column) {
  if (rows.empty()) return;
  help += "\n";
  help += heading;
  help += ":\n";
  for (const auto& [label, description] : rows) {
    std::string line = "  " + label;
    if (line.size() + 2 > column) {
      help += line + "\n";
      line.clear();
    }
    line.resize(column, ' ');
    help += line;
    help += WrapText(description, column);
  }
}

}  // namespace

std::string WrapText(std::string_view text, std::size_t indent, std::size_t width) {
  std::string wrapped;
  std::size_t column = indent;  // where the next character lands
  bool lineEmpty = true;
  auto newLine = [&] {
    wrapped += '\n';
    wrapped.append(indent, ' ');
    column = indent;
    lineEmpty = true;
  };
  for (std::size_t position = 0; position < text.size();) {
    const char c = text[position];
    if (c == ' ') {
      ++position;
      continue;
    }
    if (c == '\n') {
      newLine();
      ++position;
      continue;
    }
    std::size_t end = text.find_first_of(" \n", position);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(position, end - position);
    if (!lineEmpty && column + 1 + word.size() > width) newLine();
    if (!lineEmpty) {
      wrapped += ' ';
      ++column;
    }
    wrapped += word;
    column += word.size();
    lineEmpty = false;
    position = end;
  }
  wrapped += '\n';
  return wrapped;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const {
  const std::vector<const CLI::Option*> operands =
      app->get_options([](const CLI::Option* option) { return option->get_positional() && !option->nonpositional(); });
  std::vector<const CLI::Option*> options = app->get_options(
      [](const CLI::Option* option) { return option->nonpositional() && !option->get_group().empty(); });
  // The command's own options first, then help and version, then the
  // options every command shares (a group of their own).
  std::stable_partition(options.begin(), options.end(), [app](const CLI::Option* option) {
    return option != app->get_help_ptr() && option != app->get_version_ptr() && option->get_group() == "Options";
  });
  std::stable_partition(options.begin(), options.end(),
                        [](const CLI::Option* option) { return option->get_group() == "Options"; });
  const std::vector<const CLI::App*> commands = app->get_subcommands({});

  std::string usage;
  if (!options.empty()) usage += " [OPTION]...";
  for (const CLI::Option* operand : operands) usage += " " + OperandUsage(*operand);
  if (!commands.empty()) usage += " COMMAND [OPTION]... [OPERAND]...";
  std::string help = "usage: " + name + " " + WrapText(usage, 8 + name.size());
  if (!app->get_description().empty()) help += "\n" + WrapText(app->get_description(), 0);

  Rows commandRows;
  for (const CLI::App* command : commands) commandRows.emplace_back(command->get_name(), command->get_description());
  std::ranges::sort(commandRows);
  Rows operandRows;
  for (const CLI::Option* operand : operands)
    if (!operand->get_description().empty())
      operandRows.emplace_back(operand->get_name(true, false), operand->get_description());
  // One table for each group of options, in the order of their first option.
  std::vector<std::pair<std::string, Rows>> groups;
  for (const CLI::Option* option : options) {
    if (groups.empty() || groups.back().first != option->get_group()) groups.emplace_back(option->get_group(), Rows{});
    groups.back().second.emplace_back(OptionLabel(*option), option->get_description());
  }
  std::vector<const Rows*> tables{&commandRows, &operandRows};
  for (const auto& group : groups) tables.push_back(&group.second);
  const std::size_t column = DescriptionColumn(tables);

  AppendTable(help, "Commands", commandRows, column);
  AppendTable(help, "Operands", operandRows, column);
  for (const auto& [group, rows] : groups) AppendTable(help, group, rows, column);
  if (!app->get_footer().empty()) help += "\n" + WrapText(app->get_footer(), 0);
  return help;
}

}  // namespace qel::tool
