// Reading unbinned specification documents: YAML and JSON to the same
// records, the direct records' loose text rule against the unions' strict
// kinds, the sequence forms, integer tags and key positions, the loader's
// three messages, and a table of documents with the reader's exact messages.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "unbinned/spec/reader.hpp"

namespace qx::unbinned::spec {
namespace {

namespace fs = std::filesystem;

// A valid document whose first process's pdf, yield, constraint or data is
// replaced by the given text (a YAML flow or block fragment).
std::string document(const std::string& pdf = "{type: gaussian, observable: x, params: [mu, sigma]}",
                     const std::string& yield = "{type: parameter, name: nu}",
                     const std::string& extra_channel_keys = "", const std::string& parameter_extra = "") {
  // The fragments are pasted in as they are, so each caller supplies its own layout. `pdf` and
  // `yield` follow their keys on the same line, `extra_channel_keys` must be whole lines indented
  // by four spaces and ending in a newline, and `parameter_extra` lands inside the flow map of
  // `mu`, so it must begin with a comma, as in ", init: '1'".
  return "schema_version: tarvelin_unbinned_spec_v0\n"
         "model:\n"
         "  poi: mu\n"
         "  parameters:\n"
         "    - {name: mu, init: 1, bounds: [0, 10]" +
         parameter_extra +
         "}\n"
         "    - {name: sigma, init: 1, bounds: [0.1, 5]}\n"
         "    - {name: nu, init: 10, bounds: [0, 100]}\n"
         "channels:\n"
         "  - name: sr\n" +
         extra_channel_keys +
         "    data: {file: events.parquet}\n"
         "    observables: [{name: x, bounds: [0, 10]}]\n"
         "    processes:\n"
         "      - name: sig\n"
         "        pdf: " +
         pdf +
         "\n"
         "        yield: " +
         yield + "\n";
}

// Folds both outcomes into one string so that a row can be checked with a single comparison. Only
// the message is kept; the path and position held by the error are dropped, so a change in those
// does not show up in the tests that use this.
std::string read_message(const std::string& text) {
  auto r = read_unbinned_spec_text(text);
  return r ? "ok" : r.error().message;
}

// Returns a reference into `s`, which must outlive it. `at` throws when the channel or process is
// absent, so a document read with an empty list fails the test instead of indexing past the end.
const PdfSpec& first_pdf(const UnbinnedSpecV0& s) { return s.channels.at(0).processes.at(0).pdf; }

TEST(SpecReader, YamlAndJsonReadAlike) {
  // The strings here are mostly plain scalars, while "x > 1" and "x * 2" are quoted. Two spellings
  // differ on purpose by position: `interp` in the density takes the lower-case `code4p`, and
  // `interp_code` in the yield modifier is free text written `Code4p`.
  const std::string yaml = R"(
schema_version: tarvelin_unbinned_spec_v0
$schema: ./schema.json
model:
  poi: mu
  parameters:
    - name: mu
      init: 1
      bounds: [0, 10]
      constraint: {type: gaussian, mean: 1, sigma: 0.5}
channels:
  - name: sr
    include_in_fit: false
    data: {file: data/ev.root, tree: t, selection: "x > 1", weight: w, format: root}
    observables:
      - {name: x, expr: "x * 2", bounds: [0, 10]}
    processes:
      - name: sig
        pdf:
          type: histogram_from_tree
          observable: x
          bin_edges: [0, 5, 10]
          source: {file: train.root, tree: t}
          max_events: 100
          weight_systematics: [{param: mu, up: wu, down: wd, interp: code4p, apply_to_yield: false}]
        yield:
          type: scaled
          base_yield: 100
          scale: mu
          modifiers: [{type: weight_sys, param: mu, lo: 0.9, hi: 1.1, interp_code: Code4p}]
)";
  // Holds the same keys and values as the YAML above, in the same order. A field added to one text
  // must be added to the other, or the comparison of the two debug texts below no longer compares
  // like with like.
  const std::string json = R"({"schema_version": "tarvelin_unbinned_spec_v0", "$schema": "./schema.json",
    "model": {"poi": "mu", "parameters": [{"name": "mu", "init": 1, "bounds": [0, 10],
      "constraint": {"type": "gaussian", "mean": 1, "sigma": 0.5}}]},
    "channels": [{"name": "sr", "include_in_fit": false,
      "data": {"file": "data/ev.root", "tree": "t", "selection": "x > 1", "weight": "w", "format": "root"},
      "observables": [{"name": "x", "expr": "x * 2", "bounds": [0, 10]}],
      "processes": [{"name": "sig",
        "pdf": {"type": "histogram_from_tree", "observable": "x", "bin_edges": [0, 5, 10],
                "source": {"file": "train.root", "tree": "t"}, "max_events": 100,
                "weight_systematics": [{"param": "mu", "up": "wu", "down": "wd", "interp": "code4p",
                                        "apply_to_yield": false}]},
        "yield": {"type": "scaled", "base_yield": 100, "scale": "mu",
                  "modifiers": [{"type": "weight_sys", "param": "mu", "lo": 0.9, "hi": 1.1,
                                 "interp_code": "Code4p"}]}}]}]})";
  // Both texts go through the same function with no hint of their format, so the reader has to
  // accept JSON from the content alone.
  auto a = read_unbinned_spec_text(yaml);
  auto b = read_unbinned_spec_text(json);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(b) << b.error().to_string();
  // The pointers refer to the values held by `a` and `b`, so the two assertions above must come
  // first: dereferencing a failed result is not allowed.
  for (const UnbinnedSpecV0* s : {&*a, &*b}) {
    EXPECT_EQ(s->schema, "./schema.json");
    // The integers 0 and 10 in the document arrive as doubles. The extra parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(s->model.parameters[0].bounds, (std::pair{0.0, 10.0}));
    // A fatal check, because the next line reaches through the optional.
    ASSERT_TRUE(s->model.parameters[0].constraint);
    EXPECT_EQ(s->model.parameters[0].constraint->sigma, 0.5);
    const ChannelSpec& c = s->channels[0];
    EXPECT_FALSE(c.include_in_fit);
    EXPECT_EQ(c.data.format, DataFormat::Root);
    EXPECT_EQ(c.observables[0].expr, "x * 2");
    const YieldSpec& y = c.processes[0].yield;
    EXPECT_EQ(y.kind, YieldSpec::Kind::Scaled);
    ASSERT_EQ(y.modifiers.size(), 1u);
    EXPECT_EQ(y.modifiers[0].kind, RateModifierSpec::Kind::WeightSys);
    // The modifier keeps the text as written, capital letter included. The `interp` of a weight
    // systematic is instead matched against a fixed set, where `Code4p` is refused, as a row of
    // RefusedDocuments shows.
    EXPECT_EQ(y.modifiers[0].interp_code, "Code4p");
  }
  // Comparing the printed form covers the fields of the density in one step, including those the
  // loop above leaves out.
  EXPECT_EQ(debug_text(first_pdf(*a)), debug_text(first_pdf(*b)));
  // Besides the values given, this pins what omitted keys read to: `pseudo_count` and the source's
  // `channel`, `selection`, `weight` and `format` are None, `apply_to_shape` is true and
  // `horizontal_systematics` is an empty list. Integer bin edges print as floating point, whereas
  // `max_events` stays an integer.
  EXPECT_EQ(debug_text(first_pdf(*a)),
            "HistogramFromTree { observable: \"x\", bin_edges: [0.0, 5.0, 10.0], pseudo_count: None, source: DataSpec "
            "{ file: \"train.root\", tree: Some(\"t\"), channel: None, selection: None, weight: None, format: None }, "
            "max_events: Some(100), weight_systematics: [WeightSystematicSpec { param: \"mu\", up: \"wu\", down: "
            "\"wd\", interp: Code4p, apply_to_shape: true, apply_to_yield: false }], horizontal_systematics: [] }");
}

