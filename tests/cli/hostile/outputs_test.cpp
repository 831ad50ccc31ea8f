// Every file a command writes, compared with every file it reads, through
// the built program. The first table is made from the command table itself:
// for every leaf command, every option that writes a file, and every file a
// command writes into a directory, is pointed at a file the command reads
// (as given, through a symbolic link, and through a folder that does not
// exist yet); each run is refused before any work, with the one message of
// the rule, and the scratch tree is left byte for byte as it was, whichever
// of the command's inputs it is. A new output option is in the table the
// day it is added. The second table points the outputs at files an input
// document names, which the command knows only once it has read the
// document.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../parse_helpers.hpp"
#include "cli/grammar/actions.hpp"
#include "fixture.hpp"
#include "hostile_run.hpp"
#include "leaf_commands.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// A value the parser takes for an option of this kind.
std::string placeholder(const OptionSpec& o, const fs::path& dir) {
  switch (o.kind) {
    case ValueKind::Path:
      switch (o.role) {
        case PathRole::Writes:
        case PathRole::Updates:
          return (dir / ("w_" + o.id)).string();
        case PathRole::WritesInto:
          return (dir / ("d_" + o.id)).string();
        case PathRole::Folder:
          return dir.string();
        case PathRole::Program:
          return "/bin/false";
        default:
          return (dir / ("r_" + o.id)).string();
      }
    case ValueKind::Text:
      return "x";
    case ValueKind::Choice:
    case ValueKind::ChoiceText:
      return std::string(o.choices->values.front().name);
    case ValueKind::NameValue:
      return "a=1";
    case ValueKind::Shard:
      return "0/1";
    case ValueKind::LogLevel:
      return "info";
    case ValueKind::Float:
      return "0.5";
    default:
      return "1";
  }
}

void add_option(std::vector<std::string>& args, const OptionSpec& o, const std::string& value) {
  if (!o.positional) args.push_back("--" + o.long_name);
  for (int i = 0; i < std::max(1, o.min_values); ++i) args.push_back(value);
}

// The command line with every required option given, and `overrides`
// (option id -> value) given or replacing a placeholder.
std::vector<std::string> command_line(const Leaf& leaf, const fs::path& dir,
                                      const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> args = leaf.words;
  for (const OptionSpec& o : leaf.spec->options) {
    std::optional<std::string> value;
    for (const auto& [id, v] : overrides) {
      if (id == o.id) value = v;
    }
    if (!value && o.required && o.takes_value()) value = placeholder(o, dir);
    if (value) add_option(args, o, *value);
  }
  return args;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  fs::path input;       // the file read
  std::string message;  // what the refusal says
};

std::string reads_message(const std::string& option, const fs::path& input) {
  return " is the file " + option + " '" + input.string() + "' that the command reads; writing there would replace it\n";
}

// For a leaf and each option that names a file read: for each file the
// command writes, a command line that writes it over that input, as given,
// through a link, and through a folder that does not exist yet
// ("nowhere/../input.json": the command would make "nowhere" and then
// write over the input).
std::vector<Case> cases_of(const Leaf& leaf, const fs::path& dir) {
  const std::string command = leaf.words.size() == 1 ? leaf.words[0] : leaf.words[0] + " " + leaf.words[1];
  const fs::path input = dir / "input.json";
  const fs::path via_nowhere = dir / "nowhere/../input.json";
  std::vector<Case> out;
  for (const OptionSpec& r : leaf.spec->options) {
    if (r.kind != ValueKind::Path || r.role != PathRole::Reads) continue;
    const OptionSpec* read = &r;
    const std::string over = " over " + read->file_label();
    const std::string refused = reads_message(read->file_label(), input);
    for (const OptionSpec& o : leaf.spec->options) {
      if (o.kind != ValueKind::Path) continue;
      if (o.role == PathRole::Writes || o.role == PathRole::Updates) {
        out.push_back({command + " " + o.file_label() + over,
                       command_line(leaf, dir, {{read->id, input}, {o.id, input}}), input, refused});
        out.push_back({command + " " + o.file_label() + over + " via a link",
                       command_line(leaf, dir, {{read->id, input}, {o.id, (dir / "link.json").string()}}), input,
                       refused});
        // The result and the metrics document are written into a folder
        // that must exist: refused for that, before the comparison.
        const bool folder_must_exist = o.file_label() == "--output" || o.file_label() == "--json-metrics";
        out.push_back({command + " " + o.file_label() + over + " through a folder that does not exist",
                       command_line(leaf, dir, {{read->id, input}, {o.id, via_nowhere.string()}}), input,
                       folder_must_exist ? o.file_label() + " '" + via_nowhere.string() + "': the directory '" +
                                               via_nowhere.parent_path().string() + "' does not exist\n"
                                         : refused});
      }
      if (o.role == PathRole::WritesInto) {
        // The files it writes there, as the command's table row lists them.
        for (const fs::path into : {dir / "into", dir / "nowhere/../into"}) {
          Parsed parsed = parse(command_line(leaf, dir, {{read->id, input}, {o.id, into.string()}}));
          if (!parsed.cli) continue;
          const RecordOutputs files = leaf.spec->actions->outputs(parsed.cli->command.value(), *leaf.spec);
          for (const support::WrittenFile& f : files.files) {
            if (f.option != o.file_label() || f.check_destination) continue;
            const fs::path read_path = dir / "into" / f.path.filename();
            out.push_back({command + " " + f.label + over,
                           command_line(leaf, dir, {{read->id, read_path}, {o.id, into.string()}}), read_path,
                           reads_message(read->file_label(), read_path)});
          }
        }
      }
    }
  }
  return out;
}

