// The command documents in process: bundle records, the fit result reader,
// the metrics envelope, the result writers and the shared utilities.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/binned.hpp"
#include "cli/commands/report.hpp"
#include "cli/documents/binned_fit.hpp"
#include "cli/documents/fit_result.hpp"
#include "cli/documents/repro_bundle.hpp"
#include "cli/support/metrics.hpp"
#include "cli/support/output.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/deterministic.hpp"
#include "core/json/value.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::cli;
using qx::core::json::Value;

// The fit result reader takes bytes, not text, so each literal is copied here. A `const char*`
// argument is measured up to its terminating null, which is not among the bytes.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// An empty list becomes null rather than `[]`, so `{}` gives null and `{"CR"}` gives an array of
// one name. The region members of the tree depend on this difference, since the comparison with
// the writers is byte for byte.
Value names_or_null(const std::vector<std::string>& names) {
  if (names.empty()) return nullptr;
  return qx::core::json::string_array(names);
}

// The `fit` result document built as a value tree, member by member: the
// reference the text writers are held to.
Value fit_result_tree(const qx::model::HistFactoryModel& model, const qx::inference::FitResult& fit,
                      const std::vector<std::string>& fit_regions, const std::vector<std::string>& validation_regions) {
  using qx::core::json::f64_array;
  using qx::core::json::f64_value;
  // The covariance is sized by the fit's own parameter count, not the model's. Some cases below
  // pair a fit of 200 or 300 parameters with a model of four.
  const std::size_t n = fit.parameters.size();
  Value covariance;  // row by row from the fit's column-by-column layout
  // A default `Value` is null, so an absent covariance, or one whose length is not n * n, stays
  // null. With four parameters, 16 numbers are written and 15 give null.
  if (fit.covariance && fit.covariance->size() == n * n) {
    std::vector<double> rows(n * n);
    for (std::size_t i = 0; i < n; ++i) {
      // Reads entry (row i, column j) from position j * n + i. With n = 4, the number stored at
      // index 1 is column 0, row 1, and lands at rows[4]. Leaving out the swap would go unnoticed
      // for a symmetric matrix, which is why the "full" case uses one that is not.
      for (std::size_t j = 0; j < n; ++j) rows[i * n + j] = (*fit.covariance)[j * n + i];
    }
    covariance = f64_array(rows);
  }
  const auto poi = model.poi_index();
  Value r = Value::object();
  r["bestfit"] = f64_array(fit.parameters);
  r["converged"] = fit.converged;
  r["covariance"] = covariance;
  r["edm"] = f64_value(fit.edm);
  r["final_grad_norm"] = f64_value(fit.final_grad_norm);
  r["fit_regions"] = names_or_null(fit_regions);
  // Indices in the fit's lists are looked up here without a bounds check, so a case that fills
  // flat_directions, on_bound, on_kink or profile_intervals needs a model with at least that many
  // parameters.
  const std::vector<std::string> names = model.parameter_names();
  Value flat = Value::array();
  // Each group stays an array of its own: `{{0, 3}}` becomes one inner array holding the names of
  // parameters 0 and 3.
  for (const auto& group : fit.flat_directions) {
    Value members = Value::array();
    for (const std::size_t i : group) members.push_back(names[i]);
    flat.push_back(std::move(members));
  }
  r["flat_directions"] = std::move(flat);
  r["initial_nll"] = f64_value(fit.initial_nll);
  // The codes the model's modifiers use, each once, in the enumerations' order.
  std::set<int> histosys, normsys;
  for (const auto& ch : model.channels()) {
    for (const auto& s : ch.samples) {
      for (const auto& m : s.modifiers) {
        // `get_if` gives a null pointer for a modifier of another kind, which is skipped. The
        // integer set drops repeats and sorts by enumeration value, so the order of channels and
        // samples has no effect on the result.
        if (const auto* h = m.get_if<qx::model::ModelModifier::HistoSys>())
          histosys.insert(static_cast<int>(h->interp));
        if (const auto* v = m.get_if<qx::model::ModelModifier::NormSys>()) normsys.insert(static_cast<int>(v->interp));
      }
    }
  }
  // Both tables are indexed by the enumeration's integer value, so their order must follow the
  // enumerations. A code added there needs its name here as well, or the lookup runs past the end
  // of the array.
  const char* histosys_names[] = {"code0", "code2", "code4p"};
  const char* normsys_names[] = {"code1", "code4"};
  Value codes = Value::object({{"histosys", Value::array()}, {"normsys", Value::array()}});
  for (const int c : histosys) codes["histosys"].push_back(histosys_names[c]);
  for (const int c : normsys) codes["normsys"].push_back(normsys_names[c]);
  r["interpolation_codes"] = std::move(codes);
  r["n_active_bounds"] = fit.n_active_bounds;
  // Carries the iteration count a second time: the "full" case has 23 here and under `n_iter`,
  // while `n_fev` is 31.
  r["n_evaluations"] = fit.n_iter;
  r["n_fev"] = fit.n_fev;
  r["n_gev"] = fit.n_gev;
  r["n_iter"] = fit.n_iter;
  r["nll"] = f64_value(fit.nll);
  Value on_bound = Value::array();
  for (const auto& b : fit.on_bound) {
    Value entry = Value::object();
    entry["name"] = names[b.index];
    // The two flags are independent: `held` picks the rule and `upper` picks the side. The "full"
    // case has an entry with both false, giving "full_inverse" and "lower", and one with both
    // true, giving "one_sided" and "upper".
    entry["rule"] = b.held ? "one_sided" : "full_inverse";
    entry["side"] = b.upper ? "upper" : "lower";
    on_bound.push_back(std::move(entry));
  }
  r["on_bound"] = std::move(on_bound);
  Value on_kink = Value::array();
  for (const auto& k : fit.on_kink) {
    Value entry = Value::object();
    entry["name"] = model.parameter_names()[k.index];
    entry["sigma_down"] = f64_value(k.sigma_down);
    entry["sigma_up"] = f64_value(k.sigma_up);
    on_kink.push_back(std::move(entry));
  }
  r["on_kink"] = std::move(on_kink);
  r["parameter_names"] = qx::core::json::string_array(model.parameter_names());
  // The test is on whether there is an index, not on its value, so a parameter of interest at
  // index 0 is written as 0 and only a model without one gives null.
  r["poi_index"] = poi ? Value(static_cast<std::uint64_t>(*poi)) : Value();
  Value intervals = Value::array();
  for (const auto& p : fit.profile_intervals) {
    Value entry = Value::object();
    entry["name"] = names[p.index];
    // Every reason other than `OnKink` is written as "on_bound", so a further enumerator would
    // need a branch of its own here.
    entry["reason"] = p.reason == qx::inference::ProfileReason::OnKink ? "on_kink" : "on_bound";
    entry["sigma_down"] = f64_value(p.sigma_down);
    entry["sigma_up"] = f64_value(p.sigma_up);
    intervals.push_back(std::move(entry));
  }
  r["profile_intervals"] = std::move(intervals);
  r["termination_reason"] = fit.termination_reason;
  r["twice_nll"] = f64_value(2.0 * fit.nll);
  r["uncertainties"] = f64_array(fit.uncertainties);
  r["validation_regions"] = names_or_null(validation_regions);
  r["warnings"] = qx::core::json::string_array(fit.warnings);
  return r;
}