// The forms a density record may take, and what each reads to.
TEST(SpecReader, PdfForms) {
  // `pdf` is the fragment handed to document() and `debug` the exact debug_text() of what it reads
  // to. Both point at string literals, so nothing here owns memory.
  struct Row {
    const char* pdf;
    const char* debug;
  };
  // The tag may stand anywhere in a map and may be an index, 0 being gaussian. Integer keys count
  // the fields after the tag, so in the third row 0 is `observable` and 1 is `params`, in either
  // order. A sequence puts the tag first and the fields after it in order, and may stop early when
  // the rest are optional: the histogram without a fourth field gets `pseudo_count: None`, and the
  // source `[f.root, t]` leaves four fields None. Both `null` and `~` mean None, and `{code4p: ~}`
  // reads like plain `code4p`.
  const std::vector<Row> rows = {
      {"{observable: x, params: [mu, sigma], type: gaussian}",
       "Gaussian { observable: \"x\", params: [\"mu\", \"sigma\"] }"},
      {"{type: 0, observable: x, params: [mu, sigma]}", "Gaussian { observable: \"x\", params: [\"mu\", \"sigma\"] }"},
      {"{type: gaussian, 1: ['1', '2'], 0: x}", "Gaussian { observable: \"x\", params: [\"1\", \"2\"] }"},
      {"[gaussian, x, [mu, sigma]]", "Gaussian { observable: \"x\", params: [\"mu\", \"sigma\"] }"},
      {"{type: chebyshev, observable: x, params: []}", "Chebyshev { observable: \"x\", params: [] }"},
      {"{type: histogram, observable: x, bin_edges: [0, 1], bin_content: [1], pseudo_count: null}",
       "Histogram { observable: \"x\", bin_edges: [0.0, 1.0], bin_content: [1.0], pseudo_count: None }"},
      {"{type: histogram, observable: x, bin_edges: [0, 1], bin_content: [1], pseudo_count: 1}",
       "Histogram { observable: \"x\", bin_edges: [0.0, 1.0], bin_content: [1.0], pseudo_count: Some(1.0) }"},
      {"[histogram, x, [0, 1e-5], [2.5e16]]",
       "Histogram { observable: \"x\", bin_edges: [0.0, 1e-5], bin_content: [2.5e16], pseudo_count: None }"},
      {"{type: kde, observable: x, bandwidth: 0.5, centers: [1], weights: ~}",
       "Kde { observable: \"x\", bandwidth: 0.5, centers: [1.0], weights: None }"},
      {"{type: spline, observable: x, knots_x: [0, 1], knots_y: [1, 1]}",
       "Spline { observable: \"x\", knots_x: [0.0, 1.0], knots_y: [1.0, 1.0] }"},
      {"{type: flow, manifest: x}", "Flow { manifest: \"x\" }"},
      {"{type: product, components: [[gaussian, x, [a, b]], {type: flow, manifest: \"m\\tq\"}]}",
       "Product { components: [Gaussian { observable: \"x\", params: [\"a\", \"b\"] }, Flow { manifest: \"m\\tq\" }] "
       "}"},
      {"{type: kde_from_tree, observable: x, bandwidth: 1, source: [f.root, t], max_events: ~,"
       " horizontal_systematics: [[p, u, d]]}",
       "KdeFromTree { observable: \"x\", bandwidth: 1.0, source: DataSpec { file: \"f.root\", tree: Some(\"t\"), "
       "channel: None, selection: None, weight: None, format: None }, max_events: None, weight_systematics: [], "
       "horizontal_systematics: [HorizontalSystematicSpec { param: \"p\", up: \"u\", down: \"d\", interp: Code0 }] }"},
      {"{type: histogram_from_tree, observable: x, bin_edges: [0, 1], source: {file: f.root, format: parquet},"
       " weight_systematics: [{param: p, up: u, down: d, interp: {code4p: ~}, apply_to_shape: false}]}",
       "HistogramFromTree { observable: \"x\", bin_edges: [0.0, 1.0], pseudo_count: None, source: DataSpec { file: "
       "\"f.root\", tree: None, channel: None, selection: None, weight: None, format: Some(Parquet) }, max_events: "
       "None, weight_systematics: [WeightSystematicSpec { param: \"p\", up: \"u\", down: \"d\", interp: Code4p, "
       "apply_to_shape: false, apply_to_yield: true }], horizontal_systematics: [] }"},
  };
  // Each fragment sits in an otherwise valid document, so a failure points at the density. The
  // row's text is streamed into the checks because the loop gives them all the same source
  // location.
  for (const Row& row : rows) {
    auto s = read_unbinned_spec_text(document(row.pdf));
    // Fatal, since the next line dereferences the result; the rows after a refused one are then
    // not run.
    ASSERT_TRUE(s) << row.pdf << ": " << s.error().to_string();
    EXPECT_EQ(debug_text(first_pdf(*s)), row.debug) << row.pdf;
  }
}