TEST(HostileOutputs, EveryWrittenFileIsComparedWithTheCommandLinesInputs) {
  ScratchDir dir("qx_hostile_outputs");
  std::size_t checked = 0;
  for (const Leaf& leaf : leaf_commands()) {
    for (const Case& c : cases_of(leaf, dir.root())) {
      fs::remove_all(dir.path("into"));
      fs::remove_all(dir.path("nowhere"));  // what a failed case may have made
      fs::remove(dir.path("link.json"));
      dir.write(c.input.lexically_relative(dir.root()).string(), kSmallWorkspace);
      fs::create_symlink(c.input, dir.path("link.json"));
      const auto before = snapshot(dir.root());
      const auto r = run_hostile({c.args, "/dev/null", 0, 20});
      EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
      EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "") << c.name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);
}

// Two outputs of one command at one path: every pair of options that write
// a file, given one name, is refused before any work.
TEST(HostileOutputs, TwoOutputsOfOneCommandNeverShareAFile) {
  ScratchDir dir("qx_hostile_outputs");
  std::size_t checked = 0;
  for (const Leaf& leaf : leaf_commands()) {
    std::vector<const OptionSpec*> writes;
    for (const OptionSpec& o : leaf.spec->options) {
      if (o.kind == ValueKind::Path && (o.role == PathRole::Writes || o.role == PathRole::Updates)) {
        writes.push_back(&o);
      }
    }
    for (std::size_t a = 0; a < writes.size(); ++a) {
      for (std::size_t b = a + 1; b < writes.size(); ++b) {
        const std::string shared = dir.path("shared.out");
        const auto args = command_line(leaf, dir.root(), {{writes[a]->id, shared}, {writes[b]->id, shared}});
        std::string name;
        for (const auto& w : leaf.words) name += w + " ";
        name += writes[a]->file_label() + " and " + writes[b]->file_label();
        const auto before = snapshot(dir.root());
        const auto r = run_hostile({args, "/dev/null", 0, 20});
        EXPECT_EQ(r.exit_code, 1) << name << "\n" << r.err;
        EXPECT_NE(r.err.find("'" + shared + "' name the same file; "), std::string::npos) << name << "\n" << r.err;
        EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "") << name;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace qx::cli::testing

namespace qx::cli::testing {
namespace {

// What the report's renderer writes: the images into --svg-dir (refused when
// that folder already holds files, unless --overwrite) and the PDF, by
// default into --out-dir; each compared with the inputs.
TEST(HostileOutputs, ReportRendererFiles) {
  ScratchDir dir("qx_hostile_outputs");
  dir.write("ws.json", kSmallWorkspace);
  dir.write("figs/pulls.svg", "<svg/>");
  dir.write("out/report.pdf", "%PDF mine");
  const std::vector<std::string> base = {"report", "-i", "{dir}/ws.json", "--histfactory-xml", "{dir}/none.xml",
                                         "--render", "--python", "/bin/false"};
  const struct {
    std::vector<std::string> more;
    std::string error;
  } cases[] = {
      {{"--out-dir", "{dir}/new", "--svg-dir", "{dir}/figs"},
       "Error: svg dir must be empty (or use --overwrite): {dir}/figs\n"},
      {{"--out-dir", "{dir}/new", "--svg-dir", "{dir}/figs", "--overwrite", "--fit", "{dir}/figs/pulls.svg"},
       "Error: the pulls.svg of --svg-dir '{dir}/figs' is the file --fit '{dir}/figs/pulls.svg' that the command "
       "reads; writing there would replace it\n"},
      {{"--out-dir", "{dir}/out", "--overwrite", "--fit", "{dir}/out/report.pdf"},
       "Error: the report.pdf of --out-dir '{dir}/out' is the file --fit '{dir}/out/report.pdf' that the command "
       "reads; writing there would replace it\n"},
  };
  const auto before = snapshot(dir.root());
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto r = run_hostile({with_dir(args, dir.root())});
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.err, with_dir(c.error, dir.root()));
    EXPECT_EQ(tree_changes(before, snapshot(dir.root())), "") << c.error;
  }
}

}  // namespace
}  // namespace qx::cli::testing
