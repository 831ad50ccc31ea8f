// Reading cabinetry configurations: the kinds of value (text, optional text,
// number, boolean, names, bounds, variant), presence and defaults, and the
// refusals with the reader's messages.
#include "translate/cabinetry/config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include "test_paths.hpp"

namespace qx::translate::cabinetry {
namespace {

using Names = std::vector<std::string>;

// A valid document whose pieces the cases replace.
struct Doc {
  // Ends in a newline, as the other filled pieces do, so that the next piece starts its top-level
  // key in column 1. It gives neither a Poi nor a Fixed list; the cases for those replace the
  // whole string.
  std::string general = "General:\n  Measurement: meas\n  InputPath: in\n  HistogramFolder: hist\n";
  // The region SR and the factor mu below decide which parameters exist, `mu` and `staterror_SR`.
  // The message expected for an unknown POI lists exactly these, so a change of either name
  // changes that text.
  std::string regions = "Regions:\n  - Name: SR\n";
  std::string samples = "Samples:\n  - Name: sig\n";
  std::string norm_factors = "NormFactors:\n  - Name: mu\n";
  // Empty by default, so the plain document has no Systematics key at all and must still read.
  std::string systematics;
  // The pieces are joined in a fixed order and nothing is added between them. A case may append to
  // the result, and an unindented key then lands at the top level, as `Tree: x` does below.
  std::string text() const { return general + regions + samples + norm_factors + systematics; }
};

// A failed read is recorded without stopping the test, and a default-constructed configuration
// stands in for the result. An index into one of its lists is therefore best preceded by an ASSERT
// on the size.
CabinetryConfig read_ok(const std::string& text) {
  auto c = CabinetryConfig::from_yaml_str(text);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string()) << "\n" << text;
  return c ? *c : CabinetryConfig{};
}

// Folds success and refusal into one string, so that a table of cases can hold the expected
// outcome as plain text. The word "ok" marks a document that was read.
std::string read_error(const std::string& text) {
  auto c = CabinetryConfig::from_yaml_str(text);
  return c ? "ok" : c.error().to_string();
}

// An empty needle is found at position 0 of any text, so an expected error of "" would match every
// outcome, "ok" included. The tables that use "" for success test for it before they call this.
bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The refusal shared by the fields that take either one text or a list of texts: Regions, Samples
// and SamplePath. A number, a boolean, a mapping or a list holding a number all end in this
// message.
const std::string kNames = "data did not match any variant of untagged enum StringOrArray";

TEST(CabinetryConfigReader, ReferenceExamplesRead) {
  // cabinetry's own example configurations (reference/cabinetry).
  for (const char* name : {"config_example.yml", "config_histograms.yml"}) {
    // The directory is a macro set by the build, so the test does not depend on the directory it
    // is run from.
    const std::string path = std::string(TARVELIN_REFERENCE_DIR) + "/cabinetry/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // FAIL leaves the test body at once, so an absent file is a failure and not a silent skip, and
    // the null pointer never reaches fread.
    if (f == nullptr) FAIL() << "reference/cabinetry is absent: " << path;
    std::string text;
    char buf[4096];
    // The buffer has no terminating zero, so the count from fread must be passed to append. The
    // loop ends at the first read that returns 0 bytes.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    const CabinetryConfig c = read_ok(text);
    EXPECT_EQ(c.general.measurement, "minimal_example") << name;
    EXPECT_EQ(c.general.poi, "Signal_norm") << name;  // spelled POI there
    // The size checks must be ASSERTs, because the lines after them index into the lists.
    ASSERT_EQ(c.samples.size(), 3u) << name;
    EXPECT_TRUE(c.samples[0].data) << name;
    ASSERT_EQ(c.systematics.size(), 3u) << name;
    EXPECT_EQ(c.systematics[0].type, SystematicType::Normalization);
    // An exact comparison of doubles: it holds when the reader turns the decimal text into the
    // same nearest double as the compiler does for the literal.
    EXPECT_EQ(c.systematics[0].up.normalization, 0.05);
    EXPECT_EQ(c.systematics[0].down.normalization, -0.05);
    EXPECT_EQ(c.systematics[1].type, SystematicType::NormPlusShape);
    EXPECT_TRUE(c.systematics[1].down.symmetrize);
    // Built from one string, which is the scalar form of the value; a list of names is built from
    // Names instead, as in the sample cases further down.
    EXPECT_EQ(c.systematics[1].samples, (StringOrArray{"Background"}));
    ASSERT_EQ(c.norm_factors.size(), 1u);
    EXPECT_EQ(c.norm_factors[0].nominal, 1.0);
    EXPECT_EQ(c.norm_factors[0].bounds, (Bounds{0.0, 10.0}));
  }
}

// Each case joins some of the default pieces with a replaced or added one, and pairs the text with
// the outcome expected for it.
TEST(CabinetryConfigReader, TopLevelPresenceAndShapes) {
  struct Case {
    std::string text;
    std::string error;  // "ok" or a part of the message
  };
  const Doc d;
  // An empty document counts as a mapping without keys, while an explicit null or a sequence has
  // the wrong type. The same split holds one level down: `NormFactors:` with nothing after it
  // reads as an empty list, but `~` and `null` are refused. When several sections are absent, the
  // first in the order General, Regions, Samples, NormFactors is named, so general plus samples
  // reports Regions although NormFactors is missing too.
  const std::vector<Case> cases = {
      {"", "missing field `General`"},
      {"# only a comment\n", "missing field `General`"},
      {"---\n", "missing field `General`"},
      {"- a\n", "invalid type: sequence, expected struct CabinetryConfig"},
      {"~\n", "expected struct CabinetryConfig"},
      {d.general + d.samples, "missing field `Regions`"},
      {d.general + d.regions + d.samples, "missing field `NormFactors`"},
      {d.general + d.regions + d.samples + "NormFactors:\n", "ok"},
      {d.general + d.regions + d.samples + "NormFactors: []\nSystematics:\n", "ok"},
      {d.general + "Regions: ~\n" + d.samples + d.norm_factors, "invalid type"},
      {d.general + d.regions + d.samples + "NormFactors: null\n", "invalid type"},
      {d.general + d.regions + d.samples + "NormFactors: mu\n", "invalid type"},
      {d.general + d.regions + d.samples + "NormFactors: {Name: mu}\n", "invalid type"},
      {d.text() + "Systematics: ~\n", "invalid type"},
      {"General:\n" + d.regions + d.samples + d.norm_factors, "missing field `Measurement`"},
      {"General:\n  Measurement: m\n  InputPath: i\n" + d.regions + d.samples + d.norm_factors,
       "missing field `HistogramFolder`"},
      {d.text() + "Tree: x\n", "Tree: unknown key `Tree` (expected one of `General`, `Regions`, `Samples`, "
                                "`NormFactors`, `Systematics`)"},
      {d.text() + "---\nGeneral: {}\n", "more than one document is not supported"},
      {d.text() + "Regions: []\n", "duplicate field `Regions`"},
      {"General: [\n", "YAML parse error: "},
  };
  for (const auto& c : cases) {
    const std::string got = read_error(c.text);
    // Success is compared as a whole string, because a search for "ok" inside the result could
    // also match a part of some message.
    if (c.error == "ok") {
      EXPECT_EQ(got, "ok") << c.text;
    } else {
      // Every refusal in this table arises while the text is being read and carries this prefix.
      // The checks made on names afterwards, such as the one for an unknown POI, give messages
      // without it.
      EXPECT_TRUE(got.starts_with("YAML parse error: ")) << got;
      EXPECT_TRUE(contains(got, c.error)) << c.text << "\n-> " << got;
    }
  }
  // With the Systematics key left out the list is empty, the same as for the key without a value
  // in the table.
  const CabinetryConfig c = read_ok(d.text());
  EXPECT_TRUE(c.systematics.empty());
  // The table looks for a part of the message, so one message is compared here in full, to show
  // that nothing stands between prefix and reason or after it.
  EXPECT_EQ(read_error("- a\n"), "YAML parse error: invalid type: sequence, expected struct CabinetryConfig");
}

TEST(CabinetryConfigReader, GeneralPoiSpellingsAndFixed) {
  Doc d;
  // An optional text that is absent reads as an empty string and not as an error.
  EXPECT_EQ(read_ok(d.text()).general.poi, "");
  EXPECT_EQ(read_ok(d.text()).general.variation_path, "");
  // Both spellings fill the same field, general.poi.
  for (const char* key : {"Poi", "POI"}) {
    d.general = "General:\n  Measurement: m\n  " + std::string(key) + ": mu\n  InputPath: i\n  HistogramFolder: h\n";
    EXPECT_EQ(read_ok(d.text()).general.poi, "mu") << key;
  }
  // Since the two spellings share one field, giving both is a duplicate even though the keys
  // differ as text. The message uses the spelling Poi, although the second key found is POI.
  d.general = "General:\n  Measurement: m\n  Poi: a\n  POI: b\n  InputPath: i\n  HistogramFolder: h\n";
  EXPECT_TRUE(contains(read_error(d.text()), "duplicate field `Poi`")) << read_error(d.text());
  // Another letter case is no spelling of the key; a POI or a fixed
  // parameter must be one the configuration makes (a tilde is a text).
  d.general = "General:\n  Measurement: m\n  poi: mu\n  InputPath: i\n  HistogramFolder: h\n";
  // The position counts from 1: `poi` stands on the third line of the text, after `General:` and
  // `Measurement`, and its two spaces of indent put it in column 3.
  EXPECT_EQ(read_error(d.text()),
            "YAML parse error: General.poi: unknown key `poi` (did you mean `Poi`?) at line 3 column 3");
  d.general = "General:\n  Measurement: m\n  Poi: ~\n  InputPath: i\n  HistogramFolder: h\n";
  // The tilde is kept as the text `~` and then looked up among the parameters. This check names
  // the field General.POI even though the document spelled it Poi, and it gives no line or column.
  EXPECT_EQ(read_error(d.text()),
            "General.POI: unknown parameter `~`; the configuration's parameters are `mu`, `staterror_SR`");
  d.general = "General:\n  Measurement: m\n  POI: staterror_sr\n  InputPath: i\n  HistogramFolder: h\n";
  EXPECT_TRUE(contains(read_error(d.text()), "unknown parameter `staterror_sr` (did you mean `staterror_SR`?)"));
  // A key without a value counts as present with an empty text. That satisfies the required
  // Measurement, and an empty Poi is not looked up among the parameters.
  d.general = "General:\n  Measurement:\n  Poi:\n  InputPath: i\n  HistogramFolder: h\n";
  EXPECT_EQ(read_ok(d.text()).general.measurement, "");
  EXPECT_EQ(read_ok(d.text()).general.poi, "");

  d.general =
      "General:\n  Measurement: m\n  InputPath: i\n  HistogramFolder: h\n  Fixed:\n    - Name: mu\n      "
      "Value: 1\n    - Name: staterror_SR\n      Value: -2.5\n";
  // Taken by value, because read_ok returns a temporary that is gone at the end of this statement;
  // a reference to its member would dangle.
  const auto fixed = read_ok(d.text()).general.fixed;
  ASSERT_EQ(fixed.size(), 2u);
  // The document says `1`, so an integer is accepted where a number is expected.
  EXPECT_EQ(fixed[0].value, 1.0);
  EXPECT_EQ(fixed[1].value, -2.5);
  // A value that is no finite number would reach the workspace as null.
  d.general =
      "General:\n  Measurement: m\n  InputPath: i\n  HistogramFolder: h\n  Fixed:\n    - {Name: mu, Value: -.inf}\n";
  EXPECT_TRUE(contains(read_error(d.text()), "General.Fixed[0].Value: invalid value: -inf, expected a finite number"));
  // In order: no Value, a quoted number, an entry with nothing in it, a parameter that the
  // configuration does not make, and one parameter fixed twice. The loop only asks that they are
  // refused; the first and the last have their messages checked after it.
  for (const char* bad : {"    - Name: mu\n", "    - Name: mu\n      Value: '1'\n", "    -\n",
                          "    - {Name: a, Value: 1}\n", "    - {Name: mu, Value: 1}\n    - {Name: mu, Value: 2}\n"}) {
    d.general = "General:\n  Measurement: m\n  InputPath: i\n  HistogramFolder: h\n  Fixed:\n" + std::string(bad);
    EXPECT_NE(read_error(d.text()), "ok") << bad;
  }
  d.general = "General:\n  Measurement: m\n  InputPath: i\n  HistogramFolder: h\n  Fixed:\n    - Name: mu\n";
  EXPECT_TRUE(contains(read_error(d.text()), "missing field `Value`"));
  d.general = "General:\n  Measurement: m\n  InputPath: i\n  HistogramFolder: h\n  Fixed:\n    - {Name: mu, Value: 1}\n"
              "    - {Name: mu, Value: 2}\n";
  // Entries are counted from 0, so the complaint is about the second entry, the one that repeats
  // the name.
  EXPECT_EQ(read_error(d.text()), "General.Fixed[1].Name: `mu` is fixed twice");
}

TEST(CabinetryConfigReader, RegionAndSampleKinds) {
  struct Case {
    std::string region;  // the entries after "- Name: SR"
    std::string error;   // "" when it reads
  };
  // For an optional field a tilde or an empty value means that it is absent, so `Binning: ~` reads
  // while `Binning: []` is refused as a binning with 0 edges. In [100, 0] the edge at index 1 is
  // 0, which does not exceed the 100 before it. `Name: again` is a duplicate because the loop has
  // already written a Name.
  const std::vector<Case> region_cases = {
      {"    Binning: [0, 50, 100]\n", ""},
      {"    Binning: [100, 0]\n", "Regions[0].Binning: bin edges must increase strictly: edge 1 (0) follows 100"},
      {"    Binning: [0, .inf]\n", "bin edge 1 is inf: bin edges must be finite"},
      {"    Binning: []\n", "a binning needs at least two edges, got 0"},
      {"    Binning: ~\n", ""},
      {"    Binning: 5\n", "invalid type"},
      {"    Variable: ~\n", ""},
      {"    Variable:\n", ""},
      {"    Name: again\n", "duplicate field `Name`"},
  };
  for (const auto& c : region_cases) {
    Doc d;
    // The four spaces at the start of the case text keep it inside the entry that `- Name: SR`
    // opens.
    d.regions = "Regions:\n  - Name: SR\n" + c.region;
    const std::string got = read_error(d.text());
    if (c.error.empty()) {
      EXPECT_EQ(got, "ok") << c.region;
    } else {
      EXPECT_TRUE(contains(got, c.error)) << c.region << " -> " << got;
    }
  }
  Doc d;
  // Name is a plain text field, so a bare 2018 becomes "2018" and a tilde becomes "~". Variable is
  // optional, and there the same tilde means no value.
  d.regions = "Regions:\n  - Name: SR\n    Binning: [0, 50, 100]\n  - Name: 2018\n    Variable: ~\n  - Name: ~\n";
  const auto regions = read_ok(d.text()).regions;
  EXPECT_EQ(regions[0].binning, (std::vector<double>{0.0, 50.0, 100.0}));
  EXPECT_EQ(regions[1].name, "2018");
  EXPECT_FALSE(regions[1].variable);
  EXPECT_EQ(regions[2].name, "~");
  // A dash with nothing after it is read as an entry without keys, so the complaint is the missing
  // Name and not a wrong type.
  d.regions = "Regions:\n  - Name: SR\n  -\n";
  EXPECT_TRUE(contains(read_error(d.text()), "missing field `Name`"));

  struct SampleCase {
    std::string entries;
    std::string error;
  };
  // A boolean must be an unquoted true: `yes`, an empty value, a tilde and the quoted 'true' are
  // all refused. Regions is stricter than Name about text: a bare 2018 is taken as a number and
  // matches neither form of the value.
  const std::vector<SampleCase> sample_cases = {
      {"    Data: True\n", ""},          {"    Data: yes\n", "invalid type"},      {"    Data:\n", "invalid type"},
      {"    Data: ~\n", "invalid type"}, {"    Data: 'true'\n", "invalid type"},   {"    Regions: 2018\n", kNames},
      {"    Regions: true\n", kNames},   {"    Regions: [SR, 5]\n", kNames},       {"    Regions: {a: b}\n", kNames},
      {"    SamplePath: 1.5\n", kNames}, {"    Binning: 3\n", "Samples[0].Binning: unknown key `Binning`"},
      // A region the configuration does not have.
      {"    Regions: [SR, VR]\n",
       "Samples[0].Regions: unknown region `VR` (did you mean `SR`?); the configuration's regions are `SR`"},
  };
  for (const auto& c : sample_cases) {
    Doc doc;
    doc.samples = "Samples:\n  - Name: sig\n" + c.entries;
    const std::string got = read_error(doc.text());
    if (c.error.empty()) {
      EXPECT_EQ(got, "ok") << c.entries;
    } else {
      EXPECT_TRUE(contains(got, c.error)) << c.entries << " -> " << got;
    }
  }
  // Starts again from the defaults, as the regions were just replaced by a broken list. The
  // samples below refer to CR and 2018, which must exist or the reader refuses the names.
  d = Doc{};
  d.regions = "Regions:\n  - Name: SR\n  - Name: CR\n  - Name: '2018'\n";
  d.samples =
      "Samples:\n  - Name: a\n    Regions: SR\n  - Name: b\n    Regions: [SR, CR]\n    Data: TRUE\n"
      "  - Name: c\n    Regions: []\n    DisableStaterror: true\n  - Name: d\n    Regions: '2018'\n"
      "  - Name: e\n    Regions: ~\n";
  const auto samples = read_ok(d.text()).samples;
  EXPECT_EQ(samples[0].regions, (StringOrArray{"SR"}));
  EXPECT_EQ(samples[1].regions, (StringOrArray{Names{"SR", "CR"}}));
  EXPECT_TRUE(samples[1].data);
  // An empty list is a value of its own and differs from an absent filter, which sample e has
  // below. The conversion relies on this: an empty list matches nothing, while an absent one does
  // not restrict.
  EXPECT_EQ(samples[2].regions, (StringOrArray{Names{}}));
  EXPECT_TRUE(samples[2].disable_staterror);
  // The quotes make the difference: '2018' is a text and matches the region of that name, while
  // the bare number is refused in the table above.
  EXPECT_EQ(samples[3].regions, (StringOrArray{"2018"}));
  EXPECT_FALSE(samples[4].regions);
  EXPECT_FALSE(samples[4].data);
  EXPECT_FALSE(samples[4].disable_staterror);
}

TEST(CabinetryConfigReader, NormFactorsAndSystematics) {
  struct Case {
    std::string block;
    std::string error;
  };
  // Up and Down without a value read as templates with no fields set. Type is left out so that a
  // case can append it; its four spaces of indent close Down and return to the entry.
  const std::string sys = "Systematics:\n  - Name: s\n    Up:\n    Down:\n";
  const std::string norm_sys =
      "Systematics:\n  - Name: s\n    Up: {Normalization: 0.1}\n    Down: {Normalization: -0.1}\n";
  // Equal bounds [2, 2] pass because the lower one is not above the upper one. A shift of -1 is
  // refused as it would give the factor 1 + (-1) = 0. `Up:` without a value is an empty template,
  // but `~`, `[]` and a quoted empty text are not templates. `Smoothing:` without a value reads,
  // while `Smoothing: {}` is a block that lacks its Algorithm.
  const std::vector<Case> cases = {
      {"NormFactors:\n  - Name: mu\n    Bounds: [10, 0]\n",
       "invalid value: [10, 0], expected finite bounds with the lower one not above the upper one"},
      {"NormFactors:\n  - Name: mu\n    Bounds: [0, .inf]\n", "invalid value: [0, inf], expected finite bounds"},
      {"NormFactors:\n  - Name: mu\n    Bounds: [2, 2]\n", ""},
      {"NormFactors:\n  - Name: mu\n    Nominal: 7\n    Bounds: [0, 5]\n", "Nominal 7 lies outside Bounds [0, 5]"},
      {"NormFactors:\n  - Name: mu\n    Nominal: .nan\n", "Nominal NaN is not a finite number"},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up: {Normalization: 0.1}\n    Down: {Normalization: "
       "-1}\n",
       "Systematics[0].Down.Normalization: invalid value: -1, expected a finite relative shift above -1"},
      {"NormFactors:\n  - Name: mu\n    Bounds: [1]\n", "invalid length 1"},
      {"NormFactors:\n  - Name: mu\n    Bounds: [1, 2, 3]\n", "invalid length 3"},
      {"NormFactors:\n  - Name: mu\n    Bounds: []\n", "invalid length 0"},
      {"NormFactors:\n  - Name: mu\n    Bounds: 3\n", "invalid type"},
      {"NormFactors:\n  - Name: mu\n    Bounds: [a, 1]\n", "invalid type"},
      {"NormFactors:\n  - Name: mu\n    Nominal: '1.0'\n", "invalid type"},
      {"NormFactors:\n  - Name: mu\n    Nominal: 1\n    Nominal: 2\n", "duplicate field `Nominal`"},
      {"NormFactors:\n  - Name: mu\n    Samples: [signal, 5]\n", kNames},
      {"NormFactors:\n  -\n", "missing field `Name`"},
      {sys + "    Type: NormPlusShape\n", ""},
      {norm_sys + "    Type: \"Normalization\"\n", ""},
      {sys + "    Type: normalization\n",
       "unknown variant `normalization`, expected `Normalization` or `NormPlusShape`"},
      {sys + "    Type: Shape\n", "unknown variant `Shape`"},
      {sys + "    Type: 0\n", "unknown variant `0`"},
      {sys + "    Type:\n", "unknown variant ``"},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up: {}\n", "missing field `Down`"},
      {"Systematics:\n  - Name: s\n    Down: {}\n", "missing field `Type`"},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up: ~\n    Down:\n",
       "expected struct VariationTemplate"},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up: []\n    Down:\n",
       "expected struct VariationTemplate"},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up: ''\n    Down:\n",
       "expected struct VariationTemplate"},
      {sys + "    Type: Normalization\n    Smoothing:\n      Regions: SR\n", "missing field `Algorithm`"},
      {sys + "    Type: Normalization\n    Smoothing: {}\n", "missing field `Algorithm`"},
      {norm_sys + "    Type: Normalization\n    Smoothing:\n", ""},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up:\n      Symmetrize: yes\n    Down:\n",
       "invalid type"},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up:\n      Symmetrize: 'true'\n    Down:\n",
       "invalid type"},
      {"Systematics:\n  - Name: s\n    Type: Normalization\n    Up:\n      Symmetrize: ~\n    Down:\n", "invalid type"},
  };
  for (const auto& c : cases) {
    Doc d;
    // The first word of the block tells which piece it belongs to. A factor block replaces the
    // default one, whereas a systematics block fills the empty piece and leaves the factor mu in
    // place.
    if (c.block.starts_with("NormFactors")) {
      d.norm_factors = c.block;
    } else {
      d.systematics = c.block;
    }
    const std::string got = read_error(d.text());
    if (c.error.empty()) {
      EXPECT_EQ(got, "ok") << c.block;
    } else {
      EXPECT_TRUE(contains(got, c.error)) << c.block << " -> " << got;
    }
  }

  Doc d;
  d.samples = "Samples:\n  - Name: signal\n";
  // The second factor gives each field its emptiest form: Name becomes an empty text, the tildes
  // leave Nominal and Bounds unset, and Samples is a list with no names.
  d.norm_factors =
      "NormFactors:\n  - Name: mu\n    Nominal: 1\n    Bounds: [0, 10]\n    Samples: signal\n"
      "  - Name:\n    Nominal: ~\n    Bounds: ~\n    Samples: []\n";
  // The tilde under Down leaves Normalization unset. Symmetrize has no such state: it is a plain
  // boolean that is false when left out and refuses a tilde, as the table above shows.
  d.systematics =
      "Systematics:\n  - Name: s\n    Type: NormPlusShape\n    ModifierName: m\n    Up:\n      Normalization: 0.1\n"
      "      SamplePath: [a.root, b.root]\n    Down:\n      Normalization: ~\n      Symmetrize: True\n"
      "    Smoothing:\n      Algorithm: anything\n  - Name: t\n    Type: Normalization\n    Up: {Normalization: 0.1}\n"
      "    Down: {Normalization: -0.1}\n    ModifierName: ~\n";
  const CabinetryConfig c = read_ok(d.text());
  EXPECT_EQ(c.norm_factors[0].nominal, 1.0);
  EXPECT_EQ(c.norm_factors[0].bounds, (Bounds{0.0, 10.0}));
  EXPECT_EQ(c.norm_factors[0].samples, (StringOrArray{"signal"}));
  EXPECT_EQ(c.norm_factors[1].name, "");
  EXPECT_FALSE(c.norm_factors[1].nominal);
  EXPECT_FALSE(c.norm_factors[1].bounds);
  EXPECT_EQ(c.norm_factors[1].samples, (StringOrArray{Names{}}));
  const SystematicBlock& s = c.systematics[0];
  EXPECT_EQ(s.modifier_name, "m");
  EXPECT_EQ(s.up.normalization, 0.1);
  EXPECT_FALSE(s.up.symmetrize);
  EXPECT_EQ(s.up.sample_path, (StringOrArray{Names{"a.root", "b.root"}}));
  EXPECT_FALSE(s.down.normalization);
  EXPECT_TRUE(s.down.symmetrize);
  // Must be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(s.smoothing);
  // The algorithm is kept as free text; unlike Type it is not compared with a list of known names.
  EXPECT_EQ(s.smoothing->algorithm, "anything");
  EXPECT_FALSE(c.systematics[1].modifier_name);
  EXPECT_FALSE(c.systematics[1].smoothing);
}