// Documents the reader refuses, with its messages (the failing node's path
// and position come beside them).
TEST(SpecReader, RefusedDocuments) {
  // The common tail of the unknown-tag messages. The list is in index order and has 16 names, so
  // valid integer tags run from 0 to 15 and `type: 16` is the first one out of range. Adding a
  // kind changes both this list and the bound quoted in that row.
  const std::string all_tags =
      "expected one of `gaussian`, `crystal_ball`, `double_crystal_ball`, `exponential`, `argus`, `voigtian`, "
      "`chebyshev`, `histogram`, `histogram_from_tree`, `kde`, `spline`, `product`, `kde_from_tree`, `flow`, "
      "`conditional_flow`, `dcr_surrogate`";
  // These are owning strings, unlike the rows of PdfForms, because the texts come from document()
  // and some messages are joined with `all_tags` at run time.
  struct Row {
    std::string text;
    // The whole message, compared for equality, except for the one marker value that the loop
    // below handles apart.
    std::string message;
  };
  // The length in a message about a short sequence is the position of the first required field
  // that is absent, not the number of elements given. `[histogram_from_tree, x, [0, 1]]` supplies
  // two fields after the tag; position 2, `pseudo_count`, may be absent, so reading stops at
  // `source`, position 3, and reports length 3. For a sequence that is too long the number is the
  // count supplied: `[gaussian, x, [a, b], c]` has three fields after its tag where two are
  // expected.
  const std::vector<Row> rows = {
      {document("{type: Gaussian, observable: x, params: [a, b]}"), "unknown variant `Gaussian`, " + all_tags},
      {document("{type: fixed, observable: x, params: [a, b]}"), "unknown variant `fixed`, " + all_tags},
      {document("{type: 16, observable: x, params: [a, b]}"),
       "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {document("{type: true}"), "invalid type: boolean `true`, expected variant identifier"},
      {document("{observable: x}"), "missing field `type`"},
      // A key no record of the kind has: another kind's, a misspelt tag, or
      // none at all.
      {document("{type: gaussian, observable: x, params: [a, b], bin_edges: [1]}"),
       "unknown key `bin_edges` (expected one of `type`, `observable`, `params`)"},
      {document("{typ: gaussian, observable: x, params: [a, b]}"), "unknown key `typ` (did you mean `type`?)"},
      {document("{type: gaussian, 3: x, params: [a, b]}"),
       "unknown key `3` (expected one of `type`, `observable`, `params`)"},
      {"schema_version: tarvelin_unbinned_spec_v0\ncomment: not a field\n",
       "unknown key `comment` (expected one of `$schema`, `schema_version`, `model`, `channels`)"},
      {document("{type: gaussian, type: gaussian}"), "duplicate field `type`"},
      {document("{type: gaussian}"), "missing field `observable`"},
      {document("{type: gaussian, observable: x, params: [a], params: [b]}"), "duplicate field `params`"},
      {document("{type: gaussian, observable: x, params: }"), "invalid type: unit value, expected a sequence"},
      {document("{type: gaussian, observable: x, params: [1, 2]}"), "invalid type: integer `1`, expected a string"},
      {document("{type: gaussian, observable: 7, params: [a, b]}"), "invalid type: integer `7`, expected a string"},
      {document("{type: kde, observable: x, bandwidth: '0.5', centers: [1]}"),
       "invalid type: string \"0.5\", expected f64"},
      {document("{type: histogram_from_tree, observable: x, bin_edges: [0, 1], source: {file: f}, max_events: -1}"),
       "invalid value: integer `-1`, expected usize"},
      {document("{type: histogram_from_tree, observable: x, bin_edges: [0, 1], source: {file: f}, max_events: 2.5}"),
       "invalid type: floating point `2.5`, expected usize"},
      {document("{type: histogram_from_tree, observable: x, bin_edges: [0, 1], source: f.root}"),
       "invalid type: string \"f.root\", expected struct DataSpec"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f, tree: 7}}"),
       "invalid type: integer `7`, expected a string"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: []}"),
       "invalid length 0, expected struct DataSpec with 6 elements"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: [a, b, c, d, e, root, g]}"),
       "invalid length 7, expected 6 elements in sequence"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f}, weight_systematics: null}"),
       "invalid type: unit value, expected a sequence"},
      {document(
           "{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f}, weight_systematics: {param: p}}"),
       "invalid type: map, expected a sequence"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f},"
                " weight_systematics: [{param: p, down: d}]}"),
       "missing field `up`"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f},"
                " weight_systematics: [{param: p, up: u, down: d, up: v}]}"),
       "duplicate field `up`"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f},"
                " weight_systematics: [{param: p, up: , down: d}]}"),
       "invalid type: unit value, expected a string"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f},"
                " weight_systematics: [{param: p, up: u, down: d, interp: Code4p}]}"),
       "unknown variant `Code4p`, expected `code0` or `code4p`"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f},"
                " weight_systematics: [{param: p, up: u, down: d, interp: }]}"),
       "invalid type: unit value, expected string or map"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f},"
                " weight_systematics: [{param: p, up: u, down: d, apply_to_shape: 'true'}]}"),
       "invalid type: string \"true\", expected a boolean"},
      {document("{type: kde_from_tree, observable: x, bandwidth: 1, source: {file: f},"
                " horizontal_systematics: [[p, u]]}"),
       "invalid length 2, expected struct HorizontalSystematicSpec with 4 elements"},
      {document("{type: flow}"), "missing field `manifest`"},
      {document("[gaussian, x]"), "invalid length 1, expected struct variant PdfSpec::Gaussian with 2 elements"},
      {document("[gaussian, x, [a, b], c]"), "invalid length 3, expected 2 elements in sequence"},
      {document("[histogram_from_tree, x, [0, 1]]"),
       "invalid length 3, expected struct variant PdfSpec::HistogramFromTree with 7 elements"},
      {document("[product]"), "invalid length 0, expected struct variant PdfSpec::Product with 1 element"},
      {document("[flow, a, b]"), "invalid length 2, expected 1 element in sequence"},
      {document("[]"), "missing field `type`"},
      {document("gaussian"), "invalid type: string \"gaussian\", expected internally tagged enum PdfSpec"},
      {document("{type: product, components: [7]}"),
       "invalid type: integer `7`, expected internally tagged enum PdfSpec"},
      {document("{type: gaussian, observable: x, params: [a, b]}",
                "{type: parameter, name: nu, modifiers: [{type: "
                "NormSys, param: a, lo: 1, hi: 1}]}"),
       "unknown variant `NormSys`, expected one of `norm_sys`, `normsys`, `weight_sys`, `weightsys`"},
      {document("{type: gaussian, observable: x, params: [a, b]}",
                "{type: parameter, name: nu, modifiers: [[normsys, a, 0.9]]}"),
       "invalid length 2, expected struct variant RateModifierSpec::NormSys with 3 elements"},
      {document("{type: gaussian, observable: x, params: [a, b]}",
                "{type: fixed, value: 1, modifiers: [{type: normsys, param: a, lo: '1', hi: 1}]}"),
       "invalid type: string \"1\", expected f64"},
      {document("{type: gaussian, observable: x, params: [a, b]}", "{type: fixed, value: 1, modifiers: null}"),
       "invalid type: unit value, expected a sequence"},
      {document("{type: gaussian, observable: x, params: [a, b]}", "{type: scaled, scale: mu}"),
       "missing field `base_yield`"},
      {document("{type: gaussian, observable: x, params: [a, b]}", "7"),
       "invalid type: integer `7`, expected internally tagged enum YieldSpec"},
      {document(std::string("{type: gaussian, observable: x, params: [a, b]}"), "{type: parameter, name: nu}",
                "    include_in_fit: yes\n"),
       "invalid type: string \"yes\", expected a boolean"},
      {document(std::string("{type: gaussian, observable: x, params: [a, b]}"), "{type: parameter, name: nu}",
                "    include_in_fit:\n"),
       "invalid type: unit value, expected a boolean"},
      {document(std::string("{type: gaussian, observable: x, params: [a, b]}"), "{type: parameter, name: nu}",
                "    name: again\n"),
       "duplicate field `name`"},
      {document(std::string("{type: gaussian, observable: x, params: [a, b]}"), "{type: parameter, name: nu}", "",
                ", constraint: {type: Gaussian, mean: 0, sigma: 1}"),
       "unknown variant `Gaussian`, expected `gaussian`"},
      {document(std::string("{type: gaussian, observable: x, params: [a, b]}"), "{type: parameter, name: nu}", "",
                ", constraint: [gaussian, 0]"),
       "invalid length 1, expected struct variant ConstraintSpec::Gaussian with 2 elements"},
      {document(std::string("{type: gaussian, observable: x, params: [a, b]}"), "{type: parameter, name: nu}", "",
                ", constraint: [gaussian, 0, 1, 2]"),
       "invalid length 3, expected 2 elements in sequence"},
      {document(std::string("{type: gaussian, observable: x, params: [a, b]}"), "{type: parameter, name: nu}", "",
                ", init: '1'"),
       "duplicate field `init`"},
      {"schema_version: v\nmodel: {parameters: [{name: a, init: '1', bounds: [0, 1]}]}\nchannels: []\n",
       "invalid type: string \"1\", expected f64"},
      {"schema_version: v\nmodel: {parameters: [{name: a, init: 1, bounds: [0]}]}\nchannels: []\n",
       "invalid length 1, expected an array of length 2"},
      {"schema_version: v\nmodel: {parameters: [{name: a, init: 1, bounds: }]}\nchannels: []\n",
       "invalid length 0, expected an array of length 2"},
      {"schema_version: v\nmodel: {parameters: [{name: a, init: 1, bounds: [0, 1, 2]}]}\nchannels: []\n",
       "invalid length 3, expected sequence of 2 elements"},
      {"schema_version: v\nmodel:\nchannels: []\n", "missing field `parameters`"},
      {"schema_version: v\nmodel: {parameters: []}\nchannels: null\n", "invalid type: unit value, expected a sequence"},
      {"schema_version: v\nmodel: {parameters: []}\nchannels: [{name: c, data: , observables: [], processes: []}]\n",
       "missing field `file`"},
      {"schema_version: v\nmodel: {parameters: []}\nchannels: [{name: c, data: {file: f, format: ROOT}, observables: "
       "[], processes: []}]\n",
       "unknown variant `ROOT`, expected `root` or `parquet`"},
      {"{}", "missing field `schema_version`"},
      {"schema_version: v\nmodel: {parameters: []}\nchannels: []\n---\nschema_version: w\n", "second document"},
  };
  // Order matters within a document too. A repeated key is reported before its value is examined,
  // so the second `init: '1'` gives the duplicate message and not a type error, and the misspelt
  // `typ` is reported as an unknown key before the missing `type` is noticed.
  for (const Row& row : rows) {
    const std::string got = read_message(row.text);
    // "second document" is a marker in the table, not a message of the reader. For that row only
    // the refusal is required, and the `continue` keeps the marker from being compared with the
    // real text.
    if (row.message == "second document") {
      EXPECT_NE(got, "ok");
      continue;
    }
    // A non-fatal check, so one changed message does not hide the others; the document is printed
    // to tell the rows apart.
    EXPECT_EQ(got, row.message) << row.text;
  }
}