// Two kinds of nothing are told apart: an unset optional member, such as the third field of
// `input` or `git_rev`, has no key at all, while a null inside `args` is kept as `"b": null`.
TEST(ReproBundleDocuments, MetaLeavesAbsentMembersOutInDeclaredOrder) {
  documents::ReproBundleMeta meta;
  meta.tool = "tarvelin";
  meta.tool_version = "0.10.1";
  meta.created_unix_ms = 1700000000123;
  meta.command = "fit";
  // The keys go in as threads, b, a and are expected back as a, b, threads. Only the free-form
  // arguments are sorted; the record's own members keep their declared order.
  meta.args = Value::object({{"threads", 1}, {"b", nullptr}, {"a", 2}});
  meta.input = {"ws.json", std::string(64, 'a'), std::nullopt, std::string(64, 'b')};
  meta.reproducibility = {false, 2, "linux/x86_64"};
  const std::string expected = R"({
  "tool": "tarvelin",
  "tool_version": "0.10.1",
  "created_unix_ms": 1700000000123,
  "command": "fit",
  "args": {
    "a": 2,
    "b": null,
    "threads": 1
  },
  "input": {
    "original_path": "ws.json",
    "input_sha256": ")" + std::string(64, 'a') +
                               R"(",
    "model_spec_sha256": ")" + std::string(64, 'b') +
                               R"("
  },
  "reproducibility": {
    "deterministic": false,
    "bundle_schema_version": 2,
    "platform": "linux/x86_64"
  }
})";
  EXPECT_EQ(meta.to_json_pretty(), expected);
  // Once set, the revision must appear directly after `tool_version`, and not at the end where a
  // member added late might land.
  meta.git_rev = "abc1234";
  EXPECT_NE(meta.to_json_pretty().find("\"tool_version\": \"0.10.1\",\n  \"git_rev\": \"abc1234\",\n"),
            std::string::npos);
  // A time beyond 64 bits is written as the nearest double.
  meta.created_unix_ms = static_cast<unsigned __int128>(UINT64_MAX) + 1;
  // The value is 2^64 = 18446744073709551616, one more than an unsigned 64-bit integer holds. A
  // cast to 64 bits would wrap it to 0; the expected text is the shortest that reads back as that
  // double.
  EXPECT_NE(meta.to_json_pretty().find("\"created_unix_ms\": 1.8446744073709552e+19,\n"), std::string::npos)
      << meta.to_json_pretty();
}