// JSON in this form is also YAML in flow style, so one reader takes both texts and no separate
// entry point is needed.
TEST(CabinetryConfigReader, JsonFormReadsTheSame) {
  const std::string yaml_text =
      "General:\n  Measurement: m\n  POI: mu\n  InputPath: i\n  HistogramFolder: h\n"
      "Regions:\n  - Name: SR\n    Binning: [0, 1]\n"
      "Samples:\n  - Name: data\n    Data: true\n  - Name: sig\n    Regions: [SR]\n"
      "NormFactors:\n  - Name: mu\n    Nominal: 1\n    Bounds: [0, 5]\n"
      "Systematics:\n  - Name: lumi\n    Type: Normalization\n    Up: {Normalization: 0.02}\n"
      "    Down: {Normalization: -0.02}\n";
  const std::string json_text = R"({"General": {"Measurement": "m", "POI": "mu", "InputPath": "i",
      "HistogramFolder": "h"}, "Regions": [{"Name": "SR", "Binning": [0, 1]}],
      "Samples": [{"Name": "data", "Data": true}, {"Name": "sig", "Regions": ["SR"]}],
      "NormFactors": [{"Name": "mu", "Nominal": 1, "Bounds": [0, 5]}],
      "Systematics": [{"Name": "lumi", "Type": "Normalization", "Up": {"Normalization": 0.02},
      "Down": {"Normalization": -0.02}}]})";
  const CabinetryConfig a = read_ok(yaml_text);
  const CabinetryConfig b = read_ok(json_text);
  // The two results are compared with each other and not with literals, so these lines show
  // agreement between the forms. That both texts were read at all is checked inside read_ok.
  EXPECT_EQ(a.general.poi, b.general.poi);
  EXPECT_EQ(a.regions[0].binning, b.regions[0].binning);
  EXPECT_EQ(a.samples[0].data, b.samples[0].data);
  EXPECT_EQ(a.samples[1].regions, b.samples[1].regions);
  EXPECT_EQ(a.norm_factors[0].bounds, b.norm_factors[0].bounds);
  EXPECT_EQ(a.systematics[0].up.normalization, b.systematics[0].up.normalization);
}

}  // namespace
}  // namespace qx::translate::cabinetry
