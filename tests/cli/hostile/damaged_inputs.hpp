// An input a command reads, replaced by a damaged document of its own kind,
// through the built program: a syntax error, a text that is not UTF-8, a
// key the reader does not know and a value that does not parse must each
// give exit code 1, name the damaged file (and the key, value or line the
// reader points at) and leave the scratch folder as it was, with nothing on
// standard output.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "hostile_run.hpp"

namespace qx::cli::testing {

// The kind of text a reader takes, for the damage it is given.
enum class Format { Json, Yaml, Xml, Trex, Csv, Binary };

struct DamagedInput {
  std::string command;  // the words of the command: "viz pulls"
  // The input as the command table labels it ("--fit", "<INPUTS>"), or for
  // a file a document names, what names it ("--xml: a channel document").
  std::string option;
  Format format;
  std::vector<std::string> args;  // "{dir}": the scratch folder; "{bad}": the damaged file
  std::string bad;                // where the damaged file goes, relative to the scratch folder
  std::string valid{};            // a sound document of the kind, relative to the scratch folder ("" none)
  // A value of the sound document made one that does not parse: the text
  // replaced, its replacement, and what of it the refusal shows.
  std::string value_from{};
  std::string value_to{};
  std::string value_shown{};
  // False for a document read as a free-form value whose members the command
  // looks up (a toy shard, the evidence documents of the M15 reports): a
  // key it does not look up is not its to refuse.
  bool closed = true;
};

// One damaged document: its text and what the refusal must show besides the
// file's path.
struct Damage {
  std::string name;
  std::string text;
  std::string shown;
};

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The damaged documents of a case: a syntax error and a text that is not
// UTF-8 always, an unknown key and an unparsable value where the case has a
// sound document to change.
inline std::vector<Damage> damages_of(const DamagedInput& c, const std::filesystem::path& dir) {
  const std::string valid = c.valid.empty() ? std::string() : read_text_file(dir / c.valid);
  std::vector<Damage> out;
  switch (c.format) {
    case Format::Json:
      out.push_back({"syntax", "{\n  ,\n}\n", "line 2"});
      break;
    case Format::Yaml:
      out.push_back({"syntax", "a: [1, 2\n", "line "});
      break;
    case Format::Xml:
      out.push_back({"syntax", "<Combination>\n  <Input>\n", "line "});
      break;
    case Format::Trex:
      out.push_back({"syntax", "Job: j\n  POI mu\n", "line 2"});
      break;
    case Format::Csv:
      // A row of fewer fields than the header.
      out.push_back({"syntax", valid.substr(0, valid.find('\n') + 1) + "1\n", "line"});
      break;
    case Format::Binary:
      out.push_back({"not the format", "this is not a binary document\n", ""});
      break;
  }
  // A byte that is no UTF-8 at the start of a text (the read of the text,
  // before any reader, names the file too).
  if (c.format != Format::Binary) out.push_back({"not UTF-8", "\xe9" + (valid.empty() ? out[0].text : valid), ""});
  if (!valid.empty() && c.closed) {
    std::string unknown = valid;
    switch (c.format) {
      case Format::Json:
        unknown.insert(unknown.find('{') + 1, "\"zz_unknown_key\": 1, ");
        out.push_back({"unknown key", unknown, "zz_unknown_key"});
        break;
      case Format::Yaml:
        out.push_back({"unknown key", "zz_unknown_key: 1\n" + valid, "zz_unknown_key"});
        break;
      case Format::Xml: {
        std::size_t root = unknown.find('<');
        while (root != std::string::npos && (unknown[root + 1] == '!' || unknown[root + 1] == '?'))
          root = unknown.find('<', root + 1);
        unknown.insert(unknown.find_first_of(" >", root), " ZzUnknown=\"1\"");
        out.push_back({"unknown attribute", unknown, "ZzUnknown"});
        break;
      }
      case Format::Trex:
        unknown.insert(unknown.find('\n') + 1, "  ZzUnknownKey: 1\n");
        out.push_back({"unknown key", unknown, "ZzUnknownKey"});
        break;
      case Format::Csv:
      case Format::Binary:
        break;
    }
  }
  if (!c.value_from.empty()) {
    std::string bad = valid;
    const auto at = bad.find(c.value_from);
    EXPECT_NE(at, std::string::npos) << c.command << " " << c.option << ": " << c.value_from << " not in " << c.valid;
    if (at != std::string::npos) {
      bad.replace(at, c.value_from.size(), c.value_to);
      out.push_back({"value that does not parse", bad, c.value_shown.empty() ? c.value_to : c.value_shown});
    }
  }
  return out;
}

// Runs every damage of the case; each must be refused as the header says.
// The file damaged is put back as it was (or removed) afterwards.
inline void expect_damages_refused(const DamagedInput& c, const std::filesystem::path& dir) {
  const std::filesystem::path bad = dir / c.bad;
  const bool existed = std::filesystem::exists(bad);
  const std::string original = existed ? read_text_file(bad) : std::string();
  std::vector<std::string> args;
  for (const auto& a : c.args) {
    std::string arg = with_dir(a, dir);
    for (auto at = arg.find("{bad}"); at != std::string::npos; at = arg.find("{bad}")) arg.replace(at, 5, bad.string());
    args.push_back(arg);
  }
  for (const Damage& d : damages_of(c, dir)) {
    std::filesystem::create_directories(bad.parent_path());
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << d.text;
    const auto before = snapshot(dir);
    const auto r = run_hostile({args, "/dev/null", 0, 60});
    std::string faults;
    if (r.exit_code != 1) faults += " exit " + std::to_string(r.exit_code) + ";";
    if (r.err.find(bad.string()) == std::string::npos) faults += " the file is not named;";
    if (r.err.find(d.shown) == std::string::npos) faults += " '" + d.shown + "' is not shown;";
    if (!r.out.empty()) faults += " standard output written;";
    if (const std::string changes = tree_changes(before, snapshot(dir)); !changes.empty())
      faults += " the folder changed: " + changes;
    if (!faults.empty()) {
      ADD_FAILURE() << "[" << c.command << " " << c.option << ", " << d.name << "]" << faults << "\n" << r.err;
    }
  }
  if (existed) {
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << original;
  } else {
    std::filesystem::remove(bad);
  }
}

}  // namespace qx::cli::testing
