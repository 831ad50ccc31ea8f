// Compiling unbinned specifications: a table of documents with the
// compiler's exact messages and causes (parameters, channels, data sources,
// inline densities, yields, tree-trained densities), what a successful
// compilation builds, the path and format rules, and the tree-trained
// templates against numpy histograms of the same training values
// (golden/hzz_templates.json, make_template_golden.py, over branch values
// dumped with jsroot).
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/number_text.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "inference/mle.hpp"
#include "pdf_test_support.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/spec/compile.hpp"
#include "unbinned/spec/reader.hpp"
#include "test_paths.hpp"

namespace qx::unbinned::spec {
namespace {

namespace fs = std::filesystem;

// Assembles YAML specifications from text fragments, compiles them and compares either the error
// text or the resulting model with what is expected. The fixture writes event files into a
// temporary directory, and its compile() puts the document on disk there, loads it and hands it to
// the compiler. Table tests go through check(), which flattens a result into one string with
// outcome(); the other tests open the compiled model and look at indices, yields and densities.
// The order of the parameter entries below matters, since those tests expect fixed positions. The
// last test calls two of the compiler's checks directly, without a document.
const std::string kParams =
    "    - {name: mu, init: 5, bounds: [0, 10]}\n"
    "    - {name: sigma, init: 1, bounds: [0.1, 5]}\n"
    "    - {name: lambda, init: -0.1, bounds: [-1, 1]}\n"
    "    - {name: nu_s, init: 50, bounds: [0, 1000]}\n"
    "    - {name: nu_b, init: 150, bounds: [0, 1000]}\n"
    "    - {name: alpha, init: 1.5, bounds: [0.5, 5]}\n"
    "    - {name: n, init: 3, bounds: [1.5, 20]}\n"
    "    - {name: a, init: 0, bounds: [-5, 5]}\n";

// The leading spaces are part of the YAML: these entries are pasted under the processes key and
// must be indented deeper than it. The fragments for parameters follow the same rule.
const std::string kSigBkg =
    "      - {name: sig, pdf: {type: gaussian, observable: x, params: [mu, sigma]}, yield: {type: parameter, name: "
    "nu_s}}\n"
    "      - {name: bkg, pdf: {type: exponential, observable: x, params: [lambda]}, yield: {type: parameter, name: "
    "nu_b}}\n";

// Every argument has a valid default, so a row replaces just the part it wants to break. An empty
// string for processes or params leaves the key with no value, which is how the rows for missing
// parameters and missing processes are made. model_extra goes in before the parameters key and
// must end in a newline.
std::string spec(const std::string& processes = kSigBkg, const std::string& data = "{file: events.parquet}",
                 const std::string& observables = "[{name: x, bounds: [0, 10]}]", const std::string& params = kParams,
                 const std::string& model_extra = "  poi: mu\n") {
  return "schema_version: tarvelin_unbinned_spec_v0\nmodel:\n" + model_extra + "  parameters:\n" + params +
         "channels:\n  - name: sr\n    data: " + data + "\n    observables: " + observables + "\n    processes:\n" +
         processes;
}

// The default name is the 'sig' that the expected messages quote. Both pdf and yield are pasted as
// they are, so a caller may use the mapping form or the positional list form.
std::string process(const std::string& pdf, const std::string& yield = "{type: fixed, value: 10}",
                    const std::string& name = "sig") {
  return "      - {name: " + name + ", pdf: " + pdf + ", yield: " + yield + "}\n";
}

std::string hzz_path() { return (fs::path(TARVELIN_REFERENCE_DIR) / "root-files" / "uproot-HZZ.root").string(); }

// The helpers in the middle are public because check() is a free function and calls outcome() on
// the fixture from outside. A new fixture object, and with it a newly filled directory, is made
// for each test.
class SpecCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("qx_spec_compile_" + std::to_string(::getpid()));
    // The nested directories must exist beforehand, because opening an output file does not create
    // its parent. DataPaths writes its document into specs.
    fs::create_directories(dir_ / "specs" / "data");
    // 200 events in [0, 10], drawn once.
    core::rng::ChaCha12 rng(17);
    std::vector<double> x;
    // The values must fit the store's bounds of 0 to 10, yet at least one has to lie above 5: a
    // row in ModelAndChannelMessages narrows the bounds to [0, 5] and expects the load to fail.
    for (int i = 0; i < 200; ++i) x.push_back(10.0 * core::rng::uniform_centered01(rng) * 0.999);
    auto store = EventStore::create({ObservableSpec::make("x", 0.0, 10.0)}, {{"x", x}}, std::nullopt);
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_events_parquet(*store, (dir_ / "events.parquet").string()));
    // The same events under the short extension, so that a row can show that .pq is recognised as
    // Parquet without a format key.
    ASSERT_TRUE(write_events_parquet(*store, (dir_ / "events.pq").string()));
    fs::copy_file(fs::path(TARVELIN_SOURCE_DIR) / "tests/unbinned/fixtures/events_utf8_channels.parquet",
                  dir_ / "channels.parquet");
    // Absence is merely recorded here, so tests that don't need the reference file still run.
    // Those that do must check the flag themselves and fail.
    have_hzz_ = fs::exists(hzz_path());
  }
  void TearDown() override { fs::remove_all(dir_); }

 public:
  // Returns the first error from either stage, loading or compiling. The path is passed to the
  // compiler as well as to the loader, because relative data files are resolved against the
  // directory of the specification. A name with a subdirectory therefore changes where data is
  // looked for.
  CompileResult<UnbinnedModel> compile(const std::string& text, const std::string& name = "model.yaml") {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the loader opens the file.
    std::ofstream(path) << text;
    auto loaded = load_unbinned_spec(path);
    if (!loaded) return std::unexpected(loaded.error());
    return compile_unbinned_spec(*loaded, path);
  }

  // "message | cause | cause" of a failed compilation, "ok" for a model.
  std::string outcome(const std::string& text, const std::string& name = "model.yaml") {
    auto r = compile(text, name);
    if (r) return "ok";
    std::string s = r.error().message();
    // Causes are appended in their stored order, so a row fixes the whole chain and not just the
    // outermost message. A failure with message M and causes A and B becomes "M | A | B".
    for (const auto& c : r.error().causes()) s += " | " + c;
    return s;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 protected:
  fs::path dir_;
  bool have_hzz_ = false;
};

