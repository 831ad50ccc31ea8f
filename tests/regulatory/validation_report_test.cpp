// The validation report built from a model and a master report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "regulatory/validation_report.hpp"
#include "fixtures.hpp"

namespace qx::regulatory {
namespace {

using core::json::Value;
using testing::parse;

// Builds small models in memory, turns them into JSON reports through build, and compares chosen
// fields with values worked out by hand. One model is reported twice, with the deterministic flag
// off and on, to show what the flag changes: order, timestamp and compiler. A second model has no
// observations and no usable POI. The inputs hold plain pointers to the caller's model and master,
// so both must outlive the call.
model::ModelParameter param(std::string name, double lo, double hi, model::ConstraintKind kind, bool constrained) {
  model::ModelParameter p;
  p.name = std::move(name);
  p.bounds = {lo, hi};
  p.init = 1.0;
  p.constraint_kind = kind;
  p.constrained = constrained;
  return p;
}

// Each sample gets three bins whatever the length of observed, so AA, with neither samples nor
// observations, reports 0 bins.
model::ModelChannel channel(std::string name, std::vector<std::string> samples, std::vector<double> observed) {
  model::ModelChannel ch;
  ch.name = std::move(name);
  for (auto& s : samples) ch.samples.push_back({std::move(s), {1.0, 2.0, 3.0}, {}});
  ch.observed = std::move(observed);
  return ch;
}

Value build(const model::HistFactoryModel& model, const Value& master, bool deterministic, bool interp_root = true) {
  ValidationReportInputs in;
  in.master_report = &master;
  in.master_report_sha256 = std::string(64, 'a');
  in.workspace_bytes = 10;
  in.workspace_sha256 = std::string(64, 'b');
  in.model = &model;
  in.deterministic = deterministic;
  in.interp_root = interp_root;
  in.tool_version = "0.10.1";
  // Both fields stay unset for a deterministic run, and the null checks on det rely on that.
  if (!deterministic) {
    in.generated_at = "2026-03-17T09:05:00.250+00:00";
    in.compiler_version = "c++ 1.0";
  }
  return build_validation_report(in);
}

TEST(ValidationReport, FingerprintAndModel) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The leading 2 indexes the parameters in the order given here, which makes mu the POI. The
  // parameters and channels are deliberately out of name order so that sorting shows.
  const model::HistFactoryModel model(
      2,
      {param("zeta", -5, 5, model::ConstraintKind::gaussian(), true),
       param("alpha", 0, 10, model::ConstraintKind::gaussian(), false),
       param("mu", 0, 10, model::ConstraintKind::uniform(), false),
       param("pinned", 1.0, 1.0 + 1e-13, model::ConstraintKind::log_normal(0.1), true),
       param("gam", nan, 1, model::ConstraintKind::gamma(0.2), true)},
      {channel("SR", {"sig", "bkg"}, {5.0, nan, 7.0}), channel("CR", {"bkg"}, {2.0, 9.0, 4.0}), channel("AA", {}, {}),
       channel("VR", {"bkg", "other"}, {1.0, 1.0, 1.0})});
  // The version is a number rather than a string, and the report is expected to give null for it.
  const Value master = parse(R"({"pyhf": {"status": "ok", "report": {"meta": {"pyhf_version": 7}}}})");