// Empty lists are still written, as `[]`, unlike the unset optional members of the metadata
// record.
TEST(ReproBundleDocuments, EmptyManifestAndProvenance) {
  documents::ReproBundleManifest manifest;
  manifest.bundle_version = 1;
  EXPECT_EQ(manifest.to_json_pretty(), "{\n  \"bundle_version\": 1,\n  \"files\": []\n}");
  documents::RunBundleProvenance p;
  p.created_unix_ms = 5;
  p.config_type = "analysis_spec_v0";
  const std::string text = p.to_json_pretty();
  EXPECT_NE(text.find("\"inputs\": [],\n  \"outputs\": [],\n  \"notes\": []\n}"), std::string::npos) << text;
}

// Only `parameter_names` and `bestfit` are required. The other members fall back to empty, zero or
// false, so a document without `converged` reads as not converged.
TEST(FitResultDocument, ReadsFitResultsAndRefusesBadValues) {
  auto minimal = documents::FitResultJson::from_json(bytes_of(R"({"parameter_names": ["mu"], "bestfit": [1.0]})"));
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_TRUE(minimal->uncertainties.empty());
  EXPECT_FALSE(minimal->covariance);
  EXPECT_EQ(minimal->nll, 0.0);
  EXPECT_FALSE(minimal->converged);
  EXPECT_EQ(minimal->n_iter, 0u);

  // The positional form fills members in declared order, here schema_version, parameter_names and
  // bestfit. Three elements are enough because the rest have defaults; the two-element array among
  // the refusals below stops before `bestfit`.
  auto array_form = documents::FitResultJson::from_json(bytes_of(R"(["v", ["mu"], [1.0]])"));
  ASSERT_TRUE(array_form) << array_form.error().to_string();
  EXPECT_EQ(array_form->schema_version, "v");

  // Null stands for "absent" in `covariance` and `edm`, but the refusals below show that `nll`
  // does not accept it, although it may be left out.
  const auto with_null_cov = documents::FitResultJson::from_json(
      bytes_of(R"({"parameter_names": ["mu"], "bestfit": [1.0], "covariance": null, "edm": null})"));
  ASSERT_TRUE(with_null_cov);
  EXPECT_FALSE(with_null_cov->covariance);

  struct Case {
    const char* text;
    const char* message_part;
  };
  // A misspelt or repeated key must be an error: if it were ignored, `bestfti` would be dropped
  // silently, and with two `bestfit` members one would win unnoticed. Only a part of each message
  // is compared, so the wording around it may change.
  const Case cases[] = {
      {R"({"bestfit": [1.0]})", "missing field `parameter_names`"},
      {R"({"parameter_names": ["mu"], "bestfit": [1.0], "x": {}})", "unknown key `x`"},
      {R"({"parameter_names": ["mu"], "bestfit": [1.0], "bestfti": [2.0]})",
       "unknown key `bestfti` (did you mean `bestfit`?)"},
      {R"({"parameter_names": ["mu"], "bestfit": [1.0], "nll": null})", "invalid type: null"},
      {R"({"parameter_names": ["mu"], "bestfit": [1.0], "n_iter": -1})", "invalid value"},
      {R"({"parameter_names": ["mu"], "bestfit": [1.0], "n_iter": 2.5})", "invalid type"},
      {R"({"parameter_names": ["mu"], "bestfit": [1.0], "bestfit": [2.0]})", "duplicate field `bestfit`"},
      {R"([null, ["mu"]])", "invalid length 2, expected struct FitResultJson with 12 elements"},
      {R"({"parameter_names": ["mu"], "bestfit": [1.0]} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto r = documents::FitResultJson::from_json(bytes_of(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().to_string().find(c.message_part), std::string::npos) << c.text << ": " << r.error().to_string();
  }
}

// The reader refuses unknown keys, so this also holds it to recognising every key the writer
// emits. A member added to the fit document breaks this test until the reader knows it.
TEST(FitResultDocument, ReadsBackWhatFitWrites) {
  // The default model has no parameters, so the text pairs an empty name list with one best-fit
  // value, and the reader has to take that.
  qx::model::HistFactoryModel model;
  qx::inference::FitResult fit;
  fit.parameters = {1.0};
  fit.uncertainties = {0.5};
  fit.covariance = std::vector<double>{0.25};
  fit.nll = 3.5;
  fit.converged = true;
  fit.n_iter = 7;
  const std::string text = documents::fit_result_text(model, fit, {}, {"CR"});
  const auto back = documents::FitResultJson::from_json(bytes_of(text));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->bestfit, fit.parameters);
  EXPECT_EQ(back->covariance, fit.covariance);
  EXPECT_EQ(back->n_iter, 7u);
  EXPECT_TRUE(back->converged);
}