// The loose text rule of the direct records and the absent forms of their
// optional keys; what the strict rules would refuse reads here.
TEST(SpecReader, DirectRecordsTakeAnyScalarAsText) {
  // The numbers and booleans stand where the direct records want text: `file: 12` is accepted
  // here, while `tree: 7` inside a density's source is refused. The keys of `data` go through the
  // spellings of an absent value: `null`, `Null`, `~` and nothing at all. A blank value also
  // serves as an empty list for `processes`, although a written `null` for `channels` is refused
  // in the table above.
  const std::string text =
      "schema_version: tarvelin_unbinned_spec_v0\n"
      "model:\n"
      "  poi: ~\n"
      "  parameters: [{name: 7, init: 1, bounds: [10, 0]}]\n"
      "channels:\n"
      "  - name: true\n"
      "    data: {file: 12, tree: null, channel: , selection: Null, weight: ~, format: }\n"
      "    observables: &obs [{name: x, expr: null, bounds: [0, 1]}]\n"
      "    processes: [{name: 7, pdf: [flow, m], yield: {type: fixed, value: 100}}]\n"
      "  - name: second\n"
      "    data: {file: f}\n"
      "    observables: *obs\n"
      "    processes:\n";
  auto s = read_unbinned_spec_text(text);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_FALSE(s->model.poi);
  EXPECT_EQ(s->model.parameters[0].name, "7");
  // The bounds are kept in the order written, lower above upper. Reading does not sort or reject
  // them, so code that needs an ordered range cannot rely on the reader for it.
  EXPECT_EQ(s->model.parameters[0].bounds, (std::pair{10.0, 0.0}));
  const ChannelSpec& c = s->channels[0];
  EXPECT_EQ(c.name, "true");
  EXPECT_EQ(c.data.file, "12");
  // One false result proves all five optionals empty, whichever spelling of absence each key used.
  EXPECT_FALSE(c.data.tree || c.data.channel || c.data.selection || c.data.weight || c.data.format);
  EXPECT_FALSE(c.observables[0].expr);
  EXPECT_EQ(c.processes[0].name, "7");
  // The second channel names its observables only through the alias `*obs`, so finding `x` here
  // shows that the anchored list was filled in.
  EXPECT_EQ(s->channels[1].observables[0].name, "x");
  // The document ends right after `processes:`, and that blank value reads as no processes.
  EXPECT_TRUE(s->channels[1].processes.empty());
}

