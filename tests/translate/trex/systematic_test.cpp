// Systematic blocks: kind from Type or by inference, samples and regions
// with their defaults, the variations of each kind with their failures, and
// the options.
#include "translate/trex/systematic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.hpp"

namespace qx::translate::trex {
namespace {

using testing::block_of;
using K = TrexSystematicKind;

// Reads systematic blocks with read_trex_systematic and checks the kind that was chosen, the
// variation fields that kind fills, and the failures with their exact kind and text. Texts that
// need their own header, or an enclosing Sample or Region, come here directly, and the others go
// through a helper that supplies a header and a Samples line. A kind comes from Type when given
// and otherwise from the variation entries present, and it then decides which entries are required
// and which are refused as having no effect. Line numbers in the messages depend on which helper
// built the text.
core::CoreResult<TrexSystematic> systematic_read(const std::string& text) {
  return read_trex_systematic(block_of(text, TrexBlockKind::Systematic));
}

core::CoreResult<TrexSystematic> systematic_read_top(const std::string& entries) {
  return systematic_read("Systematic: sys\n  Samples: s\n" + entries);
}

TEST(TrexSystematic, KindFromTypeOrInference) {
  // Case and outer blanks are ignored, but a blank inside the word is not, so `histo sys` gives no
  // kind. A spelling that gives nothing is not an error at this level; the block reader turns it
  // into one.
  const std::vector<std::pair<std::string, std::optional<K>>> spellings = {
      {"HISTO", K::Histo},      {"  shapesys ", K::Shape}, {"OverallSys", K::Norm},     {"norm", K::Norm},
      {"weightSYS", K::Weight}, {"tree", K::Tree},         {"histo sys", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, kind] : spellings) EXPECT_EQ(parse_trex_systematic_kind(text), kind) << text;

  struct Case {
    std::string entries;
    K kind;
  };
  // HistoNameUp and HistoNameDown decide for a histo systematic even with a FileUp beside them,
  // and the file entries mean a tree systematic only without them. Up and Down are numbers when
  // the kind is inferred, but with `Type: tree` the same keys hold file names.
  const std::vector<Case> inferred = {
      {"Up: 1.1\nDown: 0.9", K::Norm},
      {"HistoNameUp: u\nHistoNameDown: d\nFileUp: f", K::Histo},
      {"FileUp: u\nFileDown: d", K::Tree},
      {"Type: tree\nUp: u.root\nDown: d.root", K::Tree},
  };
  for (const Case& c : inferred) {
    const auto s = systematic_read_top(c.entries);
    ASSERT_TRUE(s.has_value()) << c.entries << ": " << s.error().to_string();
    EXPECT_EQ(s->kind, c.kind) << c.entries;
  }
  // The kind inferred from the other keys leaves a variation entry of
  // another kind without effect: refused, naming it and the kind.
  const std::vector<std::pair<std::string, std::string>> stray = {
      {"WeightUp: a\nWeightDown: b\nLo: 0.9", "line 5: Systematic 'sys' Lo: takes no effect in this weight systematic"},
      {"FileUp: u\nFileDown: d\nUp: 1.1\nLo: 0.9",
       "line 3: Systematic 'sys' FileUp: takes no effect in this norm/overall systematic"},
      {"Lo: 0.5\nOverallUp: 0.1\nOverallDown: -0.2",
       "line 3: Systematic 'sys' Lo: takes no effect in this norm/overall systematic"},
      {"WeightUp: wu\nWeightDown: wd\nWeightSufUp: su\nWeightSufDown: sd",
       "line 5: Systematic 'sys' WeightSufUp: takes no effect in this weight systematic"},
      {"Type: histo\nHistoNameUp: u\nHistoNameDown: d\nTreeName: t",
       "line 6: Systematic 'sys' TreeName: takes no effect in this histo systematic"},
  };
  // The cases also fix which entries win when several forms are mixed. WeightUp and WeightDown
  // beat Lo, Up and Lo beat the file entries, the Overall pair beats Lo, and the full weights beat
  // the weight suffixes. When two entries are left over, as with WeightSufUp and WeightSufDown,
  // the message names the one on the earlier line.
  for (const auto& [entries, message] : stray) {
    const auto s = systematic_read_top(entries);
    ASSERT_FALSE(s.has_value()) << entries;
    EXPECT_EQ(s.error().to_string(),
              "Validation error: " + message + " (its variations come from other entries of the block)");
  }
  const auto tree = systematic_read_top("Type: tree\nUp: u.root\nDown: d.root");
  // Under `Type: tree` the short keys land in the same fields as FileUp and FileDown, so later
  // code has a single place to look.
  EXPECT_EQ(tree->file_up, std::filesystem::path("u.root"));
  EXPECT_EQ(tree->file_down, std::filesystem::path("d.root"));
}

TEST(TrexSystematic, FailuresInTheirOrder) {
  using E = core::CoreError::Kind;
  struct Case {
    std::string text;
    E kind;
    std::string message;
  };
  // NotImplemented: a systematic this import cannot build; Validation: a
  // value that does not read or cannot be.
  const std::vector<Case> cases = {
      {"Systematic: x\n  Type: histo sys\n", E::NotImplemented,
       "Not implemented: line 2: Systematic 'x' Type: unsupported systematic type `histo sys` (did you mean "
       "`histosys`?)"},
      {"Systematic: x\n  Type: HISTOO\n", E::NotImplemented,
       "Not implemented: line 2: Systematic 'x' Type: unsupported systematic type `HISTOO` (did you mean `histo`?)"},
      {"Systematic: x\n  Type:\n", E::NotImplemented,
       "Not implemented: line 2: Systematic 'x' Type: unsupported systematic type ``"},
      {"Systematic: x\n  Weight: w\n  Title: t\n  Samples: a\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' missing Type and cannot be inferred"},
      {"Systematic: x\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' missing Type and cannot be inferred"},
      {"Sample: ttbar\n  File: f\n  Systematic: x\n    Samples:\n    Lo: 0.9\n    Hi: 1.1\n", E::Validation,
       "Validation error: line 3: Systematic 'x' Samples list is empty"},
      {"Systematic: x\n  Samples: s\n  Type: norm\n  WeightUp: a\n  WeightDown: b\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' (norm/overall) requires Lo/Hi (or OverallUp/OverallDown)"},
      {"Systematic: x\n  Samples: s\n  Lo: abc\n  Hi: 1.1\n", E::Validation,
       "Validation error: line 3: Systematic 'x' Lo: expected a number, got \"abc\""},
      {"Systematic: x\n  Samples: s\n  OverallUp: 0.1\n  OverallDown: z\n", E::Validation,
       "Validation error: line 4: Systematic 'x' OverallDown: expected a number, got \"z\""},
      {"Systematic: x\n  Samples: s\n  OverallUp: 0.05abc\n  OverallDown: -0.05\n", E::Validation,
       "Validation error: line 3: Systematic 'x' OverallUp: expected a number, got \"0.05abc\""},
      {"Systematic: x\n  Samples: s\n  OverallUp: 0.5\n  OverallDown: -1\n", E::Validation,
       "Validation error: line 4: Systematic 'x' OverallDown: the factor 0 must be finite and above 0, from \"-1\""},
      {"Systematic: x\n  Samples: s\n  Lo: -0.1\n  Hi: 0.1\n", E::Validation,
       "Validation error: line 3: Systematic 'x' Lo: the factor -0.1 must be finite and above 0, from \"-0.1\""},
      {"Systematic: x\n  Samples: s\n  Lo: 0.9\n  Hi: inf\n", E::Validation,
       "Validation error: line 4: Systematic 'x' Hi: the factor inf must be finite and above 0, from \"inf\""},
      {"Systematic: x\n  Samples: s\n  Lo: 0.9\n  Hi: 1.1\n  Regions:\n", E::Validation,
       "Validation error: line 5: Systematic 'x' Regions: the list names no region"},
      {"Systematic: x\n  Samples: s\n  Lo: 0.9\n  Hi: 1.1\n  ScaleDown: abc\n", E::Validation,
       "Validation error: line 5: Systematic 'x' ScaleDown: expected a number, got \"abc\""},
      {"Systematic: x\n  Samples: s\n  Lo: 0.9\n  Hi: 1.1\n  PreSmoothing: maybe\n", E::Validation,
       "Validation error: line 5: Systematic 'x' PreSmoothing: expected TRUE or FALSE (or yes/no, on/off, 1/0), got "
       "\"maybe\""},
      {"Systematic: x\n  Samples: s\n  WeightUp: a\n  WeightBase: w\n  UpSuffix: _u\n  DownSuffix: _d\n",
       E::NotImplemented, "Not implemented: line 1: Systematic 'x' (weight) requires both WeightUp and WeightDown"},
      {"Systematic: x\n  Samples: s\n  WeightSufUp: a\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' (weight) requires both WeightSufUp and WeightSufDown"},
      {"Systematic: x\n  Samples: s\n  WeightBase: w\n  UpSuffix: _u\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' (weight) requires WeightBase/WeightUpSuffix/WeightDownSuffix (or "
       "WeightUp/WeightDown)"},
      {"Systematic: x\n  Samples: s\n  Type: weight\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' (weight) requires WeightUp/WeightDown, WeightSufUp/WeightSufDown, or "
       "suffix expansion fields"},
      {"Systematic: x\n  Samples: s\n  FileUp: u\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' (tree) requires FileUp/FileDown"},
      {"Systematic: x\n  Samples: s\n  Type: shape\n  HistoNameUp: u\n", E::NotImplemented,
       "Not implemented: line 3: Systematic 'x' Type: shape is TRExFitter's shape systematic uncorrelated bin by bin "
       "(a ShapeSys, one parameter per bin), which this import does not build; Type HISTO gives the variation one "
       "parameter over all bins"},
      {"Systematic: x\n  Samples: s\n  Type: HISTO\n  HistoNameUp: u\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' (histo) requires HistoNameUp/HistoNameDown, or in ntuple form "
       "WeightSufUp, WeightUp, NtupleFilesUp, NtuplePathsUp, NtupleNameUp or SampleUp (or their Down forms)"},
      {"Systematic: x\n  Samples: s\n  Type: HISTO\n", E::NotImplemented,
       "Not implemented: line 1: Systematic 'x' (histo) requires HistoNameUp/HistoNameDown, or in ntuple form "
       "WeightSufUp, WeightUp, NtupleFilesUp, NtuplePathsUp, NtupleNameUp or SampleUp (or their Down forms)"},
      {"Systematic: x\n  Samples: s\n  Type: HISTO\n  NtupleFilesUp:\n", E::Validation,
       "Validation error: line 4: Systematic 'x' NtupleFilesUp: the list names nothing"},
      {"Systematic: x\n  Samples: s\n  Type: HISTO\n  WeightSufUp: 0.5\n  Symmetrisation: MIRROR\n", E::Validation,
       "Validation error: line 5: Systematic 'x' Symmetrisation: expected ONESIDED (the variation mirrored) or "
       "TWOSIDED (half the difference of up and down), got \"MIRROR\""},
      {"Systematic: x\n  Samples: s\n  OverallUp: 0.1\n  OverallDown: -0.1\n  Symmetrisation: ONESIDED\n",
       E::Validation,
       "Validation error: line 5: Systematic 'x' Symmetrisation: takes no effect in a norm systematic (its factors "
       "are as given)"},
  };
  // Something missing is reported at the header, a value that does not read at its own line. An
  // explicit Type is not overruled: `Type: norm` with two weights still asks for Lo and Hi. Half a
  // pair fails even when another form is complete, as WeightUp alone does beside a full set of
  // suffix entries. OverallDown -1 becomes the factor 1 - 1 = 0 and is refused, whereas Lo -0.1 is
  // tested as it stands. Shape is a known type, so its refusal explains itself and suggests HISTO
  // instead.
  for (const Case& c : cases) {
    const auto s = systematic_read(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    // The kind is checked apart from the text because it tells a systematic that cannot be built
    // from a value that is wrong, and a caller may treat the two differently.
    EXPECT_EQ(s.error().kind(), c.kind) << c.text;
    EXPECT_EQ(s.error().to_string(), c.message);
  }
}

TEST(TrexSystematic, NormFactorsAndShifts) {
  // The limits are what the reader must store after any shift, with `lo` belonging to the Down
  // side and `hi` to the Up side.
  struct Case {
    std::string entries;
    double lo;
    double hi;
  };
  // OverallUp and OverallDown are relative shifts whatever their size.
  const std::vector<Case> cases = {
      {"OverallUp: 0.1\nOverallDown: -0.1", 0.9, 1.1},
      {"OverallUp: 1.1\nOverallDown: 0.9", 1.9, 2.1},
      {"OverallUp: 0.2\nOverallDown: 0.7", 1.7, 1.2},
      {"OverallUp: 0.5\nOverallDown: -0.5", 0.5, 1.5},
      {"OverallUp: 0.5\nOverallDown: -0.2", 0.8, 1.5},
      {"Lo: 0.1\nHi: 0.2", 0.1, 0.2},                            // the Lo/Hi pair is never shifted
      {"Down: 0.95\nUp: 1.05", 0.95, 1.05},
  };
  // An Overall value is added to 1, so 0.1 gives 1.1 and even 1.1 gives 2.1; it is not taken for a
  // finished factor because it lies near 1. The sides are not sorted either: OverallUp 0.2 with
  // OverallDown 0.7 stores lo 1.7 above hi 1.2.
  for (const Case& c : cases) {
    const auto s = systematic_read_top(c.entries);
    ASSERT_TRUE(s.has_value()) << c.entries << ": " << s.error().to_string();
    // The fallback -99 matches none of the expected factors, so an unset side fails the check
    // without an empty optional being read. The comparison allows for rounding, since a sum such
    // as 1 + (-0.1) need not equal the literal 0.9 bit for bit.
    EXPECT_DOUBLE_EQ(s->lo.value_or(-99), c.lo) << c.entries;
    EXPECT_DOUBLE_EQ(s->hi.value_or(-99), c.hi) << c.entries;
  }
}

TEST(TrexSystematic, WeightForms) {
  const auto direct = systematic_read_top("WeightUp: wu\nWeightDown: wd");
  EXPECT_EQ(direct->weight_up, "wu");
  // Each form fills only its own fields: full weights leave the suffixes unset, and suffixes leave
  // the full weights unset. Code that uses a weight systematic has to look at both.
  EXPECT_EQ(direct->weight_suf_up, std::nullopt);
  const auto suffix = systematic_read_top("WeightSufUp: su\nWeightSufDown: sd");
  EXPECT_EQ(suffix->weight_up, std::nullopt);
  EXPECT_EQ(suffix->weight_suf_down, "sd");
  // The third form joins the base and a suffix as plain text, so w and _up give w_up. The two
  // suffix keys are spelled differently on purpose, as UpSuffix and SuffixDown are both accepted.
  const auto expanded = systematic_read_top("WeightBase: w\nUpSuffix: _up\nSuffixDown: _dn");
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(expanded->kind, K::Weight);
  // The joined names go into the fields of the direct form, so an expanded systematic can be used
  // like one written with WeightUp and WeightDown.
  EXPECT_EQ(expanded->weight_up, "w_up");
  EXPECT_EQ(expanded->weight_down, "w_dn");
  // The base is kept as well, although the two weights have already been built from it.
  EXPECT_EQ(expanded->weight_base, "w");
}

// A histo systematic in ntuple form: per side a weight suffix, a weight in
// place of the sample's, other files under other paths, another tree; a side
// left out is the nominal.
TEST(TrexSystematic, HistoInNtupleForm) {
  // Only the up side is given, in three entries that belong together: other files, another path
  // and a weight suffix. ONESIDED is allowed because there is one side to mirror.
  const auto generator = systematic_read_top(
      "Type: HISTO\nNtupleFilesUp: \"alt\",\"alt2\"\nNtuplePathsUp: p\nWeightSufUp: 0.5\nSymmetrisation: ONESIDED");
  ASSERT_TRUE(generator.has_value()) << generator.error().to_string();
  EXPECT_EQ(generator->kind, K::Histo);
  EXPECT_EQ(generator->ntuple_files_up, (std::vector<std::string>{"alt", "alt2"}));
  EXPECT_EQ(generator->ntuple_paths_up, (std::vector<std::string>{"p"}));
  EXPECT_EQ(generator->weight_suf_up, "0.5");
  // The missing side stays unset after reading. Neither the nominal nor a mirrored variation is
  // filled in here, so whoever builds the histograms must handle the gap.
  EXPECT_EQ(generator->ntuple_files_down, std::nullopt);
  EXPECT_EQ(generator->weight_suf_down, std::nullopt);
  EXPECT_EQ(generator->symmetrise, ntuple::Symmetrisation::OneSided);
  // The two sides need not use the same entries: the down side also changes the tree name, while
  // the up side has only its suffix.
  const auto weights = systematic_read_top("Type: HISTO\nWeightSufUp: u/n\nWeightSufDown: d/n\nNtupleNameDown: t");
  ASSERT_TRUE(weights.has_value()) << weights.error().to_string();
  EXPECT_EQ(weights->weight_suf_down, "d/n");
  EXPECT_EQ(weights->ntuple_name_down, "t");
  // Without a Symmetrisation line the value is None, and the two sides are not combined.
  EXPECT_EQ(weights->symmetrise, ntuple::Symmetrisation::None);
  // ONESIDED mirrors one variation, TWOSIDED takes two.
  for (const auto& [entries, problem] : std::vector<std::pair<std::string, std::string>>{
           {"Type: HISTO\nWeightSufUp: u\nWeightSufDown: d\nSymmetrisation: ONESIDED",
            "ONESIDED mirrors the one variation given, and this systematic gives both"},
           {"WeightUp: u\nWeightDown: d\nSymmetrisation: onesided",
            "ONESIDED mirrors the one variation given, and this systematic gives both"},
           {"Type: HISTO\nNtupleFilesDown: alt\nSymmetrisation: TWOSIDED",
            "TWOSIDED takes half the difference of an up and a down variation, and this systematic gives one only"},
       }) {
    // The rule counts sides, not entries, and holds for weight systematics as well as histo ones.
    // The second case has its kind inferred and the setting in small letters, and it is refused in
    // the same way.
    const auto r = systematic_read_top(entries);
    ASSERT_FALSE(r.has_value()) << entries;
    // Only the part from the systematic's name onwards is searched for, because the Symmetrisation
    // line stands at a different place in these texts.
    EXPECT_NE(r.error().to_string().find("Systematic 'sys' Symmetrisation: " + problem), std::string::npos)
        << r.error().to_string();
  }
  // Templates and ntuple entries in one block: the ntuple ones take no effect.
  EXPECT_EQ(systematic_read_top("Type: HISTO\nHistoNameUp: u\nHistoNameDown: d\nWeightSufUp: 2").error().to_string(),
            "Validation error: line 6: Systematic 'sys' WeightSufUp: takes no effect in this histo systematic (its "
            "variations come from other entries of the block)");
}

TEST(TrexSystematic, ScopeAndOptions) {
  using List = std::optional<std::vector<std::string>>;
  // This opening is placed before an indented Systematic to make it a child of region SR.
  const std::string region = "Region: SR\n  Variable: x,1,0,1\n";
  // A systematic inside a Sample block applies to that sample when it has no Samples line of its
  // own. An empty Samples line is different and is refused in the failure table.
  EXPECT_EQ(systematic_read("Sample: ttbar\n  File: f\n  Systematic: x\n    Lo: 0.9\n    Hi: 1.1\n")->samples,
            (std::vector<std::string>{"ttbar"}));
  EXPECT_EQ(systematic_read_top("Lo: 0.9\nHi: 1.1\nRegions: SR, CR")->regions, List({"SR", "CR"}));
  // The enclosing region becomes the region list, as it does for samples. Factors of exactly 1 are
  // valid, as the rule only asks for finite values above 0.
  EXPECT_EQ(systematic_read(region + "  Systematic: x\n    Samples: s\n    Lo: 1\n    Hi: 1\n")->regions, List({"SR"}));

  // Without Samples, and outside a Sample block: every MC sample.
  EXPECT_EQ(systematic_read("Systematic: x\n  Lo: 0.9\n  Hi: 1.1\n")->samples, (std::vector<std::string>{"all"}));

  // Several keys are repeated or left without a value to show which line counts. With the line
  // from the helper there are three Samples lines: s, t and u.
  const auto s = systematic_read_top(
      "WeightUp: a\nWeightDown: b\nSymmetrisation: TwoSided\nExcludeRegion:\nExcludeRegions: SR\nScaleUp: 1.5\n"
      "IsFreeParameter:\nPreSmoothing: off\nNuisanceParameter: alpha_x\nSamples: t\nSamples: u\n"
      "Exclude: a b");
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  // The setting is stored twice, once as written and once as the parsed value below, so the
  // spelling `TwoSided` survives. It is accepted here because both weights are given.
  EXPECT_EQ(s->symmetrisation, "TwoSided");
  EXPECT_EQ(s->symmetrise, ntuple::Symmetrisation::TwoSided);
  // ExcludeRegion without a value comes before `ExcludeRegions: SR`, and the result is no list at
  // all: SR does not show up.
  EXPECT_EQ(s->exclude_regions, std::nullopt);
  EXPECT_EQ(s->scale_up, 1.5);
  // A flag without a value is on, so IsFreeParameter followed by nothing gives true, while
  // PreSmoothing needs its `off` to give false.
  EXPECT_EQ(s->is_free_parameter, true);
  EXPECT_EQ(s->pre_smoothing, false);
  EXPECT_EQ(s->nuisance_parameter, "alpha_x");
  // The last Samples line replaces the earlier ones, so s and t are gone and nothing is merged.
  EXPECT_EQ(s->samples, (std::vector<std::string>{"u"}));
  // Blanks separate the items of this list when there are no commas.
  EXPECT_EQ(s->exclude, List({"a", "b"}));
  // The later Type line wins. If norm were kept, the block would be refused for lack of Lo and Hi,
  // so reading it at all depends on this rule.
  EXPECT_EQ(systematic_read_top("Type: norm\nType: weight\nWeightUp: a\nWeightDown: b")->kind, K::Weight);
}

}  // namespace
}  // namespace qx::translate::trex