// A fit of n parameters whose covariance is symmetric to the bit, as a
// fit's inverse Hessian is, over numbers of every form.
qx::inference::FitResult symmetric_fit(std::size_t n) {
  qx::inference::FitResult fit;
  fit.parameters.assign(n, 0.5);
  fit.uncertainties.assign(n, 0.25);
  fit.covariance = std::vector<double>(n * n);
  const double forms[] = {0.0,  -0.0, 1.0,   -2.5, 1e-7, -3.25e-300, 123456789.0, 1e16, 0.1 + 0.2, 1e-5, 1e22,
                          -7e-6, std::numeric_limits<double>::infinity(), std::nan("")};
  for (std::size_t i = 0; i < n; ++i) {
    // Only the upper triangle is computed and each number is stored at both positions, so the
    // mirrors share their bits even where the value is a NaN or a negative zero, which `==` could
    // not vouch for.
    for (std::size_t j = i; j < n; ++j) {
      // The condition holds exactly where i and j leave the same remainder by 5, the diagonal
      // included. Cell (0, 5) gives 65 % 5 = 0 and takes forms[5], -3.25e-300; cell (4, 9) takes
      // forms[13], the NaN. Cell (0, 1) gives 13 % 5 = 3 and takes sin(1) / 2 instead.
      const double x = (i * 7 + j * 13) % 5 == 0 ? forms[(i + j) % std::size(forms)]
                                                 : std::sin(static_cast<double>(i * n + j)) / (1.0 + i + j);
      (*fit.covariance)[i * n + j] = x;
      (*fit.covariance)[j * n + i] = x;
    }
  }
  return fit;
}

