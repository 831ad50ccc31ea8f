// Cross-check of the grammar table against the grammar reference tables
// (Markdown option tables kept beside the repository): for every command,
// the options in order with their short forms, value names, defaults,
// required marks and help texts. Skipped when the tables are not present.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parse_helpers.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

struct Row {
  std::string option, value, def, required, help;
};

struct TableCommand {
  std::string name;
  std::vector<Row> rows;
};

std::vector<std::string> split_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string body = line.substr(2, line.size() - 4);  // drop "| " and " |"
  std::size_t start = 0;
  while (true) {
    auto pos = body.find(" | ", start);
    cells.push_back(body.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 3;
  }
  return cells;
}

// Appends the command tables of one Markdown file: a line "Command `name` ..."
// followed by a five-column option table.
void read_tables(const std::filesystem::path& file, std::vector<TableCommand>& out) {
  std::ifstream in(file);
  std::string line;
  const std::size_t first = out.size();
  while (std::getline(in, line)) {
    if (line.starts_with("Command `")) {
      const auto end = line.find('`', 9);
      out.push_back({line.substr(9, end - 9), {}});
      continue;
    }
    if (line.starts_with("| Option |") || line.starts_with("|---") || !line.starts_with("| ") || out.size() == first)
      continue;
    auto cells = split_cells(line);
    if (cells.size() != 5) continue;
    out.back().rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
  }
}

// The tables live in the Markdown documents of the shared folder beside the
// repository (../shared), which a clone of its own does not have.
std::vector<TableCommand> find_tables() {
  std::vector<TableCommand> out;
  const auto root = std::filesystem::path(TARVELIN_SOURCE_DIR) / ".." / "shared";
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return out;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".md") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) read_tables(f, out);
  return out;
}

std::vector<std::string> backticked(const std::string& s) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while ((p = s.find('`', p)) != std::string::npos) {
    const auto e = s.find('`', p + 1);
    if (e == std::string::npos) break;
    out.push_back(s.substr(p + 1, e - p - 1));
    p = e + 1;
  }
  return out;
}

const CommandSpec* find_command(const std::string& name) {
  const CommandSpec* c = &testing::test_root();
  std::istringstream words(name);
  std::string w;
  while (words >> w) {
    c = c->find_subcommand(w);
    if (!c) return nullptr;
  }
  return c;
}

// Help texts that depart from the tables on purpose, by (command, option):
// toy i of a toy study no longer draws from seed + i, which made the toys of
// nearby seeds coincide, but from a stream hashed from the seed and i; the
// limits of `mass-scan` are solved as `upper-limit` solves them, from a
// first bracket, not read off a grid; a Python interpreter is never taken
// from the working folder (a planted `.venv` would run unnamed), only as
// named or from PATH.
struct ChangedHelp {
  const char* command;
  const char* option;
  const char* table_text;
  const char* help;
};
constexpr ChangedHelp kChangedHelp[] = {
    {"unbinned-fit-toys", "--seed", "RNG seed (toy i uses seed + i)",
     "RNG seed (toy i draws from a stream hashed from seed and i)"},
    {"mass-scan", "--scan-start", "CLs scan start (mu)", "Lower end of the first bracket of each limit search (mu)"},
    {"mass-scan", "--scan-stop", "CLs scan stop (mu)", "Upper end of the first bracket of each limit search (mu)"},
    {"mass-scan", "--scan-points", "CLs scan points (per mass point)",
     "Without effect: kept for older scripts (limits are solved to --rtol, not read off a grid)"},
    {"report", "--python", "Python executable used for rendering (defaults to `.venv/bin/python` if it exists, else `python3`)",
     "Python executable used for rendering (defaults to `$TARVELIN_PYTHON` if set, else `python3` on PATH)"},
    {"validation-report", "--python",
     "Python executable used for rendering (defaults to `.venv/bin/python` if it exists, else `python3`)",
     "Python executable used for rendering (defaults to `$TARVELIN_PYTHON` if set, else `python3` on PATH)"},
    {"trex import-config", "--python", "Python executable to use (default: `.venv/bin/python` if present, else `python3`)",
     "Python executable to use (default: `$TARVELIN_PYTHON` if set, else `python3` on PATH)"},
};