struct Row {
  std::string text;
  std::string want;  // "ok", a whole outcome, or a prefix ending in "..."
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it, and prints the
// whole document of a failing row.
void check(SpecCompile& t, const std::vector<Row>& rows, const std::string& dir) {
  for (const Row& row : rows) {
    std::string want = row.want;
    // Replaces each occurrence of the five-character token, as some messages name the directory
    // twice. The search starts again from the front after a replacement, so dir itself must not
    // contain the token.
    for (std::size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, dir);
    const std::string got = t.outcome(row.text);
    // Cuts the three dots and compares that many characters, which lets a row leave out text that
    // depends on the system, such as the reason a file could not be opened. If the outcome is
    // shorter than the prefix, substr returns what there is and the comparison fails.
    if (want.size() > 3 && want.ends_with("...")) {
      EXPECT_EQ(got.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << row.text;
    } else {
      EXPECT_EQ(got, want) << row.text;
    }
  }
}

// Rows with two defects pin the order of the checks. With neither processes nor observables the
// missing processes are reported; a channel on a ROOT file is rejected before the missing tree is
// noticed; and with both a selection and a weight on Parquet the selection is named. Reordering
// the checks in the compiler changes these messages even if each text stays the same.
TEST_F(SpecCompile, ModelAndChannelMessages) {
  const std::string dir = dir_.string();
  // The format rows show that the extension is matched by case and needs a stem: events.pq is
  // Parquet, while events.PQ and a bare .parquet count as ROOT and then lack a tree. An explicit
  // format key overrides the extension, so the same events.PQ gets as far as a Parquet open error.
  // The parameters 'bad' and 'c' are used by no process, yet their init and constraint are still
  // validated when the model is built.
  check(*this,
        {
            {spec(), "ok"},
            {spec(kSigBkg, "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]", ""),
             "unbinned spec: model.parameters must be non-empty"},
            {"schema_version: tarvelin_unbinned_spec_v0\nmodel: {parameters: [{name: a, init: 0, bounds: [0, 1]}]}\n"
             "channels:\n",
             "unbinned spec: channels must be non-empty"},
            {spec(kSigBkg, "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + "    - {name: mu, init: 5, bounds: [0, 10]}\n"),
             "duplicate parameter name: 'mu'"},
            {spec(kSigBkg, "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]", kParams, "  poi: MU\n"),
             "unknown POI parameter name: 'MU'"},
            {spec("", "{file: events.parquet}", "[]"), "channel 'sr' has no processes"},
            {spec(kSigBkg, "{file: events.parquet}", "[]"), "channel 'sr' has no observables"},
            {spec(kSigBkg, "{file: ev.root, channel: A}"),
             "channel 'sr': data.channel is only supported for Parquet data sources"},
            {spec(kSigBkg, "{file: ev.root}"),
             "channel 'sr' uses ROOT format but has no tree name | data.tree is required for ROOT files (file: "
             "ev.root)"},
            {spec(kSigBkg, "{file: events.PQ}"), "channel 'sr' uses ROOT format but has no tree name..."},
            {spec(kSigBkg, "{file: .parquet}"), "channel 'sr' uses ROOT format but has no tree name..."},
            {spec(kSigBkg, "{file: events.pq}"), "ok"},
            {spec(kSigBkg, "{file: events.PQ, format: parquet}"),
             "failed to load channel 'sr' data from Parquet {dir}/events.PQ | Validation error: failed to open "
             "{dir}/events.PQ: ..."},
            {spec(kSigBkg, "{file: data/ev.root, tree: t}"),
             "failed to open ROOT file {dir}/data/ev.root | I/O error: ..."},
            {spec(kSigBkg, "{file: events.parquet, selection: x > 1, weight: w}"),
             "channel 'sr': selection expressions are not supported for Parquet data sources (apply selections "
             "before writing Parquet)"},
            {spec(kSigBkg, "{file: events.parquet, weight: w}"),
             "channel 'sr': data.weight is not supported for Parquet data sources (write the weights into the Parquet "
             "file as a Float64 column named '_weight' instead)"},
            {spec(kSigBkg, "{file: channels.parquet, channel: Z}"),
             "failed to load channel 'sr' data from Parquet {dir}/channels.parquet (channel='Z') | Validation error: "
             "requested channel='Z' not found in Parquet file; available channels: [\"A\", \"B\", \"C\"]"},
            {spec(kSigBkg, "{file: events.parquet}", "[{name: x, bounds: [0, 5]}]"),
             "failed to load channel 'sr' data from Parquet {dir}/events.parquet | Validation error: observable 'x' "
             "contains values outside bounds (0, 5)"},
            {spec(kSigBkg, "{file: events.parquet}", "[{name: y, bounds: [0, 10]}]"),
             "failed to load channel 'sr' data from Parquet {dir}/events.parquet | Validation error: missing "
             "observable column 'y' in RecordBatch"},
            {spec(process("{type: gaussian, observable: y, params: [mu, sigma]}")),
             "process 'sig' references unknown observable 'y' (channel 'sr')"},
            {spec(process("{type: gaussian, observable: x, params: [mu, zz]}")),
             "process 'sig' references unknown shape parameter 'zz'"},
            {spec(kSigBkg, "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + "    - {name: bad, init: 11, bounds: [0, 10]}\n"),
             "failed to construct UnbinnedModel | Validation error: parameter 'bad' init 11 outside bounds (0.0, "
             "10.0)"},
            {spec(kSigBkg, "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + "    - {name: c, init: 1, bounds: [0, 10], constraint: {type: gaussian, mean: 0, sigma: "
                            "0}}\n"),
             "failed to construct UnbinnedModel | Validation error: parameter 'c' has invalid Gaussian constraint "
             "sigma 0"},
        },
        dir);
}

TEST_F(SpecCompile, InlineDensityMessages) {
  const std::string dir = dir_.string();
  auto cb = [](const std::string& params) { return "{type: crystal_ball, observable: x, params: " + params + "}"; };
  // Builds one more parameter line for appending to kParams. The init goes through
  // format_shortest, so 0.5 is written as 0.5 and not padded with zeros; bounds stay text so that
  // a row can pass .inf.
  auto p = [](const std::string& name, double init, const std::string& bounds) {
    return "    - {name: " + name + ", init: " + core::format_shortest(init) + ", bounds: " + bounds + "}\n";
  };
  // Left open on purpose: a row adds the component list and the closing brace.
  const std::string comp = "{type: product, components: ";
  // Crystal Ball limits are strict and cover init and bounds. For 'al' with limit 0, init 0.5
  // passes but bounds [0, 5] fail because 0 is allowed; init 0 with the same bounds is reported as
  // an init error, so init is tested first. An infinite upper bound fails as well. The same 'al'
  // inside a product compiles, so the limit is not applied to components. Spline ends may miss the
  // observable's bounds by 1e-13 but not by 1e-11, whereas an inline histogram may cover just part
  // of them.
  check(*this,
        {
            {spec(process("{type: gaussian, observable: nowhere, params: [mu, sigma, a]}")),
             "process 'sig' gaussian params must have length 2 (mu,sigma), got 3"},
            {spec(process("{type: double_crystal_ball, observable: x, params: [mu]}")),
             "process 'sig' double_crystal_ball params must have length 6 (mu,sigma,alpha_l,n_l,alpha_r,n_r), got 1"},
            {spec(process("{type: chebyshev, observable: x, params: []}")),
             "process 'sig' chebyshev params must be non-empty (c_1..c_order), got 0"},
            {spec(process("{type: chebyshev, observable: x, params: [a, a, a, a, a]}")), "ok"},
            {spec(process(cb("[mu, sigma, alpha, n]"))), "ok"},
            {spec(process(cb("[mu, sigma, al, n]")), "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + p("al", 0.5, "[0, 5]")),
             "process 'sig' parameter 'al' bounds (0.0, 5.0) violate CrystalBall requires alpha > 0 (strictly) "
             "(channel 'sr')"},
            {spec(process(cb("[mu, sigma, al, n]")), "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + p("al", 0, "[0, 5]")),
             "process 'sig' parameter 'al' init=0 violates CrystalBall requires alpha > 0 (strictly) (channel 'sr')"},
            {spec(process(cb("[mu, sigma, al, n]")), "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + p("al", 1, "[0.1, .inf]")),
             "process 'sig' parameter 'al' bounds (0.1, inf) violate CrystalBall requires alpha > 0 (strictly) "
             "(channel 'sr')"},
            {spec(process(cb("[mu, sigma, alpha, nn]")), "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + p("nn", 1, "[1.01, 5]")),
             "process 'sig' parameter 'nn' init=1 violates CrystalBall requires n > 1 (strictly, e.g. lower bound "
             "1.01) (channel 'sr')"},
            {spec(process(cb("[mu, sigma, alpha, nn]")), "{file: events.parquet}", "[{name: x, bounds: [0, 10]}]",
                  kParams + p("nn", 2, "[1, 5]")),
             "process 'sig' parameter 'nn' bounds (1.0, 5.0) violate CrystalBall requires n > 1 (strictly, e.g. lower "
             "bound 1.01) (channel 'sr')"},
            {spec(process(cb("[mu, sigma, nope, n]"))),
             "process 'sig' references unknown parameter 'nope' (channel 'sr')"},
            {spec(process(comp + "[" + cb("[mu, sigma, al, n]") + "]}"), "{file: events.parquet}",
                  "[{name: x, bounds: [0, 10]}]", kParams + p("al", 0.5, "[0, 5]")),
             "ok"},
            {spec(process("{type: double_crystal_ball, observable: x, params: [mu, sigma, alpha, n, alpha, a]}")),
             "process 'sig' parameter 'a' init=0 violates DoubleCrystalBall requires n_r > 1 (strictly, e.g. lower "
             "bound 1.01) (channel 'sr')"},
            {spec(process("{type: spline, observable: x, knots_x: [1e-13, 5, 10.0000000000001], knots_y: [1, 2, 1]}")),
             "ok"},
            {spec(process("{type: spline, observable: x, knots_x: [0, 5, 10.00000000001], knots_y: [1, 2, 1]}")),
             "process 'sig' spline support [0, 10.00000000001] must match observable 'x' bounds (0.0, 10.0) (channel "
             "'sr')"},
            {spec(process("{type: spline, observable: y, knots_x: [0, 10], knots_y: [1, 1]}")),
             "process 'sig' references unknown observable 'y' (channel 'sr')"},
            {spec(process("{type: spline, observable: x, knots_x: [], knots_y: []}")),
             "Validation error: SplinePdf requires at least 2 knots"},
            {spec(process("{type: histogram, observable: x, bin_edges: [2, 3, 4], bin_content: [1, 2]}")), "ok"},
            {spec(process("{type: histogram, observable: x, bin_edges: [2, 3, 4], bin_content: [1]}")),
             "Validation error: HistogramPdf bin_content length mismatch: expected 2, got 1"},
            {spec(process("{type: kde, observable: x, bandwidth: 0.5, centers: [1]}")), "ok"},
            {spec(process("{type: kde, observable: x, bandwidth: 0.5, centers: [1], weights: []}")),
             "Validation error: KdePdf weights length mismatch: expected 1, got 0"},
            {spec(process(comp + "[]}")), "process 'sig' product requires a non-empty components list (channel 'sr')"},
            {spec(process(comp + "[{type: gaussian, observable: x, params: [mu, sigma]}, [exponential, x, "
                                 "[lambda]]]}")),
             "process 'sig' product requires disjoint observables, but 'x' is used more than once (channel 'sr')"},
            {spec(process(comp + "[[gaussian, x, [mu]]]}")),
             "process 'sig' product component 0 gaussian params must have length 2 (mu,sigma), got 1 (channel 'sr')"},
            {spec(process(comp + "[[chebyshev, x, []]]}")),
             "process 'sig' product component 0 chebyshev params must be non-empty (c_1..c_order), got 0 (channel "
             "'sr')"},
            {spec(process(comp + "[[kde, y, 1, [1]]]}")),
             "process 'sig' product component 0 references unknown observable 'y' (channel 'sr')"},
            {spec(process(comp + "[[gaussian, y, [mu, sigma]]]}")),
             "process 'sig' product component 0 references unknown observable 'y' (channel 'sr')"},
            {spec(process(comp + "[[spline, x, [0, 9], [1, 1]]]}")),
             "process 'sig' product component 0 spline support [0, 9] must match observable 'x' bounds (0.0, 10.0) "
             "(channel 'sr')"},
            {spec(process(comp + "[[gaussian, x, [mu, sigma]], [product, []]]}")),
             "process 'sig' product component 1: nested product is not supported (channel 'sr')"},
            {spec(process(comp + "[[gaussian, x, [mu, sigma]], [kde_from_tree, x, 1, [f.root, t]]]}")),
             "process 'sig' product component 1: unsupported pdf KdeFromTree { observable: \"x\", bandwidth: 1.0, "
             "source: DataSpec { file: \"f.root\", tree: Some(\"t\"), channel: None, selection: None, weight: None, "
             "format: None }, max_events: None, weight_systematics: [], horizontal_systematics: [] }. Product "
             "components must be inline PDFs (no *_from_tree and no neural PDFs) (channel 'sr')"},
            {spec(process(comp + "[[flow, m]]}")),
             "process 'sig' product component 0: unsupported pdf Flow { manifest: \"m\" }. Product components must be "
             "inline PDFs (no *_from_tree and no neural PDFs) (channel 'sr')"},
            {spec(process("{type: flow, manifest: m}")),
             "process 'sig': flow/conditional_flow/dcr_surrogate PDFs require the 'neural' feature..."},
            {spec(process("[dcr_surrogate, m, [a]]")),
             "process 'sig': flow/conditional_flow/dcr_surrogate PDFs require the 'neural' feature..."},
        },
        dir);
}

// The base of a yield is resolved before its modifiers: with both zz and yy unknown, zz is
// reported. Modifiers are then taken in turn, so a valid first one does not mask an unknown second
// one. The spelling norm_sys is accepted beside normsys and gives the same NormSys message. A
// negative fixed yield still compiles.
TEST_F(SpecCompile, YieldMessages) {
  check(*this,
        {
            {spec(process("[gaussian, x, [mu, sigma]]", "{type: parameter, name: zz}")),
             "process 'sig' references unknown yield parameter 'zz'"},
            {spec(process("[gaussian, x, [mu, sigma]]",
                          "{type: parameter, name: zz, modifiers: [[normsys, yy, 0.9, 1.1]]}")),
             "process 'sig' references unknown yield parameter 'zz'"},
            {spec(process("[gaussian, x, [mu, sigma]]", "{type: scaled, base_yield: 10, scale: zz}")),
             "process 'sig' references unknown scale parameter 'zz'"},
            {spec(process("[gaussian, x, [mu, sigma]]",
                          "{type: fixed, value: 10, modifiers: [[normsys, a, 0.9, 1.1], [weightsys, yy, 0.9, 1.1]]}")),
             "process 'sig' references unknown WeightSys nuisance parameter 'yy'"},
            {spec(process("[gaussian, x, [mu, sigma]]", "{type: fixed, value: 10, modifiers: [[norm_sys, yy, 1, 1]]}")),
             "process 'sig' references unknown NormSys nuisance parameter 'yy'"},
            {spec(process("[gaussian, x, [mu, sigma]]", "{type: fixed, value: -3}")), "ok"},
        },
        dir_.string());
}

// What a compiled model holds: parameters in document order, the POI, the
// channel's flag and shared store, shape indices, yields with their
// modifiers and codes.
TEST_F(SpecCompile, CompiledModel) {
  // mu serves three purposes here: shape parameter, scale of the yield and nuisance parameter of
  // the first modifier. One parameter may be shared this way. The last two modifiers have the same
  // numbers and differ in form and in the case of the interpolation code.
  const std::string procs =
      process("{type: crystal_ball, observable: x, params: [mu, sigma, alpha, n]}",
              "{type: scaled, base_yield: 100, scale: mu, modifiers: [[normsys, mu, 0.9, 1.1], {type: weightsys, "
              "param: a, lo: 0.8, hi: 1.2, interp_code: code4p}, [weightsys, a, 0.8, 1.2, CODE4P]]}") +
      process("[exponential, x, [lambda]]", "[parameter, nu_b]", "bkg");
  auto m =
      compile(spec(procs, "{file: events.parquet}", "[{name: x, expr: x, bounds: [0, 10]}]", kParams, "  poi: nu_b\n"));
  ASSERT_TRUE(m) << m.error().render();
  // Indices count the entries of kParams from zero: mu 0, sigma 1, lambda 2, nu_s 3, nu_b 4, alpha
  // 5, n 6, a 7. Inserting an entry before the end of that list shifts the numbers expected in
  // this file.
  EXPECT_EQ(m->poi_index(), 4u);
  EXPECT_EQ(m->parameter_names()[7], "a");
  const UnbinnedChannel& ch = m->channels()[0];
  // The document says nothing about inclusion, so this is the default.
  EXPECT_TRUE(ch.include_in_fit);
  EXPECT_EQ(ch.data->n_events(), 200u);
  // The indices follow the order of the density's params list, here mu, sigma, alpha and n, not
  // the order in which the model declares parameters. A density reads its values by this position.
  EXPECT_EQ(ch.processes[0].shape_param_indices, (std::vector<std::uint64_t>{0, 1, 5, 6}));
  // std::get throws if the yield has another form, which ends the test as a failure, so no
  // separate check of the alternative is needed.
  const auto& mod = std::get<YieldExpr::Modified>(ch.processes[0].yield.variant());
  ASSERT_EQ(mod.modifiers.size(), 3u);
  EXPECT_EQ(mod.modifiers[0].kind, RateModifier::Kind::NormSys);
  EXPECT_EQ(mod.modifiers[1].interp_code, InterpCode::Code4p);
  // CODE4P in capitals is not recognised and ends up as Code0 without an error, while code4p above
  // selects Code4p. The code names are matched by case.
  EXPECT_EQ(mod.modifiers[2].interp_code, InterpCode::Code0);
  // Modifiers wrap the yield from the document rather than replace it: the scaled yield is kept as
  // the inner expression.
  EXPECT_TRUE(std::holds_alternative<YieldExpr::Scaled>(mod.inner->variant()));
  EXPECT_TRUE(std::holds_alternative<YieldExpr::Parameter>(ch.processes[1].yield.variant()));
  // The compiled model fits through the engine.
  auto fit = inference::mle_fit(inference::OptimizerConfig{}, *m);
  ASSERT_TRUE(fit) << fit.error().to_string();
  EXPECT_TRUE(std::isfinite(fit->nll));
}

// Relative data paths are taken from the specification's directory; a bare
// specification name leaves them relative to the working directory.
TEST_F(SpecCompile, DataPaths) {
  const std::string doc = spec(kSigBkg, "{file: data/ev.root, tree: t}");
  // Stops after the separator because the cause that follows comes from the system. The file does
  // not exist, so the path in the error shows how the compiler resolved it.
  const std::string want = "failed to open ROOT file " + dir_.string() + "/specs/data/ev.root | ";
  EXPECT_EQ(outcome(doc, "specs/model.yaml").substr(0, want.size()), want);
  const fs::path cwd = fs::current_path();
  // The bare name has no directory part, so this part of the test depends on the working
  // directory, which is shared by the whole process and has to be put back.
  fs::current_path(dir_);
  std::ofstream("bare.yaml") << doc;
  auto loaded = load_unbinned_spec("bare.yaml");
  ASSERT_TRUE(loaded);
  auto r = compile_unbinned_spec(*loaded, "bare.yaml");
  // Back to the old directory before the checks below, since a failing ASSERT returns from the
  // test at once, and before TearDown removes dir_.
  fs::current_path(cwd);
  ASSERT_FALSE(r);
  // The path appears exactly as written in the document, with neither a leading "./" nor an
  // absolute prefix.
  EXPECT_EQ(r.error().message(), "failed to open ROOT file data/ev.root");
  // An absolute data path is used as it is. The document lies in specs, where there is no
  // events.parquet, so joining the path to that directory would make this fail.
  EXPECT_EQ(outcome(spec(kSigBkg, "{file: " + path("events.parquet") + "}"), "specs/model.yaml"), "ok");
}

// Channels read from ROOT trees and Parquet channel files.
TEST_F(SpecCompile, RootAndChannelData) {
  EXPECT_EQ(outcome(spec(kSigBkg, "{file: channels.parquet, channel: B}")), "ok");
  // Placed after the Parquet check, which does not need the reference file. A missing file counts
  // as a failure and not as a skip.
  if (!have_hzz_) FAIL() << "reference file absent: " << hzz_path();
  // The observable is computed from a branch of another name, so met exists in the document only
  // and MET_px in the tree only. The bounds are wide enough for the values; the narrower [-100,
  // 100] further down is not, and the load is refused rather than the events dropped.
  const std::string met = "[{name: met, expr: MET_px, bounds: [-250, 350]}]";
  const std::string procs = process("[gaussian, met, [mu, sigma]]", "[fixed, 1]");
  auto m =
      compile(spec(procs, "{file: " + hzz_path() + ", tree: events, selection: NJet >= 1, weight: EventWeight}", met));
  ASSERT_TRUE(m) << m.error().render();
  // The weight expression of the data source must end up as event weights in the store; the
  // Parquet channels in this file refuse the same key.
  EXPECT_TRUE(m->channels()[0].data->weights());
  EXPECT_EQ(outcome(spec(procs, "{file: " + hzz_path() + ", tree: events}",
                         "[{name: met, expr: MET_px, bounds: [-100, "
                         "100]}]")),
            "failed to load channel 'sr' data from " + hzz_path() +
                " | Validation error: observable 'met' contains values outside bounds (-100, 100)");
  // A file that opens but lacks the tree gives a load error that names the channel, unlike the
  // "failed to open ROOT file" of a file that is absent.
  EXPECT_EQ(outcome(spec(procs, "{file: " + hzz_path() + ", tree: nope}", met)),
            "failed to load channel 'sr' data from " + hzz_path() +
                " | ROOT file error: failed to load TTree 'nope': tree not found: nope");
}

// Adds the document pieces for densities whose templates are filled from a ROOT tree. The
// channel's own data comes from the same tree, so a failure in a row concerns the training source
// and not the channel.
class TreeTrained : public SpecCompile {
 protected:
  void SetUp() override {
    // Must run first: it creates the directory and sets have_hzz_. A fatal failure below makes
    // GoogleTest skip the test body, and TearDown still removes the directory.
    SpecCompile::SetUp();
    if (!have_hzz_) FAIL() << "reference file absent: " << hzz_path();
  }
  // extra is pasted inside the braces and has to begin with a comma, as in ", channel: A".
  std::string source(const std::string& extra = "") const {
    return "{file: " + hzz_path() + ", tree: events" + extra + "}";
  }
  // Appends three nuisance parameters after the eight of kParams, so jes_w has index 8, eff 9 and
  // met_scale 10. The bounds of met must agree with the outer bin edges in the histogram rows,
  // because the compiler compares the two.
  std::string tree_spec(const std::string& pdf, const std::string& yield = "[scaled, 100, nu_s]") const {
    return spec(process(pdf, yield), "{file: " + hzz_path() + ", tree: events}",
                "[{name: met, expr: MET_px, bounds: [-250, 350]}]",
                kParams +
                    "    - {name: jes_w, init: 0, bounds: [-5, 5]}\n    - {name: eff, init: 0, bounds: [-5, "
                    "5]}\n    - {name: met_scale, init: 0, bounds: [-5, 5]}\n");
  }
};

// Covers the checks in the order the compiler makes them: source format, observable, file,
// systematics, training values, totals and finally the nuisance parameters. An absent file is
// reported ahead of a systematic that does nothing, which one row with both defects shows.
TEST_F(TreeTrained, Messages) {
  // The outer edges equal the bounds of met. A row that ends at 349 instead is refused.
  const std::string edges = "[-250, 0, 350]";
  auto hist = [&](const std::string& rest) {
    return "{type: histogram_from_tree, observable: met, bin_edges: " + edges + ", " + rest + "}";
  };
  auto kde = [&](const std::string& rest) {
    return "{type: kde_from_tree, observable: met, bandwidth: 10, " + rest + "}";
  };
  // In the positional form used below, the fields are parameter, up, down, code, apply_to_shape
  // and apply_to_yield. Leaving out the last two turns both on, so [a, '1', '1'] takes part in
  // shape and yield.
  const std::string ws = "weight_systematics: ";
  const std::string hs = "horizontal_systematics: ";
  // A horizontal systematic clashes with a weight systematic of the same parameter just when the
  // latter shapes the density; with code0, false, true it affects the yield alone and both are
  // accepted. For an unknown zz the message depends on the flags: if the yield is affected it
  // names a weight systematic, and with shape alone a shape parameter. In the row with totals up=0
  // and down=2421 the source has no weight, so the down total is a weight of 1 summed over 2421
  // events.
  check(*this,
        {
            {tree_spec(hist("source: " + source())), "ok"},
            {tree_spec(hist("source: {file: t.parquet, tree: t}")),
             "process 'sig' histogram_from_tree requires a ROOT source (got Parquet): source.file=t.parquet"},
            {tree_spec(kde("source: {file: t.root, format: parquet}")),
             "process 'sig' kde_from_tree requires a ROOT source (got Parquet): source.file=t.root"},
            {tree_spec(hist("source: " + source(", channel: A"))),
             "process 'sig' histogram_from_tree: source.channel is not supported (ROOT sources do not have channels)"},
            {tree_spec("{type: kde_from_tree, observable: y, bandwidth: 1, source: " + source() + "}"),
             "process 'sig' references unknown observable 'y' (channel 'sr')"},
            {tree_spec("{type: histogram_from_tree, observable: met, bin_edges: [-250, 0, 349], source: " + source() +
                       "}"),
             "process 'sig' histogram_from_tree bin_edges support [-250, 349] must match observable 'met' bounds "
             "(-250.0, 350.0) (channel 'sr')"},
            {tree_spec(hist("source: {file: missing.root, tree: t}")),
             "failed to open ROOT file {dir}/missing.root | I/O error: ..."},
            {tree_spec(hist("source: " + source() + ", " + ws + "[[' ', u, d]]")),
             "process 'sig' histogram_from_tree: weight systematic param name must be non-empty"},
            {tree_spec(hist("source: " + source() + ", " + ws + "[[p, u, d], [p, u, d]]")),
             "process 'sig' histogram_from_tree: duplicate weight systematic param 'p'"},
            {tree_spec(kde("source: " + source() + ", " + ws + "[[p, '', d]]")),
             "process 'sig' kde_from_tree: weight systematic 'p' requires non-empty up/down expressions"},
            {tree_spec(hist("source: {file: nowhere.root}, " + ws + "[[p, u, d, code0, false, false]]")),
             "failed to open ROOT file {dir}/nowhere.root | I/O error: ..."},
            {tree_spec(hist("source: " + source() + ", " + ws + "[[p, u, d, code0, false, false]]")),
             "process 'sig' histogram_from_tree: weight systematic 'p' is a no-op (apply_to_shape=false and "
             "apply_to_yield=false)"},
            {tree_spec(hist("source: " + source() + ", " + hs + "[['', u, d]]")),
             "process 'sig' histogram_from_tree: horizontal systematic param name must be non-empty"},
            {tree_spec(hist("source: " + source() + ", " + hs + "[[a, MET_px, MET_px], [a, MET_px, MET_px]]")),
             "process 'sig' histogram_from_tree: duplicate horizontal systematic param 'a'"},
            {tree_spec(hist("source: " + source() + ", " + ws + "[[a, '1', '1']], " + hs + "[[a, MET_px, MET_px]]")),
             "process 'sig' histogram_from_tree: horizontal systematic 'a' conflicts with weight_systematics shape "
             "modifier of the same param (choose one shape source for this nuisance)"},
            {tree_spec(hist("source: " + source() + ", " + ws + "[[a, '1.1', '0.9', code0, false, true]], " + hs +
                            "[[a, MET_px, MET_px]]")),
             "ok"},
            {tree_spec(hist("source: " + source() + ", " + hs + "[[zz, MET_px, MET_px]]")),
             "process 'sig' histogram_from_tree references unknown horizontal systematic nuisance parameter 'zz'"},
            {tree_spec(hist("source: " + source() + ", " + hs + "[[a, MET_px, ' ']]")),
             "process 'sig' histogram_from_tree: horizontal systematic 'a' requires non-empty up/down expressions"},
            {tree_spec(hist("source: {file: " + hzz_path() + "}")),
             "process 'sig' histogram_from_tree source requires tree name | data.tree is required for ROOT files "
             "(file: " +
                 hzz_path() + ")"},
            {tree_spec(hist("source: " + source(", selection: NJet < 0"))),
             "failed to load histogram training data for process 'sig' (channel 'sr') from " + hzz_path() +
                 " | Validation error: selection resulted in 0 events"},
            {tree_spec(kde("source: " + source() + ", " + ws + "[[p, 'log(MET_px)', '1']]")),
             "failed to load KDE training data for process 'sig' (channel 'sr') from " + hzz_path() +
                 " | Validation error: extra weights for expr 'log(MET_px)' must be finite"},
            {tree_spec(hist("source: " + source() + ", " + hs + "[[a, MET_px * 2, MET_px]]")),
             "failed to load histogram training data for process 'sig' (channel 'sr') from " + hzz_path() +
                 " | Validation error: observable '__met__a__up' contains values outside bounds (-250, 350)"},
            {tree_spec(hist("source: " + source() + ", max_events: 0")),
             "process 'sig' histogram_from_tree max_events must be > 0"},
            {tree_spec("{type: histogram_from_tree, observable: met, bin_edges: [], source: " + source() + "}"),
             "process 'sig' histogram_from_tree requires at least 2 bin_edges"},
            {tree_spec(hist("source: " + source(", weight: '0'"))),
             "process 'sig' histogram_from_tree: nominal sum of weights must be finite and > 0, got 0"},
            {tree_spec(kde("source: " + source() + ", " + ws + "[[p, '0', '1', code0, false, true]]")),
             "process 'sig' kde_from_tree: weight systematic 'p' totals must be finite and > 0, got up=0 down=2421"},
            {tree_spec(kde("source: " + source() + ", " + ws + "[[zz, '1.1', '0.9', code0, false, true]]")),
             "process 'sig' references unknown weight systematic nuisance parameter 'zz'"},
            {tree_spec(kde("source: " + source() + ", " + ws + "[[zz, '1.1', '0.9']]")),
             "process 'sig' references unknown weight systematic nuisance parameter 'zz'"},
            {tree_spec(kde("source: " + source() + ", " + ws + "[[zz, '1.1', '0.9', code0, true, false]]")),
             "process 'sig' references unknown shape parameter 'zz'"},
        },
        dir_.string());
}

// The templates of a histogram trained with two weight systematics and a
// horizontal one equal numpy's histograms of the same training values; the
// yield factors are the ratios of the weight totals; the kinds of density
// follow the systematics.
TEST_F(TreeTrained, TemplatesMatchNumpy) {
  // Takes a copy of the "cases" part, because the parsed file is a temporary that is gone after
  // this statement. The reference h below points into that copy.
  const auto golden = pdf::testing::golden("hzz_templates")["cases"];
  const auto& h = golden["histogram"];
  // The settings have to match those the golden numbers were made with: edges, selection, weight,
  // event limit and expressions. Changing one here means making the golden file again. The two
  // weight systematics differ on purpose: jes_w keeps both default flags, while eff is switched
  // off for the shape.
  const std::string pdf =
      "{type: histogram_from_tree, observable: met, bin_edges: [-250, -100, -50, 0, 25, 50, 100, 350], source: "
      "{file: " +
      hzz_path() +
      ", tree: events, selection: NJet >= 1, weight: EventWeight * 1000}, max_events: 1500, weight_systematics: "
      "[{param: jes_w, up: 1 + 0.1 * NJet, down: 1 - 0.05 * NJet}, {param: eff, up: '1.05', down: '0.97', "
      "apply_to_shape: false}], horizontal_systematics: [{param: met_scale, up: MET_px * 1.02, down: MET_px * 0.98}]}";
  auto m = compile(tree_spec(pdf, "{type: scaled, base_yield: 100, scale: nu_s, modifiers: [[normsys, a, 0.9, 1.1]]}"));
  ASSERT_TRUE(m) << m.error().render();
  const UnbinnedProcess& proc = m->channels()[0].processes[0];
  ASSERT_EQ(proc.pdf->n_params(), 2u);
  // The shape parameters are jes_w (8) followed by met_scale (10). eff (9) is missing because it
  // does not apply to the shape, so the positions are not consecutive.
  EXPECT_EQ(proc.shape_param_indices, (std::vector<std::uint64_t>{8, 10}));

  // The density at each bin centre at alpha = 0 and +-1 of each systematic
  // is the matching template normalised.
  const auto edges = h["bin_edges"].get<std::vector<double>>();
  std::vector<double> centres;
  // Eight edges give seven centres, one per bin; the first is 0.5 * (-250 - 100) = -175. Centres
  // stay clear of the edges, where the choice of bin would matter.
  for (std::size_t b = 0; b + 1 < edges.size(); ++b) centres.push_back(0.5 * (edges[b] + edges[b + 1]));
  // A store made for probing, independent of the channel's data. Its column has to be called met,
  // the observable of the density.
  auto store = EventStore::create({ObservableSpec::make("met", -250.0, 350.0)}, {{"met", centres}}, std::nullopt);
  ASSERT_TRUE(store);
  // params holds the values of jes_w and met_scale in that order. The ASSERT leaves just this
  // lambda, so a failed evaluation of one template does not stop the checks of the others.
  auto expect_template = [&](std::vector<double> params, const std::vector<double>& content, const char* what) {
    double total = 0.0;
    for (double c : content) total += c;
    std::vector<double> logp(centres.size());
    ASSERT_TRUE(proc.pdf->log_prob_batch(*store, params, logp));
    for (std::size_t b = 0; b < centres.size(); ++b) {
      // The density is per unit of met and not per bin, hence the division by the width. The bins
      // are 150, 50, 50, 25, 25, 50 and 250 wide, so leaving it out would shift the bins by
      // different amounts. The total is that of the template being tested, which makes a variation
      // that merely scales every bin invisible here; that part belongs to the yield.
      const double want = std::log(content[b] / total / (edges[b + 1] - edges[b]));
      EXPECT_NEAR(logp[b], want, 1e-12) << what << " bin " << b;
    }
  };
  expect_template({0.0, 0.0}, h["nominal"].get<std::vector<double>>(), "nominal");
  // At +1 and -1 the interpolation has to land on the up and down templates themselves. One
  // parameter moves while the other stays at 0, so the two effects are seen apart.
  expect_template({1.0, 0.0}, h["jes_w"]["up"].get<std::vector<double>>(), "jes_w up");
  expect_template({-1.0, 0.0}, h["jes_w"]["down"].get<std::vector<double>>(), "jes_w down");
  expect_template({0.0, 1.0}, h["met_scale"]["up"].get<std::vector<double>>(), "met_scale up");
  expect_template({0.0, -1.0}, h["met_scale"]["down"].get<std::vector<double>>(), "met_scale down");

  // Yield: the document's NormSys first, then one WeightSys per weight
  // systematic with apply_to_yield, in document order.
  const auto& mod = std::get<YieldExpr::Modified>(proc.yield.variant());
  // One modifier from the document plus two from training. If the training step replaced the
  // document's list instead of extending it, the first entry would be missing.
  ASSERT_EQ(mod.modifiers.size(), 3u);
  EXPECT_EQ(mod.modifiers[0].kind, RateModifier::Kind::NormSys);
  EXPECT_EQ(mod.modifiers[1].alpha_index, 8u);
  // lo belongs to the down expression and hi to the up expression. A swap would keep both numbers
  // but reverse the effect of the parameter.
  EXPECT_NEAR(mod.modifiers[1].lo, h["jes_w"]["lo"].get<double>(), 1e-14);
  EXPECT_NEAR(mod.modifiers[1].hi, h["jes_w"]["hi"].get<double>(), 1e-14);
  // eff has no place among the density's parameters but still changes the expected number of
  // events through its own modifier.
  EXPECT_EQ(mod.modifiers[2].alpha_index, 9u);
  EXPECT_NEAR(mod.modifiers[2].lo, h["eff"]["lo"].get<double>(), 1e-14);
  EXPECT_NEAR(mod.modifiers[2].hi, h["eff"]["hi"].get<double>(), 1e-14);

  // KDE kinds: a weight shape systematic gives a morphing KDE of one
  // parameter; a horizontal one a horizontal-morphing KDE; neither a plain KDE.
  const std::string kde_src = "source: {file: " + hzz_path() + ", tree: events}, max_events: 800";
  // The systematic is given in positional form without flags, so it changes the shape and the
  // yield: the density has one parameter and the fixed yield of 10 gets wrapped.
  auto kde_model = compile(tree_spec("{type: kde_from_tree, observable: met, bandwidth: 20, " + kde_src +
                                         ", weight_systematics: [[jes_w, 1 + 0.1 * NJet, 1 - 0.05 * NJet]]}",
                                     "[fixed, 10]"));
  ASSERT_TRUE(kde_model) << kde_model.error().render();
  const UnbinnedProcess& kp = kde_model->channels()[0].processes[0];
  EXPECT_EQ(kp.pdf->n_params(), 1u);
  const auto& kmod = std::get<YieldExpr::Modified>(kp.yield.variant());
  // The document lists no modifiers for this yield, so the wrapper is made for the trained factor
  // alone, which is why it is found at position 0 below.
  EXPECT_TRUE(std::holds_alternative<YieldExpr::Fixed>(kmod.inner->variant()));
  EXPECT_NEAR(kmod.modifiers[0].lo, golden["kde"]["jes_w"]["lo"].get<double>(), 1e-14);
  EXPECT_NEAR(kmod.modifiers[0].hi, golden["kde"]["jes_w"]["hi"].get<double>(), 1e-14);
  auto horizontal = compile(tree_spec("{type: kde_from_tree, observable: met, bandwidth: 20, " + kde_src +
                                      ", horizontal_systematics: [[met_scale, MET_px * 1.02, MET_px * 0.98]]}"));
  ASSERT_TRUE(horizontal) << horizontal.error().render();
  // Here the training values move instead of the weights. The single parameter is met_scale.
  EXPECT_EQ(horizontal->channels()[0].processes[0].pdf->n_params(), 1u);
  // The flags false, true keep eff out of the shape, so the density has no parameters even though
  // a systematic is listed.
  auto plain = compile(tree_spec("{type: kde_from_tree, observable: met, bandwidth: 20, " + kde_src +
                                 ", weight_systematics: [[eff, '1.05', '0.97', code0, false, true]]}"));
  ASSERT_TRUE(plain) << plain.error().render();
  EXPECT_EQ(plain->channels()[0].processes[0].pdf->n_params(), 0u);
}

// The bin rule of tree-trained histograms and the lower-limit check of the
// Crystal Ball tails, called directly.
TEST(CompileChecks, BinIndexAndLowerLimit) {
  const std::vector<double> edges = {0.0, 1.0, 2.0};
  // A value on an inner edge belongs to the bin on its right, so 1.0 gives bin 1. The last edge
  // 2.0 has no bin to its right and goes into bin 1, and so does 2.5 beyond it.
  const std::vector<std::pair<double, std::size_t>> inside = {{0.0, 0}, {1.0, 1}, {2.0, 1}, {2.5, 1}, {0.5, 0}};
  for (const auto& [x, bin] : inside) EXPECT_EQ(*histogram_from_tree_bin_index("p", edges, x, "nominal"), bin) << x;
  // The two ends are treated differently: below the first edge there is an error, not a move into
  // bin 0. The message still quotes the full range.
  EXPECT_EQ(histogram_from_tree_bin_index("p", edges, -0.1, "nominal").error().message(),
            "process 'p' histogram_from_tree: nominal x out of range: x=-0.1 not in [0, 2]");
  // NaN compares false with every edge, so it needs to be caught explicitly and must not fall into
  // a bin. The last argument names the template in the message, and the value is printed as NaN in
  // this spelling.
  EXPECT_EQ(histogram_from_tree_bin_index("p", edges, std::nan(""), "horizontal systematic 'a'/up").error().message(),
            "process 'p' histogram_from_tree: horizontal systematic 'a'/up x out of range: x=NaN not in [0, 2]");

  // A context filled by hand with the two members set here. parameter_index gives the position of
  // a name in parameters, so the two have to agree.
  CompileContext ctx;
  ctx.parameter_index = {{"alpha", 0}};
  ctx.parameters = {UnbinnedParameter{"alpha", 0.5, {0.0, 5.0}, std::nullopt}};
  const char* rule = "CrystalBall requires alpha > 0 (strictly)";
  // init 0.5 lies above the limit of 0, so the complaint is about the lower bound, which equals
  // the limit and is therefore not strictly above it.
  EXPECT_EQ(check_param_lower_limit(ctx, "sig", "sr", "alpha", 0.0, rule).error().message(),
            "process 'sig' parameter 'alpha' bounds (0.0, 5.0) violate CrystalBall requires alpha > 0 (strictly) "
            "(channel 'sr')");
  // Now init and lower bound both sit on the limit, and init is the one reported.
  ctx.parameters[0].init = 0.0;
  EXPECT_EQ(check_param_lower_limit(ctx, "sig", "sr", "alpha", 0.0, rule).error().message(),
            "process 'sig' parameter 'alpha' init=0 violates CrystalBall requires alpha > 0 (strictly) (channel 'sr')");
  // init 1 and lower bound 0.1 are fine here; the infinite upper bound alone causes the error.
  ctx.parameters[0] = UnbinnedParameter{"alpha", 1.0, {0.1, std::numeric_limits<double>::infinity()}, std::nullopt};
  EXPECT_EQ(check_param_lower_limit(ctx, "sig", "sr", "alpha", 0.0, rule).error().message(),
            "process 'sig' parameter 'alpha' bounds (0.1, inf) violate CrystalBall requires alpha > 0 (strictly) "
            "(channel 'sr')");
  ctx.parameters[0].bounds = {0.1, 5.0};
  EXPECT_TRUE(check_param_lower_limit(ctx, "sig", "sr", "alpha", 0.0, rule));
  // A name absent from parameter_index is reported as unknown before a limit is considered.
  EXPECT_EQ(check_param_lower_limit(ctx, "sig", "sr", "beta", 0.0, rule).error().message(),
            "process 'sig' references unknown parameter 'beta' (channel 'sr')");
}

}  // namespace
}  // namespace qx::unbinned::spec