// Nesting beyond the reader's bound and a file of many aliases are refused
// by the loader, not by running out of memory.
TEST(SpecReader, DepthAndAliasBounds) {
  // The brackets are balanced, 200 opened and 200 closed, so the text is not refused merely for
  // being cut off.
  std::string deep = document("{type: product, components: [" + std::string(200, '[') + std::string(200, ']') + "]}");
  EXPECT_NE(read_message(deep), "ok");
  // Each later line is a list of ten aliases to the line before. Fully expanded, `a` has 10
  // scalars, `b` 100, and `j`, the tenth letter, 10^10, from a text of only a few hundred
  // characters. A reader that copies aliases without a limit would exhaust memory here.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    // Starts from a std::string because adding a char to a literal would move the pointer instead
    // of joining text. For `b` the finished line is "b: &b [*a, *a, ...]" with ten aliases.
    bomb += std::string(1, c) + ": &" + c + " [";
    // `c - 1` is an int, so it is cast back to the previous letter before being appended. The
    // first alias takes no comma.
    for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  EXPECT_NE(read_message(bomb), "ok");
}

// Gives each test a directory of its own on disk, since the loader takes a path and not a text.
// The directory is made before the test body and removed with its contents afterwards, also when a
// fatal assertion ends the body early.
class SpecFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time from sharing, and deleting, each
    // other's files.
    dir_ = fs::temp_directory_path() / ("qx_spec_reader_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes into the directory made by SetUp, replacing a file of the same name, and returns the
  // full path, which the loader's messages quote.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the path is returned, so the loader sees the complete text.
    std::ofstream(p) << text;
    return p;
  }
  fs::path dir_;
};

