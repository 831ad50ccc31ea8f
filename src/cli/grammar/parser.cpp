// The command-line parser: long options (value as next word or after "="),
// the short forms, global options at every level, list options (repeated,
// comma-split, several words), positional lists, subcommands, the help
// subcommand, defaults and the required/requires checks.
#include "cli/grammar/parser.hpp"
#include "cli/version.hpp"

#include <algorithm>
#include <stdexcept>

namespace qx::cli {

namespace {

// Turns a word list and a tree of command specs into nested Matched values, or into a ParseExit
// holding the text to print. parse_command_line() runs one Parser: run() reads the words from left
// to right, hands options to take_option(), steps down a level on a subcommand name and calls
// finish() once the words run out. error() and help() describe the command path as it stands at
// that moment, so it must be extended before they are called. Command-line words and default texts
// both become typed values through parse_word() and parse_value().
bool looks_like_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// A word after a numeric option that starts with "-" and reads as a number
// (every piece of it, for a comma-split list) is the option's value, not an
// option: a parameter of interest may be negative. No option has a digit or
// a point as its short form, and "-inf" and "-nan" read as numbers here.
bool is_negative_number_for(const OptionSpec& o, const std::string& w) {
  // A lone "-" needs no exception here, because looks_like_option() already treats it as an
  // ordinary word.
  if (w.size() < 2 || w[0] != '-') return false;
  switch (o.kind) {
    case ValueKind::Float:
    case ValueKind::Unsigned:
    case ValueKind::U64:
    case ValueKind::U32:
      break;
    default:
      return false;
  }
  // With "," as delimiter, "-1,2.5" passes because "-1" and "2.5" both read as floats, while
  // "-1,x" fails at "x". The integer kinds use the same float test, so "-3" after an unsigned
  // option is taken as its value and judged later by parse_value().
  std::size_t start = 0;
  while (true) {
    const auto pos = o.delimiter ? w.find(o.delimiter, start) : std::string::npos;
    if (!read_float(w.substr(start, pos == std::string::npos ? std::string::npos : pos - start))) return false;
    if (pos == std::string::npos) return true;
    start = pos + 1;
  }
}

struct Failure {
  std::string message;
  std::vector<std::string> tips;
};

// Holds the state of one parse. run() adds one entry to path_.commands, levels_ and
// tokens_at_level_ for each subcommand it enters, and finish() pairs the first two by index, so
// they must stay equal in length. The first entry of levels_ points at this object's own
// root_matched_, so a copied or moved Parser would keep a pointer into the old one.
class Parser {
 public:
  Parser(const CommandSpec& root, const std::vector<std::string>& args, const std::string& bin,
         const ParseStyles& styles)
      : args_(args), styles_(styles) {
    path_.bin_name = bin;
    path_.commands.push_back(&root);
    levels_.push_back(&root_matched_);
    tokens_at_level_.push_back(0);
  }

  std::expected<Matched, ParseExit> run();

 private:
  const CommandSpec& leaf() const { return path_.leaf(); }
  bool at_root() const { return path_.commands.size() == 1; }

  ParseExit error(const std::string& message, std::vector<std::string> tips = {}) const {
    return ParseExit{2, true, format_error(path_, message, tips, styles_.err)};
  }
  ParseExit help(bool long_form) const { return ParseExit{0, false, render_help(path_, long_form, styles_.out)}; }

  const OptionSpec* find_long(std::string_view name) const;
  const OptionSpec* find_short(char c) const;
  // A global option is recorded at the root no matter at which level it was typed, so its value is
  // found in one place and its repeat count covers the whole command line.
  Matched& matched_for(const OptionSpec& o) { return o.global ? root_matched_ : *levels_.back(); }