// Defaults that depart from the tables on purpose: the report's pages state
// no energy that no input gave; `mass-scan --scan-points` sets nothing.
struct ChangedDefault {
  const char* command;
  const char* option;
  const char* table_default;
  const char* default_text;  // "" for none
};
constexpr ChangedDefault kChangedDefaults[] = {
    {"report", "--sqrt-s-tev", "13.0", ""},
    {"mass-scan", "--scan-points", "41", ""},
};

// Options beyond a table, after its rows: the report takes the plot
// configuration of `viz render --config` for its pages, and `--basedir` as
// `import histfactory` takes it (for the paths of its HistFactory XML); the
// limit searches of `mass-scan` take the tolerance and the step cap of
// `upper-limit`.
struct AddedOption {
  const char* command;
  const char* option;
};
constexpr AddedOption kAddedOptions[] = {
    {"report", "--config"},
    {"report", "--basedir"},
    {"mass-scan", "--rtol"},
    {"mass-scan", "--max-iter"},
};

TEST(GrammarReferenceTables, OptionsMatchTheTable) {
  const auto tables = find_tables();
  if (tables.empty()) GTEST_SKIP() << "grammar reference tables not present in " << TARVELIN_SOURCE_DIR << "/../shared";
  ASSERT_GE(tables.size(), 49u);
  for (const auto& t : tables) {
    const CommandSpec* c = find_command(t.name);
    ASSERT_NE(c, nullptr) << t.name;
    std::vector<std::string> added;
    for (const AddedOption& a : kAddedOptions) {
      if (t.name == a.command) added.push_back(a.option);
    }
    ASSERT_EQ(c->options.size(), t.rows.size() + added.size()) << t.name;
    for (std::size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ("--" + c->options[t.rows.size() + i].long_name, added[i]) << t.name;
    }
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const Row& row = t.rows[i];
      const OptionSpec& o = c->options[i];
      const std::string where = t.name + " row " + std::to_string(i + 1);
      if (row.option.starts_with("positional ")) {
        EXPECT_TRUE(o.positional) << where;
        EXPECT_EQ(o.value_names.front(), row.option.substr(11)) << where;
      } else {
        std::string long_name, short_name;
        for (const auto& n : backticked(row.option)) (n.starts_with("--") ? long_name : short_name) = n;
        EXPECT_EQ("--" + o.long_name, long_name) << where;
        EXPECT_EQ(o.short_name ? std::string("-") + o.short_name : std::string(), short_name) << where;
      }
      if (row.value == "flag") {
        EXPECT_EQ(o.kind, ValueKind::Flag) << where;
      } else {
        // The value names stand in backticks before the parenthesis.
        auto names = backticked(row.value.substr(0, row.value.find('(')));
        EXPECT_EQ(o.value_names, names) << where;
      }
      std::string def = row.def == "none" ? "" : row.def.substr(1, row.def.size() - 2);
      for (const ChangedDefault& d : kChangedDefaults) {
        if (t.name == d.command && "--" + o.long_name == d.option && def == d.table_default) def = d.default_text;
      }
      EXPECT_EQ(o.default_text.value_or(""), def) << where;
      EXPECT_EQ(o.required, row.required == "yes") << where;
      if (row.help.starts_with("\"")) {
        const auto close = row.help.rfind('"');
        std::string want = row.help.substr(1, close - 1);
        for (const ChangedHelp& c : kChangedHelp) {
          if (t.name == c.command && "--" + o.long_name == c.option && want == c.table_text) want = c.help;
        }
        EXPECT_EQ(o.help, want) << where;
      }
    }
  }
}

}  // namespace
}  // namespace qx::cli