  const Value plain = build(model, master, false);
  const Value& fp = plain["dataset_fingerprint"];
  EXPECT_EQ(fp["channels"], parse(R"(["SR", "CR", "AA", "VR"])"));
  EXPECT_EQ(fp["n_bins_per_channel"], parse("[3, 3, 0, 3]"));
  // Distinct names are counted across channels: sig, bkg and other make 3, though bkg appears in
  // three channels.
  EXPECT_EQ(fp["n_samples_total"], 3);  // bkg counted once
  // The NaN bin in SR is skipped for the extremes, leaving 9 from CR and 1 from VR, but it still
  // spoils the total, which becomes null.
  EXPECT_EQ(fp["observation_summary"]["max_bin"], 9.0);
  EXPECT_EQ(fp["observation_summary"]["min_bin"], 1.0);
  EXPECT_TRUE(fp["observation_summary"]["total_observed"].is_null());  // NaN total
  const Value& params = plain["model_spec"]["parameters"];
  EXPECT_EQ(params[0]["name"], "zeta");
  EXPECT_EQ(params[0]["constraint"], "normal");
  // An unconstrained gaussian reports none, while the unconstrained uniform mu keeps its own name.
  EXPECT_EQ(params[1]["constraint"], "none");
  EXPECT_EQ(params[2]["constraint"], "uniform");
  // Bounds only 1e-13 apart count as fixed, which takes precedence over the log-normal constraint.
  EXPECT_EQ(params[3]["constraint"], "fixed");
  EXPECT_EQ(params[4]["constraint"], "gamma");
  EXPECT_EQ(plain["model_spec"]["poi"], "mu");
  EXPECT_EQ(plain["generated_at"], "2026-03-17T09:05:00.250+00:00");
  EXPECT_EQ(plain["environment"]["compiler_version"], "c++ 1.0");
  EXPECT_TRUE(plain["environment"]["pyhf_version"].is_null());
  EXPECT_TRUE(plain["environment"]["python_version"].is_null());
  // The status read from the master report adds the second entry; without a status only the suite
  // name remains.
  EXPECT_EQ(plain["regulated_review"]["risk_based_assurance"][0]["evidence"],
            parse(R"(["tide4:suite:pyhf", "tide4:suite:pyhf:status=ok"])"));
  EXPECT_EQ(plain["regulated_review"]["risk_based_assurance"][4]["evidence"].size(), 3u);

  const Value det = build(model, master, true, false);
  EXPECT_EQ(det["dataset_fingerprint"]["channels"], parse(R"(["AA", "CR", "SR", "VR"])"));
  // Bin counts move with their channels when these are sorted by name, so the 0 of AA comes first.
  EXPECT_EQ(det["dataset_fingerprint"]["n_bins_per_channel"], parse("[0, 3, 3, 3]"));
  EXPECT_EQ(det["model_spec"]["parameters"][0]["name"], "alpha");
  EXPECT_EQ(det["model_spec"]["interpolation"], parse(R"({"histosys": "code0", "normsys": "code1"})"));
  EXPECT_EQ(det["environment"]["determinism_settings"]["interp_defaults"], "pyhf");
  EXPECT_TRUE(det["generated_at"].is_null());
  EXPECT_TRUE(det["environment"]["compiler_version"].is_null());
  EXPECT_EQ(det["regulated_review"]["risk_based_assurance"][4]["evidence"].back(), "pdf:metadata:pinned_creation_date");
}

TEST(ValidationReport, EmptyObservationsAndNoPoi) {
  // Index 7 lies past the single parameter, so the POI is reported as null instead of failing.
  const model::HistFactoryModel model(7, {param("a", 0, 1, model::ConstraintKind::gaussian(), true)},
                                      {channel("SR", {"s"}, {})});
  // An empty array stands in for the master object: no suite status is found, and the overall
  // result is still pass.
  const Value r = build(model, Value::array(), true);
  // With no observed bins the extremes fall back to 0.0, not to infinities or null.
  EXPECT_EQ(r["dataset_fingerprint"]["observation_summary"],
            parse(R"({"max_bin": 0.0, "min_bin": 0.0, "total_observed": 0.0})"));
  EXPECT_TRUE(r["model_spec"]["poi"].is_null());
  EXPECT_EQ(r["tide4_summary"]["overall"], "pass");
  EXPECT_EQ(r["regulated_review"]["risk_based_assurance"][0]["evidence"], parse(R"(["tide4:suite:pyhf"])"));
}

}  // namespace
}  // namespace qx::regulatory