  std::expected<void, ParseExit> take_option(const OptionSpec& o, std::optional<std::string> inline_value,
                                             std::size_t& i);
  std::expected<void, ParseExit> parse_word(const OptionSpec& o, const std::string& word, std::vector<Value>& out);
  std::expected<Value, ParseExit> parse_value(const OptionSpec& o, const std::string& text);
  std::expected<void, ParseExit> help_subcommand(std::size_t i);
  std::expected<void, ParseExit> finish();
  void apply_defaults(const CommandSpec& spec, Matched& m, bool globals_only);

  // Held by reference: the caller's vector must outlive the parser.
  const std::vector<std::string>& args_;
  ParseStyles styles_;
  CommandPath path_;
  Matched root_matched_;
  std::vector<Matched*> levels_;
  // Words read since each level was entered, including those taken as option values. finish() uses
  // the last entry to tell a bare group name from a group followed by something else.
  std::vector<std::size_t> tokens_at_level_;
};

// The current command's own options are searched first, so they win over a global option of the
// same name. Positionals have no "--" spelling and are passed over.
const OptionSpec* Parser::find_long(std::string_view name) const {
  for (const auto& o : leaf().options) {
    if (!o.positional && o.long_name == name) return &o;
  }
  for (const auto& o : path_.root().options) {
    if (o.global && o.long_name == name) return &o;
  }
  return nullptr;
}

const OptionSpec* Parser::find_short(char c) const {
  for (const auto& o : leaf().options) {
    if (!o.positional && o.short_name == c) return &o;
  }
  for (const auto& o : path_.root().options) {
    if (o.global && o.short_name == c) return &o;
  }
  return nullptr;
}

// Converts one piece of text according to the option's kind. Text that does not convert comes back
// as a complete error ending the parse; the exception at the end is reached only by a kind the
// switch does not handle.
std::expected<Value, ParseExit> Parser::parse_value(const OptionSpec& o, const std::string& text) {
  const Style& st = styles_.err;
  auto invalid = [&](const std::string& reason) {
    return std::unexpected(
        error("invalid value '" + st.invalid(utf8_lossy(text)) + "' for '" + st.literal(o.display()) + "': " + reason));
  };
  auto utf8_error = [&] { return std::unexpected(error("invalid UTF-8 was detected in one or more arguments")); };
  switch (o.kind) {
    case ValueKind::Flag:
      return Value(true);
    case ValueKind::Bool:
      if (text == "true") return Value(true);
      if (text == "false") return Value(false);
      return std::unexpected(error("invalid value '" + st.invalid(utf8_lossy(text)) + "' for '" +
                                   st.literal(o.display()) + "'\n  [possible values: " + st.valid("true") + ", " +
                                   st.valid("false") + "]"));
    case ValueKind::Path:
      // Paths are the one textual kind not checked for UTF-8, since a file name may hold other
      // bytes. An empty path counts as a missing value, so "--name=" is refused.
      if (text.empty()) {
        return std::unexpected(
            error("a value is required for '" + st.literal(o.display()) + "' but none was supplied"));
      }
      return Value(text);
    case ValueKind::Text:
      if (!is_valid_utf8(text)) return utf8_error();
      return Value(text);
    case ValueKind::Unsigned:
    case ValueKind::U64: {
      if (!is_valid_utf8(text)) return utf8_error();
      auto v = read_unsigned(text);
      if (!v) return invalid(v.error());
      return Value(*v);
    }
    case ValueKind::U32: {
      if (!is_valid_utf8(text)) return utf8_error();
      auto v = read_unsigned(text);
      if (!v) return invalid(v.error());
      // The reader returns a wider number, so the range is checked here: 4294967295 passes and
      // 4294967296 is refused.
      if (*v > UINT32_MAX) return invalid(std::string("number too large to fit in target type"));
      return Value(*v);
    }
    case ValueKind::Float: {
      if (!is_valid_utf8(text)) return utf8_error();
      auto v = read_float(text);
      if (!v) return invalid(v.error());
      return Value(*v);
    }
    case ValueKind::LogLevel: {
      if (!is_valid_utf8(text)) return utf8_error();
      auto v = read_log_level(text);
      if (!v) return invalid(v.error());
      return Value(*v);
    }
    case ValueKind::NameValue: {
      if (!is_valid_utf8(text)) return utf8_error();
      auto v = read_name_value(text);
      if (!v) return invalid(v.error());
      return Value(std::move(*v));
    }
    case ValueKind::Shard: {
      if (!is_valid_utf8(text)) return utf8_error();
      auto v = read_shard(text);
      if (!v) return invalid(v.error());
      return Value(*v);
    }
    case ValueKind::Choice:
    case ValueKind::ChoiceText: {
      const ChoiceList& list = *o.choices;
      // Bytes that are not valid UTF-8 match no choice and go straight to the error, where
      // utf8_lossy() makes them printable. A matched Choice keeps a pointer to the list and an
      // index, so the list must outlive the parsed result; ChoiceText keeps the text itself.
      if (is_valid_utf8(text)) {
        for (std::size_t k = 0; k < list.values.size(); ++k) {
          if (list.values[k].name == text) {
            if (o.kind == ValueKind::ChoiceText) return Value(text);
            return Value(ChoiceValue{&list, k});
          }
        }
      }
      const std::string shown = utf8_lossy(text);
      std::string message =
          "invalid value '" + st.invalid(shown) + "' for '" + st.literal(o.display()) + "'\n" + "  [possible values: ";
      std::string best;
      double best_score = 0.7;
      for (std::size_t k = 0; k < list.values.size(); ++k) {
        if (k) message += ", ";
        message += st.valid(list.values[k].name);
        const double s = name_similarity(list.values[k].name, shown);
        // The strict comparison needs a score above 0.7 and keeps the earlier name on a tie.
        if (s > best_score) {
          best_score = s;
          best = list.values[k].name;
        }
      }
      message += "]";
      std::vector<std::string> tips;
      if (!best.empty()) tips.push_back("a similar value exists: '" + st.valid(best) + "'");
      return std::unexpected(error(message, tips));
    }
  }
  throw std::logic_error("unknown value kind");
}

// Appends one value, or one per piece when the option has a delimiter. With ",", the word "a,,b"
// yields three pieces, the middle one empty, and parse_value() decides whether an empty piece is
// acceptable for the kind.
std::expected<void, ParseExit> Parser::parse_word(const OptionSpec& o, const std::string& word,
                                                  std::vector<Value>& out) {
  if (!o.delimiter) {
    auto v = parse_value(o, word);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
    return {};
  }
  std::size_t start = 0;
  while (true) {
    const auto pos = word.find(o.delimiter, start);
    auto v = parse_value(o, word.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return {};
}

// Reads the value words of one option. On entry i is the option's own index; on return it is the
// index of the last word consumed, so the loop in run() continues right after it.
std::expected<void, ParseExit> Parser::take_option(const OptionSpec& o, std::optional<std::string> inline_value,
                                                   std::size_t& i) {
  const Style& st = styles_.err;
  Matched& m = matched_for(o);
  int& count = m.occurrences[o.id];
  // Repetition is judged by occurrences, not by values: one use of a list option may supply many
  // values and still counts once.
  if (count > 0 && !o.repeatable) {
    return std::unexpected(error("the argument '" + st.literal(o.display()) + "' cannot be used multiple times"));
  }
  if (!o.takes_value()) {
    if (inline_value) {
      return std::unexpected(error("unexpected value '" + st.invalid(*inline_value) + "' for '" +
                                   st.literal(o.display()) + "' found; no more were expected"));
    }
    ++count;
    m.values[o.id].push_back(Value(true));
    return {};
  }
  std::vector<std::string> words;
  if (inline_value) words.push_back(*inline_value);
  // An inline value is followed by further words only up to min_values. With a minimum and maximum
  // of 2, "--x=1 2" takes both; with a minimum of 1, "--x=1" leaves the next word alone. Without
  // an inline value the option takes words up to max_values, where -1 means no limit.
  const auto wants_more = [&] {
    if (inline_value) return words.size() < static_cast<std::size_t>(o.min_values);
    return o.max_values == -1 || words.size() < static_cast<std::size_t>(o.max_values);
  };
  // The "--" marker looks like an option too, so it ends an unlimited list and lets positionals
  // follow.
  while (wants_more() && i + 1 < args_.size() &&
         (!looks_like_option(args_[i + 1]) || is_negative_number_for(o, args_[i + 1]))) {
    words.push_back(args_[++i]);
    ++tokens_at_level_.back();
  }
  // A boolean switch given alone means true.
  if (words.empty() && o.kind == ValueKind::Bool) words.push_back("true");
  // Comes after the fill-in above, so a bare boolean switch satisfies a minimum of one. Words are
  // counted before splitting: "1,2" is one word here.
  if (words.size() < static_cast<std::size_t>(o.min_values)) {
    if (words.empty()) {
      return std::unexpected(error("a value is required for '" + st.literal(o.display()) + "' but none was supplied"));
    }
    return std::unexpected(error(std::to_string(o.min_values) + " values required for '" + st.literal(o.display()) +
                                 "' but " + std::to_string(words.size()) + (words.size() == 1 ? " was" : " were") +
                                 " provided"));
  }
  ++count;
  auto& values = m.values[o.id];
  for (const auto& w : words) {
    if (auto ok = parse_word(o, w, values); !ok) return ok;
  }
  return {};
}

// Extends the path with the words after "help" and then returns long help for the command reached;
// "help m15 map" prints the help of map. It ends the parse on every route, which is why run()
// takes error() without testing the result and why levels_ need not follow path_ here.
std::expected<void, ParseExit> Parser::help_subcommand(std::size_t i) {
  for (std::size_t k = i + 1; k < args_.size(); ++k) {
    const CommandSpec* sub = leaf().find_subcommand(args_[k]);
    if (!sub) {
      std::vector<std::string> tips;
      for (const auto& s : leaf().subcommands) {
        if (name_similarity(s.name, args_[k]) > 0.7) {
          tips.push_back("a similar subcommand exists: '" + styles_.err.valid(s.name) + "'");
          break;
        }
      }
      return std::unexpected(error("unrecognized subcommand '" + styles_.err.invalid(args_[k]) + "'", tips));
    }
    path_.commands.push_back(sub);
  }
  return std::unexpected(help(true));
}

// Fills in options that were not typed, handling either the global or the non-global ones in a
// single call. An option without default text gets an empty value list, but a flag ends up with a
// value in any case, false unless its default is "true".
void Parser::apply_defaults(const CommandSpec& spec, Matched& m, bool globals_only) {
  for (const auto& o : spec.options) {
    if (globals_only != o.global) continue;
    if (m.occurrences[o.id] > 0) continue;
    auto& values = m.values[o.id];
    if (o.kind == ValueKind::Flag) {
      values.push_back(Value(o.default_text && *o.default_text == "true"));
      continue;
    }
    if (!o.default_text) continue;
    auto ok = parse_word(o, *o.default_text, values);
    // A default comes from the command table and not from the user, so a bad one is a programming
    // error and throws.
    if (!ok) throw std::logic_error("default of --" + o.long_name + " does not parse");
  }
}

// Runs the checks that need the whole command line, then the defaults. A group without its
// subcommand is reported first, then conflicts, missing options and too few positional values.
std::expected<void, ParseExit> Parser::finish() {
  const Style& st = styles_.err;
  const CommandSpec& c = leaf();
  if (c.is_group || !c.subcommands.empty()) {
    // Nothing followed the group name, so its short help is printed, on standard error with exit
    // code 2. If something did follow, such as a global option, the error below lists the
    // subcommands instead.
    if (tokens_at_level_.back() == 0) return std::unexpected(ParseExit{2, true, render_help(path_, false, st)});
    std::string list = "  [subcommands: ";
    for (const auto& s : c.subcommands) list += st.valid(s.name) + ", ";
    list += st.valid("help") + "]";
    return std::unexpected(
        error("'" + st.literal(path_.full_name()) + "' requires a subcommand but one was not provided\n" + list));
  }
  std::vector<const OptionSpec*> missing;
  const Matched& m = *levels_.back();
  // Looks for an occurrence count above zero, since operator[] elsewhere can leave zero entries in
  // the map. Defaults do not raise the count, so a default neither causes a conflict nor satisfies
  // a requirement.
  auto present = [&](const std::string& id) {
    auto it = m.occurrences.find(id);
    return it != m.occurrences.end() && it->second > 0;
  };
  for (const auto& o : c.options) {
    if (!present(o.id)) continue;
    for (const auto& other_id : o.conflicts_ids) {
      if (!present(other_id)) continue;
      for (const auto& other : c.options) {
        if (other.id != other_id) continue;
        return std::unexpected(error("the argument '" + st.literal(o.display()) + "' cannot be used with '" +
                                     st.literal(other.display()) + "'"));
      }
    }
  }
  for (const auto& o : c.options) {
    if (o.required && !present(o.id)) missing.push_back(&o);
    // The option is missing only when none of its alternatives was typed; one of them is enough to
    // excuse it.
    if (!o.required_unless_ids.empty() && !present(o.id) &&
        std::none_of(o.required_unless_ids.begin(), o.required_unless_ids.end(), present)) {
      missing.push_back(&o);
    }
  }
  // Only options that were typed pull in what they require. If A requires B and B is also
  // mandatory, the search through missing keeps B from being listed twice.
  for (const auto& o : c.options) {
    if (!present(o.id)) continue;
    for (const auto& need : o.requires_ids) {
      if (present(need)) continue;
      for (const auto& cand : c.options) {
        if (cand.id == need && std::find(missing.begin(), missing.end(), &cand) == missing.end())
          missing.push_back(&cand);
      }
    }
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());  // declaration order: options live in one vector
    std::string message = "the following required arguments were not provided:";
    for (const auto* o : missing) message += "\n  " + st.valid(o->display());
    return std::unexpected(error(message));
  }
  for (const auto& o : c.options) {
    if (!o.positional || !present(o.id)) continue;
    // Counts values after splitting, unlike the word count in take_option(). The at() cannot
    // throw, because run() creates the values entry whenever it counts a positional.
    const auto n = m.values.at(o.id).size();
    if (n < static_cast<std::size_t>(o.min_values)) {
      return std::unexpected(error(std::to_string(o.min_values) + " values required by '" + st.literal(o.display()) +
                                   "'; only " + std::to_string(n) + (n == 1 ? " was" : " were") + " provided"));
    }
  }
  // Global defaults go into the root once; the loop then gives each level on the path its own
  // non-global defaults.
  apply_defaults(path_.root(), root_matched_, true);
  for (std::size_t k = 0; k < path_.commands.size(); ++k) apply_defaults(*path_.commands[k], *levels_[k], false);
  return {};
}

// Works through the words in a fixed order of cases: the "--" marker, long options, short options,
// and last plain words. Help and version end the parse when they are met, so an error in an
// earlier word is reported before them and the final checks are never reached.
std::expected<Matched, ParseExit> Parser::run() {
  const Style& st = styles_.err;
  if (args_.empty()) return std::unexpected(ParseExit{2, true, render_help(path_, false, st)});
  bool only_positionals = false;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::string& tok = args_[i];
    // A subcommand name is counted for its parent; the level it opens starts from zero.
    ++tokens_at_level_.back();
    if (!only_positionals && tok == "--") {
      only_positionals = true;
      continue;
    }
    if (!only_positionals && tok.size() > 2 && tok.starts_with("--")) {
      // Splits at the first "=" only: "--out=a=b" has eq at 5, giving the name "out" and the value
      // "a=b". "--out=" carries an empty inline value, which is different from having none.
      const auto eq = tok.find('=');
      const std::string name = tok.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> inline_value;
      if (eq != std::string::npos) inline_value = tok.substr(eq + 1);
      if (name == "help") return std::unexpected(help(true));
      // Below the root this falls through to the lookup, so a subcommand may define its own
      // version option.
      if (name == "version" && at_root())
        return std::unexpected(ParseExit{0, false, std::string(kProgramName) + " " + kVersion + "\n"});
      const OptionSpec* o = find_long(name);
      if (!o) {
        std::vector<std::string> tips;
        std::string best;
        double best_score = 0.7;
        auto consider = [&](const std::string& cand) {
          const double s = name_similarity(cand, name);
          if (s > best_score) {
            best_score = s;
            best = cand;
          }
        };
        for (const auto& c : leaf().options)
          if (!c.positional) consider(c.long_name);
        for (const auto& c : path_.root().options)
          if (c.global) consider(c.long_name);
        consider("help");
        // Another tool's name of an option: the value given with it is shown
        // with this program's name.
        for (const auto& c : leaf().options) {
          // The suggested command line uses the inline value, else the next word, else the first
          // value name in angle brackets. Clearing best drops the similarity tip, since the exact
          // counterpart is already known.
          if (c.known_elsewhere_as.empty() || c.known_elsewhere_as != name) continue;
          std::string value = inline_value.value_or(i + 1 < args_.size() ? args_[i + 1] : "");
          if (value.empty() && !c.value_names.empty()) value = "<" + c.value_names.front() + ">";
          tips.push_back("'--" + name + "' is '" + st.valid("--" + c.long_name) + "' here: use '" +
                         st.valid("--" + c.long_name + (value.empty() ? "" : " " + value)) + "'");
          best.clear();
        }
        if (!best.empty()) tips.push_back("a similar argument exists: '" + st.valid("--" + best) + "'");
        return std::unexpected(error("unexpected argument '" + st.invalid(tok) + "' found", tips));
      }
      if (auto ok = take_option(*o, inline_value, i); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (!only_positionals && looks_like_option(tok) && tok != "--") {
      const char c = tok[1];
      std::optional<std::string> inline_value;
      // Both "-ofile" and "-o=file" give the value "file". Short forms are not combined: "-ab" is
      // option a with the inline value "b", which take_option() refuses when a is a flag.
      if (tok.size() > 2) inline_value = tok[2] == '=' ? tok.substr(3) : tok.substr(2);
      if (c == 'h' && !inline_value) return std::unexpected(help(false));
      if (c == 'V' && !inline_value && at_root())
        return std::unexpected(ParseExit{0, false, std::string(kProgramName) + " " + kVersion + "\n"});
      const OptionSpec* o = find_short(c);
      if (!o) return std::unexpected(error("unexpected argument '" + st.invalid(tok) + "' found"));
      if (auto ok = take_option(*o, inline_value, i); !ok) return std::unexpected(ok.error());
      continue;
    }
    // A plain word: a subcommand, a positional value, or an error.
    const CommandSpec& c = leaf();
    if (!c.subcommands.empty() && levels_.back()->subcommand.empty()) {
      if (tok == "help") return std::unexpected(help_subcommand(i).error());
      const CommandSpec* sub = c.find_subcommand(tok);
      if (!sub) {
        std::vector<std::string> tips;
        std::string best;
        double best_score = 0.7;
        for (const auto& s : c.subcommands) {
          const double sc = name_similarity(s.name, tok);
          if (sc > best_score) {
            best_score = sc;
            best = s.name;
          }
        }
        if (!best.empty()) tips.push_back("a similar subcommand exists: '" + st.valid(best) + "'");
        return std::unexpected(error("unrecognized subcommand '" + st.invalid(tok) + "'", tips));
      }
      // The new Matched is owned by its parent through sub, and levels_ holds only a plain pointer
      // to it. The parent must therefore keep it until the parse is over.
      Matched& parent = *levels_.back();
      parent.subcommand = sub->name;
      parent.sub = std::make_unique<Matched>();
      levels_.push_back(parent.sub.get());
      path_.commands.push_back(sub);
      tokens_at_level_.push_back(0);
      continue;
    }
    // The loop keeps the last positional declared, and every plain word of the command is appended
    // to that one option.
    const OptionSpec* positional = nullptr;
    for (const auto& o : c.options) {
      if (o.positional) positional = &o;
    }
    if (!positional) {
      // A workspace named without its option, as other tools take it: point
      // to the input option when the command has one.
      std::vector<std::string> tips;
      for (const auto& o : c.options) {
        if (o.long_name != "input") continue;
        const std::string spelled = o.short_name ? std::string("-") + o.short_name : "--input";
        tips.push_back("to read '" + st.invalid(tok) + "' as the input, use '" + st.valid(spelled + " " + tok) + "'");
      }
      return std::unexpected(error("unexpected argument '" + st.invalid(tok) + "' found", tips));
    }
    Matched& m = *levels_.back();
    // Counts once per word, without the repeat check of take_option(), so "a b c" gives three
    // occurrences.
    ++m.occurrences[positional->id];
    if (auto ok = parse_word(*positional, tok, m.values[positional->id]); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = finish(); !ok) return std::unexpected(ok.error());
  // A member is not moved implicitly on return, so the move is spelled out. levels_ must not be
  // used afterwards.
  return std::move(root_matched_);
}

}  // namespace

std::string format_error(const CommandPath& path, const std::string& message, const std::vector<std::string>& tips,
                         const Style& st) {
  std::string out = st.error("error:") + " " + message + "\n";
  for (const auto& t : tips) out += "\n  " + st.valid("tip:") + " " + t + "\n";
  out += "\n" + st.header("Usage:") + " " + usage_line(path) + "\n";
  out += "\nFor more information, try '" + st.literal("--help") + "'.\n";
  return out;
}

// Scores from 0 to 1 by comparing bytes, case included. "confg" against "config" has 5 matches in
// order: (5/5 + 5/6 + 1) / 3 is about 0.94, enough for a tip.
double name_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal bytes match only within this distance. The test before subtracting keeps an unsigned 0 -
  // 1 from wrapping for names of one byte. Three-letter names get a distance of 0, so "mpa"
  // against "map" matches only "m", scores about 0.56 and gives no tip.
  const std::size_t range = std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> am(a.size(), false), bm(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > range ? i - range : 0;
    const std::size_t hi = std::min(i + range + 1, b.size());
    for (std::size_t j = lo; j < hi; ++j) {
      if (!bm[j] && a[i] == b[j]) {
        am[i] = bm[j] = true;
        ++matches;
        break;
      }
    }
  }
  // Also protects the division by m below.
  if (matches == 0) return 0.0;
  std::size_t k = 0, transpositions = 0;
  // Walks the matched bytes of both names side by side. Both have the same number of matches, so k
  // finds a partner each time and stays in range.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!am[i]) continue;
    while (!bm[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  const double m = static_cast<double>(matches);
  // A swapped pair is counted twice above, hence the halving: "confgi" against "config" has 6
  // matches and 2 differences, so the last term is 5/6.
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

std::expected<Matched, ParseExit> parse_command_line(const CommandSpec& root, const std::vector<std::string>& args,
                                                     const std::string& bin_name, const ParseStyles& styles) {
  return Parser(root, args, bin_name, styles).run();
}

}  // namespace qx::cli
