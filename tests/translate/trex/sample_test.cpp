// Sample blocks: kind, file keys and the missing-file rule, modifier
// requests and their order, region defaults, the stored settings and the
// template anchor.
#include "translate/trex/sample.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.hpp"

namespace qx::translate::trex {
namespace {

using ntuple::NormFactorRequest;
using ntuple::NormSysRequest;
using ntuple::StatErrorRequest;
using testing::block_of;

// Reads sample blocks through TrexSample::from_block and checks the stored fields, the list of
// modifier requests or the wording of a refusal. Texts that need an enclosing Region come straight
// here, and the rest go through a shorter helper that supplies the Sample header. The flag selects
// HIST mode, which lifts the need for a file and the ban on weights for data. Expected messages
// contain line numbers, so the place of an entry within a text matters.
core::CoreResult<TrexSample> read_sample(const std::string& text, bool hist_mode = false) {
  return TrexSample::from_block(block_of(text, TrexBlockKind::Sample), hist_mode);
}

core::CoreResult<TrexSample> read_top(const std::string& entries, bool hist_mode = false) {
  return read_sample("Sample: s\n" + entries, hist_mode);
}

TEST(TrexSample, KindAndFile) {
  // Case and surrounding blanks do not matter. SIGNAL, BACKGROUND and MC all become the one kind
  // Mc, so the distinction between signal and background is not kept in `kind`.
  const std::vector<std::pair<std::string, TrexSampleKind>> kinds = {
      {"DATA", TrexSampleKind::Data},   {"Data", TrexSampleKind::Data}, {" data ", TrexSampleKind::Data},
      {"GHOST", TrexSampleKind::Ghost}, {"SIGNAL", TrexSampleKind::Mc}, {"BACKGROUND", TrexSampleKind::Mc},
      {"mc", TrexSampleKind::Mc},
  };
  for (const auto& [type, kind] : kinds) {
    EXPECT_EQ(read_top("File: f\nType: " + type)->kind, kind) << type;
  }
  // A sample without a Type is an ordinary simulated one, while a Type line with an unknown value
  // is refused further down.
  EXPECT_EQ(read_top("File: f")->kind, TrexSampleKind::Mc);

  // File or Path: one file as written; NtupleFile(s): names, each file read
  // (the paths and ".root" are added by the assembly).
  EXPECT_EQ(read_top("Path: p")->file, std::filesystem::path("p"));
  // A File line without a value still counts as a file given, so the missing-file rule does not
  // fire.
  EXPECT_EQ(read_top("File:")->file, std::filesystem::path(""));
  EXPECT_EQ(read_top("NtupleFiles: a.root")->ntuple_files, (std::vector<std::string>{"a.root"}));
  EXPECT_EQ(read_top("NtupleFiles: \"a\", \"b\"")->ntuple_files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_top("NtupleFile: tt\nNtuplePaths: x, y")->ntuple_paths, (std::vector<std::string>{"x", "y"}));
  // The ntuple names have a field of their own and do not fill `file`, so code that needs to know
  // whether a sample has input should ask has_file().
  EXPECT_FALSE(read_top("NtupleFile: tt")->file.has_value());

  const std::string missing =
      "Validation error: line 1: Sample 's' missing File (expected File/Path or NtupleFile/NtupleFiles)";
  for (const std::string entries : {"Type: data", "Type: signal", "NtupleFiles:", "NtupleFiles: [ ]"}) {
    const auto s = read_top(entries);
    ASSERT_FALSE(s.has_value()) << entries;
    EXPECT_EQ(s.error().to_string(), missing);
  }
  EXPECT_TRUE(read_top("NtupleFiles: a.root, b.root", true)->has_file());
  // Observed data are counted: a weight or a modifier of a data sample is refused.
  for (const std::string key : {"Weight: w", "MCweight: 2", "NormFactor: mu", "StatError: TRUE", "LumiScale: 2"}) {
    // Each key is tried alone on a data sample that is otherwise complete, so the refusal can only
    // come from that key.
    const auto r = read_top("Type: DATA\nFile: d\n" + key);
    ASSERT_FALSE(r.has_value()) << key;
    // The key is cut from the entry at its colon, so `LumiScale: 2` looks for `Sample 's'
    // LumiScale`. A search is used instead of equality, which leaves the start of the message
    // unchecked.
    EXPECT_NE(r.error().to_string().find("Sample 's' " + key.substr(0, key.find(':')) +
                                         ": a DATA sample is counted entry by entry, without weights or modifiers"),
              std::string::npos)
        << r.error().to_string();
  }
  // The same Weight on a data sample passes in HIST mode.
  EXPECT_TRUE(read_top("Type: DATA\nFile: d\nWeight: w", true).has_value());
  // A Type other than the known ones is a slip, not an ordinary sample.
  for (const auto& [type, message] : std::vector<std::pair<std::string, std::string>>{
           {"SIGNL", "unknown sample type `SIGNL` (did you mean `SIGNAL`?)"},
           {"datas", "unknown sample type `DATAS` (did you mean `DATA`?)"},
           {"", "unknown sample type `` (expected one of `SIGNAL`, `BACKGROUND`, `DATA`, `GHOST`, `MC`)"},
       }) {
    EXPECT_EQ(read_top("File: f\nType: " + type).error().to_string(),
              "Validation error: line 3: Sample 's' Type: " + message);
  }
  // A ghost sample needs no file in either mode; data and signal are excused from it only in HIST
  // mode.
  EXPECT_TRUE(read_top("Type: ghost").has_value());
  EXPECT_TRUE(read_top("Type: data", true).has_value());
  EXPECT_TRUE(read_top("Type: signal", true).has_value());
}

TEST(TrexSample, ModifierRequestsComeOutByKind) {
  const auto s = read_top(
      "File: f\nNormSys: lumi 0.98 1.02\nNormFactor: mu_sig, mu_bkg\nNormSys: a,0.9,1.1\n"
      "NormFactor: k,1,0,10\nNormSys: b, 0.8, 1.2\nNormFactor: c,2,-1,10,TRUE");
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  // name,nominal,min,max[,constant] is one factor, its numbers its
  // parameter's settings; an MC sample takes part in the MC statistical
  // uncertainty unless it says otherwise.
  const std::vector<NtupleModifier> expected = {
      NormFactorRequest{"mu_sig"},
      NormFactorRequest{"mu_bkg"},
      NormFactorRequest{"k"},
      NormFactorRequest{"c"},
      NormSysRequest{"lumi", 0.98, 1.02},
      NormSysRequest{"a", 0.9, 1.1},
      NormSysRequest{"b", 0.8, 1.2},
      StatErrorRequest{},
  };
  // Normalisation factors come first, then the NormSys requests, then the statistical one, and
  // within a kind the order of the text is kept: lumi, a, b.
  EXPECT_EQ(s->modifiers, expected);
  // Only factors written with numbers leave a settings line, so mu_sig and mu_bkg are absent. The
  // last field is the line in the block, and the one before it, the constant flag, is false when
  // left out.
  EXPECT_EQ(s->norm_factor_settings,
            (std::vector<TrexNormFactorLine>{{"k", 1, 0, 10, false, 6}, {"c", 2, -1, 10, true, 8}}));
  // Either key switches the statistical request off, and with no other modifier the list is then
  // empty.
  for (const std::string off : {"UseMCstat: FALSE", "StatError: false", "UseMCstat: no"}) {
    EXPECT_EQ(read_top("File: f\n" + off)->modifiers, std::vector<NtupleModifier>{}) << off;
  }
  // A StatError line without a value means on, and the request still appears once.
  EXPECT_EQ(read_top("File: f\nStatError:")->modifiers, std::vector<NtupleModifier>{StatErrorRequest{}});
  // A ghost sample does not get the statistical request that an ordinary sample has by default.
  EXPECT_EQ(read_top("File: f\nType: GHOST")->modifiers, std::vector<NtupleModifier>{});

  const std::string norm_sys = "NormSys: expected `name lo hi` (three items, the factors above 0), got ";
  const std::string norm_factor = "NormFactor: expected `name,nominal,min,max[,constant]` with min <= nominal <= max, got ";
  // NormSys takes factors, not shifts, so `-0.02 0.02` is refused, and decimal commas are not read
  // as numbers. For NormFactor, `mu,1` is judged as unfinished settings because 1 is a number,
  // while the `1x` in `mu, 1x` is neither a name nor a number and gets the other message. A
  // nominal of 20 fails against the maximum 10.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"NormSys: lumi 0.98", norm_sys + "\"lumi 0.98\""},
      {"NormSys: lumi x 1.02", norm_sys + "\"lumi x 1.02\""},
      {"NormSys: lumi 1 y", norm_sys + "\"lumi 1 y\""},
      {"NormSys: lumi 0,98 1,02", norm_sys + "\"lumi 0,98 1,02\""},
      {"NormSys: lumi 0.98 1.02 7", norm_sys + "\"lumi 0.98 1.02 7\""},
      {"NormSys: lumi -0.02 0.02", norm_sys + "\"lumi -0.02 0.02\""},
      {"NormSys: lumi 0.98 inf", norm_sys + "\"lumi 0.98 inf\""},
      {"NormSys: \"a\\tb\"", norm_sys + "\"a\\tb\""},
      {"NormFactor: mu,1", norm_factor + "\"mu,1\""},
      {"NormFactor: mu,1x,0,10", norm_factor + "\"mu,1x,0,10\""},
      {"NormFactor: mu,20,0,10", norm_factor + "\"mu,20,0,10\""},
      {"NormFactor: mu,1,0,10,perhaps", norm_factor + "\"mu,1,0,10,perhaps\""},
      {"NormFactor: mu, 1x",
       "NormFactor: expected parameter names or `name,nominal,min,max[,constant]`, got \"mu, 1x\""},
      {"StatError: TURE", "StatError: expected TRUE or FALSE (or yes/no, on/off, 1/0), got \"TURE\""},
      {"UseMCstat: maybe", "UseMCstat: expected TRUE or FALSE (or yes/no, on/off, 1/0), got \"maybe\""},
  };
  for (const auto& [entries, message] : failures) {
    const auto r = read_top(entries + "\nFile: f");
    ASSERT_FALSE(r.has_value()) << entries;
    EXPECT_EQ(r.error().to_string(), "Validation error: line 2: Sample 's' " + message);
  }
}

TEST(TrexSample, RegionsDefaultToTheEnclosingRegion) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(read_sample("Region: SR\n  Variable: x,1,0,1\n  Sample: s\n    File: f")->regions, List({"SR"}));
  // The sample's own Regions line replaces the enclosing region; the two are not joined.
  EXPECT_EQ(read_sample("Region: SR\n  Variable: x,1,0,1\n  Sample: s\n    File: f\n    Regions: CR")->regions, List({"CR"}));
  // A Regions line without items would stand for every region: refused.
  EXPECT_EQ(read_sample("Region: SR\n  Variable: x,1,0,1\n  Sample: s\n    File: f\n    Regions:").error().to_string(),
            "Validation error: line 5: Sample 's' Regions: the list names no region");
  // No list at all is kept apart from an empty one: here it means that neither a Regions line nor
  // an enclosing Region limits the sample.
  EXPECT_EQ(read_top("File: f")->regions, std::nullopt);
  EXPECT_EQ(read_top("File: f\nRegions: a, b")->regions, List({"a", "b"}));
}