// `fit` and the report's "fit.json" are written straight to text; the bytes
// must be those of the value tree of the same result, whatever the shape: with and without POI, covariance, regions,
// non-finite numbers and names that need escapes.
TEST(FitResultDocument, TextIsTheValueTreeByteForByte) {
  // The quotes in the channel name and the tab in a modifier name must come out escaped. No
  // modifier is a histosys, so the document's list of histosys codes is empty while normsys has
  // one entry.
  auto ws = qx::translate::pyhf::Workspace::deserialize(R"({
    "channels": [{"name": "SR \"a\"", "samples": [
      {"name": "sig", "data": [5.0, 3.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [50.0, 30.0], "modifiers": [
        {"name": "unc\tx", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}},
        {"name": "stat", "type": "staterror", "data": [2.0, 1.5]}]}]}],
    "observations": [{"name": "SR \"a\"", "data": [55.0, 33.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
  ASSERT_TRUE(ws) << ws.error().to_string();
  auto built =
      qx::translate::pyhf::model_from_workspace(*ws, qx::model::NormSysInterp::Code1, qx::model::HistoSysInterp::Code0);
  ASSERT_TRUE(built) << built.error().to_string();
  const std::size_t n = built->parameters().size();
  // One parameter each for `mu` and the normsys, and one per bin for the two-bin staterror. The
  // index lists set below reach 3, so they rely on this count.
  ASSERT_EQ(n, 4u);

  qx::inference::FitResult full;
  for (std::size_t i = 0; i < n; ++i) {
    full.parameters.push_back(1.0 + 0.1 * static_cast<double>(i));
    full.uncertainties.push_back(i == 2 ? std::nan("") : 1e-7 * static_cast<double>(i + 1));
  }
  full.covariance = std::vector<double>(n * n);
  // Entry k is k / 3 - 2, so no two positions hold the same number and a row and column mix-up
  // changes the text. Index 1 is then replaced by an infinity, which belongs at row 1, column 0.
  for (std::size_t k = 0; k < n * n; ++k) (*full.covariance)[k] = static_cast<double>(k) / 3.0 - 2.0;
  (*full.covariance)[1] = std::numeric_limits<double>::infinity();
  full.nll = -12.345678901234567;
  full.initial_nll = 1e16;
  full.edm = 1.5e-9;
  full.final_grad_norm = 0.00001;
  full.converged = true;
  full.termination_reason = "converged: \"gradient\" small\n";
  full.n_iter = 23;
  full.n_fev = 31;
  full.n_gev = 29;
  full.n_active_bounds = 1;
  full.on_kink = {{1, 0.9, std::numeric_limits<double>::infinity()}};
  full.flat_directions = {{0, 3}};
  full.profile_intervals = {{1, 0.9, std::numeric_limits<double>::infinity(), qx::inference::ProfileReason::OnKink},
                            {3, std::nan(""), 0.25, qx::inference::ProfileReason::HeldAtBound}};
  full.on_bound = {{0, false, false}, {2, true, true}};
  full.warnings = {"a \"quoted\" warning", "caf\u00e9"};

  qx::inference::FitResult bare = full;
  bare.covariance.reset();
  qx::inference::FitResult mismatched = full;
  mismatched.covariance->pop_back();  // not n x n: written as null
  qx::inference::FitResult empty;
  // More numbers than one piece holds, so the text leaves in several.
  qx::inference::FitResult large = full;
  // The index lists copied from `full` stay within 0 to 3, so they still match the four names of
  // the model although the fit now has 300 parameters.
  large.parameters.assign(300, 0.1);
  large.uncertainties.assign(300, 1.0 / 3.0);
  large.covariance = std::vector<double>(300 * 300);
  // The numbers fall steadily with k, so this matrix is not symmetric and covers the large size
  // without mirrored texts.
  for (std::size_t k = 0; k < large.covariance->size(); ++k) (*large.covariance)[k] = 1.0 / (1.0 + k);

  // Symmetric to the bit (its rows are then read from its columns, and
  // below 256 parameters, or at one worker, the texts below the diagonal
  // are its mirrors'; from 256 on this process's pool formats them); and the
  // same with one mirror a bit apart, which must be written as it is.
  const qx::inference::FitResult symmetric = symmetric_fit(200);
  const qx::inference::FitResult symmetric_large = symmetric_fit(300);
  qx::inference::FitResult one_mirror_apart = symmetric;
  // In the column-by-column layout this is row 150, column 5, below the diagonal. `symmetric_fit`
  // puts forms[155 % 14], a negative zero, there, and the step towards 1 makes it the smallest
  // positive double. Its mirror stays -0.0, so copying the mirror's text would be visible.
  double& apart = (*one_mirror_apart.covariance)[5 * 200 + 150];
  apart = std::nextafter(apart, 1.0);

  const qx::model::HistFactoryModel no_poi;
  const struct {
    const char* label;
    const qx::model::HistFactoryModel& model;
    // Model and fit are held by reference, so the objects named in the table must outlive the loop
    // over it. The region lists are copies.
    const qx::inference::FitResult& fit;
    std::vector<std::string> fit_regions;
    std::vector<std::string> validation_regions;
  } cases[] = {
      {"full", *built, full, {"SR \"a\""}, {"CR", "VR\u00e9"}}, {"no covariance", *built, bare, {}, {}},
      {"covariance not n x n", *built, mismatched, {}, {"VR"}}, {"empty model and fit", no_poi, empty, {}, {}},
      {"several pieces", *built, large, {"SR \"a\""}, {}},
      {"symmetric", *built, symmetric, {}, {}},
      {"symmetric, on the pool", *built, symmetric_large, {}, {}},
      {"one mirror apart", *built, one_mirror_apart, {}, {}},
  };
  for (const auto& c : cases) {
    const std::string text = documents::fit_result_text(c.model, c.fit, c.fit_regions, c.validation_regions);
    const Value tree = fit_result_tree(c.model, c.fit, c.fit_regions, c.validation_regions);
    EXPECT_EQ(text, qx::core::json::json_to_string_pretty(tree)) << c.label;
    // The same bytes handed over in pieces, none empty and none much past
    // the piece size.
    std::string joined;
    std::size_t count = 0, longest = 0;
    const bool ok =
        documents::fit_result_pieces(c.model, c.fit, c.fit_regions, c.validation_regions)([&](std::string_view piece) {
          joined += piece;
          ++count;
          longest = std::max(longest, piece.size());
          // Returning false asks the writer to stop, so an empty piece ends the run and also fails
          // the check on `ok`.
          return !piece.empty();
        });
    EXPECT_TRUE(ok) << c.label;
    EXPECT_EQ(joined, text) << c.label;
    // The limit is 80 * 1024 = 81,920 bytes. A covariance of 300 x 300 has 90,000 numbers of at
    // least one character each, so it cannot fit in one piece, as the next check expects.
    EXPECT_LE(longest, std::size_t{80} << 10) << c.label;
    if (c.fit.covariance && c.fit.covariance->size() == 300 * 300) {
      EXPECT_GT(count, 1u) << c.label;
    }
    // The report's "fit.json" keeps a subset of the members, and its
    // deterministic normalisation leaves them as they are.
    Value kept = Value::object();
    // A member added to the report's fit document must be added to this list too, because the
    // texts are compared whole.
    for (const char* key : {"bestfit", "converged", "covariance", "n_evaluations", "n_fev", "n_gev", "n_iter", "nll",
                            "parameter_names", "poi_index", "twice_nll", "uncertainties"}) {
      kept[key] = tree.at(key);
    }
    qx::core::json::make_json_deterministic(kept);
    EXPECT_EQ(commands::report_fit_text(c.model, c.fit), qx::core::json::json_to_string_pretty(kept))
        << c.label;
  }
  // A refused piece stops the writing at once.
  std::size_t offered = 0;
  // The first call raises the count to 1 and returns false. A writer that went on would make it 2,
  // so the count shows that nothing was offered after the refusal.
  EXPECT_FALSE(documents::fit_result_pieces(*built, large, {}, {})([&](std::string_view) { return ++offered > 1; }));
  EXPECT_EQ(offered, 1u);
}

// A covariance of 1,100 parameters written by one thread (here: from
// inside a parallel section, which writes it as a run at one worker does),
// its texts below the diagonal copied from their mirrors' through many
// tiles reused, is the text the pool formats entry by entry.
TEST(FitResultDocument, MirroredTextsOfALargeCovarianceAreThePoolsTexts) {
  const qx::inference::FitResult fit = symmetric_fit(1100);
  const qx::model::HistFactoryModel model(0, std::vector<qx::model::ModelParameter>(1100), {});
  // This has to run outside the parallel section, because inside one the writer takes the
  // single-thread path and the two texts would come from the same code.
  const std::string pooled = documents::fit_result_text(model, fit, {}, {});
  std::string serial;
  qx::core::parallel_for(1, [&](std::size_t) {
    // A failed assertion leaves only the lambda, not the test. `serial` then stays empty and the
    // comparison at the end fails as well.
    ASSERT_TRUE(qx::core::in_pool_worker());
    serial = documents::fit_result_text(model, fit, {}, {});
  });
  // The bound is 9,680,000 bytes, eight per entry. It rules out two texts that agree merely
  // because both wrote the covariance as null.
  EXPECT_GT(pooled.size(), std::size_t{1100 * 1100 * 8});
  // Compared as a plain condition so that a mismatch does not print two texts of several megabytes
  // each.
  EXPECT_TRUE(serial == pooled);
}

TEST(MetricsDocument, EnvelopeTimingAndNulls) {
  auto doc = support::build_json_metrics("goodness_of_fit", 4, true, NAN, Value::array(),
                                         Value::object({{"chi2", 1.0}}));
  ASSERT_TRUE(doc);
  // JSON has no NaN, so a wall time that was not measured is written as null, and the key stays in
  // place as the only member of `timing`.
  EXPECT_TRUE((*doc)["timing"]["wall_time_s"].is_null());
  EXPECT_EQ((*doc)["timing"].size(), 1u);
  EXPECT_EQ((*doc)["device"], "cpu");
  // The version comes from the program rather than from an argument, so this string has to follow
  // the program's version.
  EXPECT_EQ((*doc)["tool_version"], "0.10.1");
  EXPECT_TRUE((*doc)["degraded_flags"].is_array() && (*doc)["degraded_flags"].empty());
  // The breakdown carries its own `wall_time_s`, and that one wins: the result has 9.0, not the
  // 0.5 passed as the argument.
  doc = support::build_json_metrics("fit", 1, false, 0.5, Value::object({{"load_s", 0.1}, {"wall_time_s", 9.0}}),
                                    Value());
  EXPECT_EQ((*doc)["timing"], Value::object({{"load_s", 0.1}, {"wall_time_s", 9.0}}));
}

// The extension is lowered before it is matched. A bare `png` has no dot and `.png` is a hidden
// file's name, so neither counts as having an extension.
TEST(ResultWriters, ImageExtensionsAndAtomicFiles) {
  EXPECT_EQ(support::image_extension("plots/out.PNG"), "png");
  EXPECT_EQ(support::image_extension("out.json"), "");
  EXPECT_EQ(support::image_extension("png"), "");
  EXPECT_EQ(support::image_extension(".png"), "");
  EXPECT_EQ(support::image_extension("a.b.JPEG"), "jpeg");

  std::vector<std::string> lines;
  qx::core::log::set_capture(
      [&](qx::core::log::Level, std::string_view, const std::string& line) { lines.push_back(line); });
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("tarvelin_writers_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "result.PDF";
  ASSERT_TRUE(support::write_json_output(out, Value::object({{"b", 1}, {"a", Value::object({{"d", 2}, {"c", 3}})}})));
  // The capture refers to the local `lines`, so it has to be removed before that vector goes out
  // of scope, or a later log line would write to a dead object.
  qx::core::log::set_capture(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("output path has image extension .pdf but this command writes JSON"), std::string::npos);
  std::ifstream in(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The image extension only causes the warning; the file is still written as JSON. Keys are
  // sorted at both levels and no newline follows the last brace.
  EXPECT_EQ(text, "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}");
  // A write into a missing directory fails and leaves nothing.
  EXPECT_FALSE(support::write_json_output(dir / "missing" / "r.json", Value::object()));
  // The writer must not create the parent directory on its own.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

TEST(SharedUtilities, ListParsersAndLabels) {
  auto horizons = support::parse_eval_horizons("6, 12");
  ASSERT_TRUE(horizons);
  EXPECT_EQ(*horizons, (std::vector<double>{6.0, 12.0}));
  // Blanks around an item are dropped, but an empty item is an error and is not skipped, so a
  // doubled comma cannot shorten the list unnoticed.
  auto bad = support::parse_eval_horizons("6,,12");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid eval horizon: ''");
  EXPECT_EQ(support::parse_period_boundaries("1,x").error().message(), "invalid period boundary: 'x'");

  EXPECT_EQ(support::observation_labels(2), (std::vector<std::string>{"y[0]", "y[1]"}));

  EXPECT_TRUE(support::has_extension("a.json", "json"));
  // Unlike `image_extension`, this match depends on case. Only the last extension counts, so
  // `ws.json.bak` is not a JSON file, and a name that is nothing but `.json` has none.
  EXPECT_FALSE(support::has_extension("b.JSON", "json"));
  EXPECT_FALSE(support::has_extension(".json", "json"));
  EXPECT_FALSE(support::has_extension("ws.json.bak", "json"));
}

}  // namespace
