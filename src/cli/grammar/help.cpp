// Help layout. Short form:
//
//   <about>
//
//   Usage: tarvelin fit [OPTIONS] --input <INPUT>
//
//   Options:
//     -i, --input <INPUT>  Input workspace ... [default: ...]
//
// Long form: the long about, and each option on a line of its own followed
// by its whole description indented by ten blanks, the default and the
// possible values after an empty line, an empty line between options.
#include "cli/grammar/help.hpp"

#include <algorithm>

namespace qx::cli {

namespace {

// Turns a chain of command specs into help text and into the usage line that error messages share.
// render_help copies each option into an Entry, adds the root's global options and the built-in
// switches, then prints usage, commands, arguments and options in that order. Each Entry holds its
// spec twice, because styling may add characters that take no column: widths are measured on the
// plain text and the styled text is printed. The short layout goes through short_line_text and
// pad, the long one through long_block.
constexpr std::string_view kIndent = "          ";

struct Entry {
  std::string spec;  // plain text, for widths
  std::string spec_styled;
  std::string short_help;
  std::string long_help;  // empty when none
  std::string default_text;
  const ChoiceList* choices = nullptr;
};

// One value with help is enough to switch the whole list from the inline form to one line per
// value. A null list counts as having none.
bool choices_have_help(const ChoiceList* list) {
  if (!list) return false;
  return std::any_of(list->values.begin(), list->values.end(), [](const PossibleValue& v) { return !v.help.empty(); });
}

std::string possible_values_inline(const ChoiceList& list) {
  std::string out = "[possible values: ";
  for (std::size_t i = 0; i < list.values.size(); ++i) {
    if (i) out += ", ";
    out += list.values[i].name;
  }
  return out + "]";
}

// Four blanks stand in for a missing "-i, " so that long names line up. In "--input <INPUT>" only
// "--input" is styled. The visible text must stay as wide as help_spec(), since padding is
// computed from that.
std::string styled_spec(const OptionSpec& o, const Style& st) {
  if (o.positional) return o.display();
  std::string out = o.short_name ? st.literal(std::string("-") + o.short_name) + ", " : std::string("    ");
  std::string d = o.display();
  // The literal part is the option name up to the first blank.
  const auto blank = d.find(' ');
  if (blank == std::string::npos) return out + st.literal(d);
  return out + st.literal(d.substr(0, blank)) + d.substr(blank);
}

Entry entry_of(const OptionSpec& o, const Style& st) {
  Entry e;
  e.spec = o.help_spec();
  e.spec_styled = styled_spec(o, st);
  e.short_help = o.help;
  e.long_help = o.long_help;
  // An empty default_text means "print no default" in both layouts, so an option that takes no
  // value shows none even when its spec has one.
  if (o.takes_value() && o.default_text) e.default_text = *o.default_text;
  if (o.kind == ValueKind::Choice || o.kind == ValueKind::ChoiceText || o.kind == ValueKind::Bool)
    e.choices = o.choices;
  return e;
}

Entry builtin(std::string spec, std::string literal_part, std::string rest, std::string help, const Style& st) {
  Entry e;
  e.spec = std::move(spec);
  e.spec_styled = st.literal(literal_part.substr(0, 2)) + ", " + st.literal(rest);
  e.short_help = std::move(help);
  return e;
}

// Pads `styled` (whose plain width is `width`) to `to` columns.
std::string pad(const std::string& styled, std::size_t width, std::size_t to) {
  // The subtraction is unsigned and would wrap if the text were wider than the column. Callers
  // pass 0 to get no padding, which avoids trailing blanks when no description follows.
  return styled + std::string(to > width ? to - width : 0, ' ');
}

// Empty lines get no indent. "a\n\nb" gives three lines, the middle one bare. Empty text would
// still add one newline, so long_block tests the body first.
void append_indented(std::string& out, std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.empty())
      out += "\n";
    else
      out += std::string(kIndent) + std::string(line) + "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// Extras are joined by single blanks, with none in front when the help is empty. Value names are
// listed here even if they have help of their own, which only the long form prints.
std::string short_line_text(const Entry& e) {
  std::string text = e.short_help;
  std::vector<std::string> extras;
  if (!e.default_text.empty()) extras.push_back("[default: " + e.default_text + "]");
  if (e.choices) extras.push_back(possible_values_inline(*e.choices));
  for (const auto& x : extras) {
    if (!text.empty()) text += ' ';
    text += x;
  }
  return text;
}

std::string long_block(const Entry& e) {
  std::string out;
  const std::string& body = e.long_help.empty() ? e.short_help : e.long_help;
  if (!body.empty()) append_indented(out, body);
  std::vector<std::string> extras;
  if (!e.default_text.empty()) extras.push_back("[default: " + e.default_text + "]");
  // Values with their own help are left out of this line because the block below lists them one by
  // one.
  if (e.choices && !choices_have_help(e.choices)) extras.push_back(possible_values_inline(*e.choices));
  if (!extras.empty()) {
    std::string line;
    for (const auto& x : extras) line += (line.empty() ? "" : " ") + x;
    if (!out.empty()) out += "\n";
    append_indented(out, line);
  }
  if (e.choices && choices_have_help(e.choices)) {
    if (!out.empty()) out += "\n";
    out += std::string(kIndent) + "Possible values:\n";
    for (const auto& v : e.choices->values) {
      out += std::string(kIndent) + "- " + std::string(v.name);
      if (!v.help.empty()) out += ": " + std::string(v.help);
      out += "\n";
    }
  }
  return out;
}

}  // namespace

// Starts at 1 because bin_name replaces the root's name.
std::string CommandPath::full_name() const {
  std::string out = bin_name;
  for (std::size_t i = 1; i < commands.size(); ++i) out += " " + commands[i]->name;
  return out;
}

std::string usage_line(const CommandPath& path) {
  const CommandSpec& c = path.leaf();
  std::string out = path.full_name() + " [OPTIONS]";
  // Ids already printed inside a group. When xml and dir name each other, visiting xml records
  // both, so dir does not open a second group.
  std::vector<std::string> shown_in_group;
  for (const auto& o : c.options) {
    if (o.required && !o.positional) out += " " + o.display();
    // Options required unless another is given stand together as one
    // choice: "<--xml <XML>|--dir <DIR>>".
    if (o.required_unless_ids.empty() ||
        std::find(shown_in_group.begin(), shown_in_group.end(), o.id) != shown_in_group.end()) {
      continue;
    }
    std::string choice = "<" + o.display();
    shown_in_group.push_back(o.id);
    // Walking the command's options rather than the id list keeps declaration order and drops ids
    // this command does not have.
    for (const auto& other : c.options) {
      if (std::find(o.required_unless_ids.begin(), o.required_unless_ids.end(), other.id) ==
          o.required_unless_ids.end()) {
        continue;
      }
      choice += "|" + other.display();
      shown_in_group.push_back(other.id);
    }
    out += " " + choice + ">";
  }
  // A second pass puts positionals after all options, wherever they were declared.
  for (const auto& o : c.options) {
    if (o.positional) out += " " + o.display();
  }
  if (c.is_group) out += " <COMMAND>";
  return out;
}

// The path must hold at least one command, since leaf() and root() dereference its ends. When the
// path is the root alone, its globals are already among its own options and are not added again.
std::string render_help(const CommandPath& path, bool long_form, const Style& st) {
  const CommandSpec& c = path.leaf();
  const bool is_root = path.commands.size() == 1;

  std::vector<Entry> args, opts;
  for (const auto& o : c.options) (o.positional ? args : opts).push_back(entry_of(o, st));
  if (!is_root) {
    for (const auto& o : path.root().options) {
      if (o.global) opts.push_back(entry_of(o, st));
    }
  }
  // Decided before the built-in entries are added, and alike for both forms: -h points to --help
  // only if some text here differs in the long form.
  bool has_long = !c.long_about.empty();
  for (const auto* list : {&args, &opts}) {
    for (const auto& e : *list) has_long = has_long || !e.long_help.empty() || choices_have_help(e.choices);
  }
  std::string help_text = "Print help";
  if (has_long) help_text += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
  opts.push_back(builtin("-h, --help", "-h", "--help", help_text, st));
  if (is_root) opts.push_back(builtin("-V, --version", "-V", "--version", "Print version", st));

  std::string out;
  const std::string& about = long_form && !c.long_about.empty() ? c.long_about : c.about;
  if (!about.empty()) out += about + "\n\n";
  out += st.header("Usage:") + " " + usage_line(path) + "\n";

  if (!c.subcommands.empty()) {
    out += "\n" + st.header("Commands:") + "\n";
    std::size_t width = 4;  // "help"
    for (const auto& s : c.subcommands) width = std::max(width, s.name.size());
    auto line = [&](const std::string& name, const std::string& text) {
      std::string l = "  " + pad(st.literal(name), name.size(), text.empty() ? 0 : width);
      if (!text.empty()) l += "  " + text;
      out += l + "\n";
    };
    for (const auto& s : c.subcommands) line(s.name, s.resolved().about);
    line("help", "Print this message or the help of the given subcommand(s)");
  }

  auto section = [&](const char* title, const std::vector<Entry>& entries) {
    if (entries.empty()) return;
    out += "\n" + st.header(title) + "\n";
    if (long_form) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += "\n";
        out += "  " + entries[i].spec_styled + "\n";
        out += long_block(entries[i]);
      }
      return;
    }
    // Width is taken per section. With specs of 10 and 20 characters, the first gets 10 blanks of
    // padding before the two-blank gap.
    std::size_t width = 0;
    for (const auto& e : entries) width = std::max(width, e.spec.size());
    for (const auto& e : entries) {
      const std::string text = short_line_text(e);
      std::string l = "  " + pad(e.spec_styled, e.spec.size(), text.empty() ? 0 : width);
      if (!text.empty()) l += "  " + text;
      out += l + "\n";
    }
  };
  section("Arguments:", args);
  section("Options:", opts);
  return out;
}

}  // namespace qx::cli