TEST(TrexSample, StoredSettingsAndTemplate) {
  // Several settings are written under two spellings at once, and flags appear both with and
  // without a value.
  const auto s = read_top(
      "File: f\nLumiScale: 1.5\nFillColor: 632\nFillColour: 7\nLineColour: -1\nExclude: CR\nUseSystematic:\n"
      "NormByTheory: yes\nIgnoreSelection: no\nHistoFile: a.root b.root\nHistogramName: h\n"
      "TreeName: t\nTree: u\nWeight: w");
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_EQ(s->lumi_scale, 1.5);
  // FillColor is kept although FillColour follows it, so the later line does not win between these
  // two spellings.
  EXPECT_EQ(s->fill_color, 632);
  EXPECT_EQ(s->line_color, -1);
  EXPECT_EQ(s->exclude, (std::vector<std::string>{"CR"}));
  EXPECT_EQ(s->use_systematics, true);
  EXPECT_EQ(s->normalized_by_theory, true);
  EXPECT_EQ(s->ignore_selection, false);
  EXPECT_EQ(s->histo_files, (std::vector<std::string>{"a.root", "b.root"}));
  EXPECT_EQ(s->histo_name, "h");
  // TreeName is likewise kept over the Tree line after it.
  EXPECT_EQ(s->tree_name, "t");
  EXPECT_EQ(s->weight, "w");
  // Here the later line is kept, as HistoFiles goes before HistoFile. The second list replaces the
  // first, and the two are not merged.
  EXPECT_EQ(read_top("File: f\nHistoFile: a\nHistoFiles: b")->histo_files, (std::vector<std::string>{"b"}));

  // The table reaches both ends of the 32-bit range. The lowest value is written as -2147483647 -
  // 1 because the literal 2147483648 does not fit a 32-bit int.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> colours = {
      {"632", 632}, {"+2", 2}, {"-1", -1}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, value] : colours)
    EXPECT_EQ(read_top("File: f\nFillColor: " + text)->fill_color, value) << text;

  // Blanks around the name and the value are dropped, and the name before the colon may be left
  // out.
  const std::vector<std::pair<std::string, TrexTemplate>> templates = {
      {"mu:1.5", TrexTemplate{"mu", 1.5}},
      {" mu : 2 ", TrexTemplate{"mu", 2.0}},
      {":3", TrexTemplate{"", 3.0}},
  };
  for (const auto& [text, value] : templates) {
    EXPECT_EQ(read_top("File: f\nTemplate: \"" + text + "\"")->template_anchor, value) << text;
  }

  // Numbers, colours, booleans and anchors that do not read whole are refused.
  const std::string colour = "FillColor: expected a whole number, got ";
  const std::string anchor = "Template: expected `parameter:value` with a finite value, got ";
  // 2147483648 is one above the largest colour that fits. Exactly one colon is expected in a
  // Template, so `a:b:1` is refused and no guess is made about where the name ends.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"LumiScale: abc", "LumiScale: expected a number, got \"abc\""},
      {"LumiScale: 0", "LumiScale: must be finite and above 0, got \"0\""},
      {"FillColor: 2147483648", colour + "\"2147483648\""},
      {"FillColor: 0x10", colour + "\"0x10\""},
      {"FillColor: +-1", colour + "\"+-1\""},
      {"FillColor:", colour + "\"\""},
      {"SeparateGammas: maybe", "SeparateGammas: expected TRUE or FALSE (or yes/no, on/off, 1/0), got \"maybe\""},
      {"Template: mu", anchor + "\"mu\""},
      {"Template: mu:abc", anchor + "\"mu:abc\""},
      {"Template: a:b:1", anchor + "\"a:b:1\""},
      {"Template: mu:nan", anchor + "\"mu:nan\""},
  };
  for (const auto& [entries, message] : refused) {
    const auto r = read_top(entries + "\nFile: f");
    ASSERT_FALSE(r.has_value()) << entries;
    EXPECT_EQ(r.error().to_string(), "Validation error: line 2: Sample 's' " + message);
  }
}

}  // namespace
}  // namespace qx::translate::trex