TEST_F(SpecFiles, LoaderMessages) {
  // Nothing creates this file. The loader's error has two levels: its own message names the path,
  // and the underlying reason is kept as a single cause.
  auto missing = load_unbinned_spec(dir_ / "absent.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to read " + (dir_ / "absent.yaml").string());
  ASSERT_EQ(missing.error().causes().size(), 1u);

  // The object is never closed, so the text is readable as a file but not as a document. This
  // gives the second message, again with the detail in one cause.
  auto bad = load_unbinned_spec(write("bad.json", "{\"schema_version\": 1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to parse unbinned spec (YAML/JSON) from " + (dir_ / "bad.json").string());
  EXPECT_EQ(bad.error().causes().size(), 1u);

  auto empty = load_unbinned_spec(write("empty.yaml", ""));
  ASSERT_FALSE(empty);
  // `rfind` with position 0 can match only at the start, so comparing it with 0 tests for a
  // prefix. An empty file counts as a parse failure, not as an unsupported version.
  EXPECT_EQ(empty.error().message().rfind("failed to parse unbinned spec", 0), 0u);

  // The rest of the document is valid, so the version is the only ground for refusal. No lower
  // error lies behind it, and the list of causes is empty.
  auto version = load_unbinned_spec(
      write("v1.yaml", "schema_version: tarvelin_unbinned_spec_v1\nmodel: {parameters: []}\nchannels: []\n"));
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(),
            "unsupported schema_version: tarvelin_unbinned_spec_v1 (expected tarvelin_unbinned_spec_v0)");
  EXPECT_TRUE(version.error().causes().empty());
  // The version must match exactly. The single quotes keep the trailing space through YAML, the
  // loader does not trim it, and the prefix checked below ends in that space because the message
  // repeats the value as read.
  auto spaced = load_unbinned_spec(
      write("v2.yaml", "schema_version: 'tarvelin_unbinned_spec_v0 '\nmodel: {parameters: []}\nchannels: []\n"));
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().message().rfind("unsupported schema_version: tarvelin_unbinned_spec_v0 ", 0), 0u);

  // A malformed document of another version reports the reading error.
  auto both = load_unbinned_spec(write("both.yaml", "schema_version: other\nmodel:\n"));
  // The blank `model` reads as a record without fields and fails for want of `parameters`. The
  // document is thus read in full before its version is compared.
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message().rfind("failed to parse", 0), 0u);
  // JSON text in a .yaml file, and a file without extension.
  auto json_as_yaml = load_unbinned_spec(write(
      "model", R"({"schema_version": "tarvelin_unbinned_spec_v0", "model": {"parameters": []}, "channels": []})"));
  // Empty `parameters` and `channels` and an absent `poi` are enough to load; whether a model can
  // be built from them is not decided here.
  EXPECT_TRUE(json_as_yaml);
}

}  // namespace
}  // namespace qx::unbinned::spec
