// The Tide4 suite summary; see tide4_summary.hpp.
#include "regulatory/tide4_summary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "core/json/value_builders.hpp"
#include "core/number_text.hpp"

namespace qx::regulatory {

namespace {

using Value = core::json::Value;
// Stands for a diagnostic that is absent, so that it can't be mistaken for a measured 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The member at a dotted path of object members, or null.
const Value* at_path(const Value& value, std::initializer_list<const char*> path) {
  // Each step needs an object to look into, so a text or array halfway along the path ends in null
  // just as a missing member does. An empty path would give the value itself.
  const Value* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<double> number_at(const Value& value, std::initializer_list<const char*> path) {
  const Value* v = at_path(value, path);
  // Absent and not a number look the same to the caller, who picks the substitute: rule_pyhf takes
  // 0, the sampler rules take NaN, and the root and pharma rules leave the case out.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::uint64_t> count_at(const Value& value, std::initializer_list<const char*> path) {
  const Value* v = at_path(value, path);
  // Stricter than number_at: only a number held as unsigned is a count, so a negative or
  // fractional one is ignored.
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

const Value* array_at(const Value& value, std::initializer_list<const char*> path) {
  const Value* v = at_path(value, path);
  return v != nullptr && v->is_array() ? v : nullptr;
}

std::string case_name(const Value& element) {
  const Value* name = at_path(element, {"name"});
  // A case without a text name still takes part in counts and rankings, under "unknown".
  return name != nullptr && name->is_string() ? name->get<std::string>() : std::string("unknown");
}

bool ok_is_true(const Value& element) {
  const Value* ok = at_path(element, {"ok"});
  // Only the boolean true counts; 1, "true" or a missing member is not ok.
  return ok != nullptr && ok->is_boolean() && ok->get<bool>();
}

std::string e3(double x) {
  // NaN and the infinities are given fixed texts here, so format_exp sees finite values only;
  // fixed does the same for format_fixed.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return core::format_exp(x, 3);
}

std::string fixed(double x, int digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return core::format_fixed(x, digits);
}

void add_highlight(Value& summary, std::string text) {
  // The array is made on first use, so a summary without highlights has no such member. Entries
  // stay in call order, which is therefore the order in the report.
  if (!summary.contains("highlights")) summary["highlights"] = Value::array();
  summary["highlights"].push_back(std::move(text));
}

void add_worst_case(Value& summary, const std::string& name, std::string_view metric, double value,
                    const std::optional<std::string>& note = std::nullopt) {
  Value item = Value::object();
  item["case"] = name;
  item["metric"] = metric;
  item["value"] = core::json::f64_value(value);
  // The member is left out, not written as null, when there is no note.
  if (note) item["notes"] = *note;
  if (!summary.contains("worst_cases")) summary["worst_cases"] = Value::array();
  summary["worst_cases"].push_back(std::move(item));
}

// Largest first; equal values keep their order.
template <class Entry, class Key>
void sort_desc(std::vector<Entry>& entries, Key key) {
  // The strict comparison with a stable sort keeps ties in report order: a 0.2, b 0.5, c 0.2
  // becomes b, a, c. The first five taken afterwards therefore do not vary between runs.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return key(a) > key(b); });
}

void set_cases_ok(Value& summary, const Value& cases) {
  std::uint64_t ok = 0;
  // An element that is not an object is not ok but still counts in the total: of three elements
  // with one ok, the highlight reads "cases ok: 1/3".
  for (const auto& c : cases) ok += c.is_object() && ok_is_true(c) ? 1 : 0;
  summary["n_cases"] = static_cast<std::uint64_t>(cases.size());
  summary["n_ok"] = ok;
  add_highlight(summary, "cases ok: " + std::to_string(ok) + "/" + std::to_string(cases.size()));
}

void rule_pyhf(const Value& suite, Value& summary) {
  const Value* cases = array_at(suite, {"report", "cases"});
  // With no list here n_cases stays unset, which lets case_count_fallback try the suite's own
  // "cases".
  if (cases == nullptr) return;
  // Only the total is set, since these cases are judged by their deltas; having it set also keeps
  // case_count_fallback from adding an ok count.
  summary["n_cases"] = static_cast<std::uint64_t>(cases->size());
  using NllEntry = std::tuple<std::string, double, std::optional<std::string>>;
  std::vector<NllEntry> nll_list;
  std::vector<std::pair<std::string, double>> exp_list;
  double nll_max = 0.0;
  double exp_max = 0.0;
  for (const auto& c : *cases) {
    const std::string name = case_name(c);
    // A case without the delta stays in the list at 0. The value is ranked as written, with its
    // sign, unlike in rule_root.
    const double nll = number_at(c, {"parity", "max_abs_delta_nll"}).value_or(0.0);
    const double exp = number_at(c, {"parity", "max_abs_delta_expected_full"}).value_or(0.0);
    std::optional<std::string> note;
    // The limit is only shown beside the delta; nothing here compares the two.
    if (const auto allowed = number_at(c, {"parity", "nll_allowed"})) note = "allowed=" + e3(*allowed);
    nll_list.emplace_back(name, nll, note);
    exp_list.emplace_back(name, exp);
    // The maximum starts at 0, so an empty case list reports a worst delta of 0.
    nll_max = std::max(nll_max, nll);
    exp_max = std::max(exp_max, exp);
  }
  summary["worst_delta_nll"] = nll_max;
  summary["worst_delta_expected_full"] = exp_max;
  add_highlight(summary, "worst |dNLL| = " + e3(nll_max));
  add_highlight(summary, "worst |d expected(full)| = " + e3(exp_max));
  sort_desc(nll_list, [](const NllEntry& e) { return std::get<1>(e); });
  // Up to five entries per metric, those of the likelihood delta first; one case may appear under
  // both metrics.
  for (std::size_t i = 0; i < std::min<std::size_t>(5, nll_list.size()); ++i) {
    add_worst_case(summary, std::get<0>(nll_list[i]), "max_abs_delta_nll", std::get<1>(nll_list[i]),
                   std::get<2>(nll_list[i]));
  }
  sort_desc(exp_list, [](const auto& e) { return e.second; });
  for (std::size_t i = 0; i < std::min<std::size_t>(5, exp_list.size()); ++i) {
    add_worst_case(summary, exp_list[i].first, "max_abs_delta_expected_full", exp_list[i].second);
  }
}

void rule_regression_golden(const Value& suite, Value& summary) {
  const Value* cases = array_at(suite, {"cases"});
  // Reads the list directly under the suite; when it is missing, case_count_fallback still tries
  // the one under "report".
  if (cases != nullptr) set_cases_ok(summary, *cases);
}

void rule_root(const Value& suite, Value& summary) {
  const Value* report = at_path(suite, {"report"});
  if (report == nullptr || !report->is_object()) return;
  // Both limits are optional and appear only in the notes of the worst cases.
  const auto dq_atol = number_at(*report, {"meta", "thresholds", "dq_atol"});
  const auto mu_atol = number_at(*report, {"meta", "thresholds", "mu_hat_atol"});
  if (const Value* s = at_path(*report, {"summary"}); s != nullptr && s->is_object()) {
    // The counts are the report's own and are not recounted from the cases. If n_cases is missing,
    // case_count_fallback may count the cases later and then overwrites n_ok as well.
    if (const auto n = count_at(*s, {"n_cases"})) summary["n_cases"] = *n;
    if (const auto n = count_at(*s, {"n_ok"})) summary["n_ok"] = *n;
    if (summary.contains("n_cases") && summary.contains("n_ok")) {
      add_highlight(summary, "cases ok: " + std::to_string(summary["n_ok"].get<std::uint64_t>()) + "/" +
                                 std::to_string(summary["n_cases"].get<std::uint64_t>()));
    }
  }
  if (const Value* cases = array_at(*report, {"cases"})) {
    std::vector<std::pair<double, std::string>> dq;
    std::vector<std::tuple<double, double, std::string>> mu;
    for (const auto& c : *cases) {
      const std::string name = case_name(c);
      // A case without the number is left out of the ranking, not entered as 0.
      if (const auto v = number_at(c, {"diff", "max_abs_dq_mu"})) dq.emplace_back(std::fabs(*v), name);
      // Ranked by size with the signed value kept alongside: -0.03 sorts as 0.03, ahead of 0.02,
      // and the note can still show the sign.
      if (const auto v = number_at(c, {"diff", "d_mu_hat"})) mu.emplace_back(std::fabs(*v), *v, name);
    }
    sort_desc(dq, [](const auto& e) { return e.first; });
    sort_desc(mu, [](const auto& e) { return std::get<0>(e); });
    // Index 0 is the worst case only because the list has just been sorted, and it exists only
    // when some case had the number.
    if (!dq.empty()) add_highlight(summary, "worst max_abs_dq_mu = " + e3(dq[0].first) + " (" + dq[0].second + ")");
    if (!mu.empty()) {
      add_highlight(summary, "worst abs d_mu_hat = " + e3(std::get<0>(mu[0])) + " (" + std::get<2>(mu[0]) + ")");
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(5, dq.size()); ++i) {
      std::optional<std::string> note;
      if (dq_atol) note = "allowed=" + e3(*dq_atol);
      add_worst_case(summary, dq[i].second, "max_abs_dq_mu", dq[i].first, note);
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(5, mu.size()); ++i) {
      std::optional<std::string> note;
      // The signed value is shown only together with the limit; without a limit there is no note
      // at all.
      if (mu_atol) note = "signed=" + e3(std::get<1>(mu[i])) + " allowed=" + e3(*mu_atol);
      add_worst_case(summary, std::get<2>(mu[i]), "abs_d_mu_hat", std::get<0>(mu[i]), note);
    }
  }
  if (const Value* prereqs = at_path(*report, {"meta", "prereqs"}); prereqs != nullptr && prereqs->is_object()) {
    std::string missing;
    for (const char* name : {"root", "hist2workspace", "uproot"}) {
      const Value* v = at_path(*prereqs, {name});
      // Only an explicit false counts as missing; an absent or non-boolean entry is not reported.
      // With root and uproot false the text is "missing prereqs: root, uproot".
      if (v != nullptr && v->is_boolean() && !v->get<bool>())
        missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (!missing.empty()) add_highlight(summary, "missing prereqs: " + missing);
  }
}

void rule_nuts_quality(const Value& suite, Value& summary) {
  const Value* q = at_path(suite, {"quality_status"});
  const std::string quality = q != nullptr && q->is_string() ? q->get<std::string>() : std::string("unknown");
  // NaN instead of 0 for an absent diagnostic, since a divergence rate of 0 would read as a good
  // result.
  const auto diag = [&](const char* name) { return number_at(suite, {"diagnostics", name}).value_or(kNaN); };
  const double div = diag("divergence_rate");
  const double r_hat = diag("max_r_hat");
  const double treedepth = diag("max_treedepth_rate");
  const double ess_bulk = diag("min_ess_bulk");
  const double ess_tail = diag("min_ess_tail");
  const double ebfmi = diag("min_ebfmi");
  add_highlight(summary, "quality status: " + quality);
  add_highlight(summary, "smoke diagnostics: div=" + fixed(div, 3) + ", treedepth=" + fixed(treedepth, 3) +
                             ", r_hat=" + fixed(r_hat, 3) + ", ess_bulk=" + fixed(ess_bulk, 1) +
                             ", ess_tail=" + fixed(ess_tail, 1) + ", ebfmi=" + fixed(ebfmi, 3));
  const std::string smoke = "nuts_quality_smoke";
  // All six are written whether present or not, in this fixed order and under one case name, as
  // the suite has a single run of diagnostics and no case list.
  add_worst_case(summary, smoke, "divergence_rate", div);
  add_worst_case(summary, smoke, "max_treedepth_rate", treedepth);
  add_worst_case(summary, smoke, "max_r_hat", r_hat);
  add_worst_case(summary, smoke, "min_ess_bulk", ess_bulk);
  add_worst_case(summary, smoke, "min_ess_tail", ess_tail);
  add_worst_case(summary, smoke, "min_ebfmi", ebfmi);
}

void rule_nuts_quality_report(const Value& suite, Value& summary) {
  const Value* cases = array_at(suite, {"report", "cases"});
  // An empty list must leave here too, or the minima would be written with their starting value of
  // infinity.
  if (cases == nullptr || cases->empty()) return;
  std::uint64_t ok = 0;
  for (const auto& c : *cases) ok += c.is_object() && ok_is_true(c) ? 1 : 0;
  summary["n_cases"] = static_cast<std::uint64_t>(cases->size());
  summary["n_ok"] = ok;

  struct Extreme {
    const char* metric;
    // Tells which direction is worse: the largest value for r_hat and the rates, the smallest for
    // the others.
    bool largest;
    // Starts at 0 for a maximum and at infinity for a minimum, and keeps that value when no case
    // has a finite number for the metric.
    double value;
    // Changes together with the value, so it names the case the value came from.
    std::string name = "unknown";
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // In the order of the worst cases.
  Extreme extremes[] = {{"max_r_hat", true, 0.0},   {"divergence_rate", true, 0.0}, {"max_treedepth_rate", true, 0.0},
                        {"min_ebfmi", false, kInf}, {"min_ess_bulk", false, kInf},  {"min_ess_tail", false, kInf}};
  for (const auto& c : *cases) {
    const std::string name = case_name(c);
    for (auto& x : extremes) {
      // The metric's name doubles as the member looked up in the case's "summary" and as the label
      // in the output, so the two can't drift apart.
      const double v = number_at(c, {"summary", x.metric}).value_or(kNaN);
      // Skips absent numbers, which arrive as NaN, and infinite ones, so that neither can become
      // the extreme.
      if (!std::isfinite(v)) continue;
      // Strict, so the first of equal cases keeps its place: min_ess_bulk of 400, 250 and 250 goes
      // from infinity to 400 to 250 and names the second case.
      if (x.largest ? v > x.value : v < x.value) {
        x.value = v;
        x.name = name;
      }
    }
  }
  add_highlight(summary, "cases ok: " + std::to_string(ok) + "/" + std::to_string(cases->size()));
  for (const auto& x : extremes) add_worst_case(summary, x.name, x.metric, x.value);
}

void rule_pharma_reference(const Value& suite, Value& summary) {
  const Value* cases = array_at(suite, {"report", "cases"});
  if (cases == nullptr) return;
  // Runs before the rankings so that the "cases ok" line leads the highlights.
  set_cases_ok(summary, *cases);
  std::vector<std::pair<double, std::string>> params;
  std::vector<std::pair<double, std::string>> predictions;
  for (const auto& c : *cases) {
    const std::string name = case_name(c);
    // The two errors are collected apart, as a case may carry either, both or neither. Values are
    // ranked as written, without taking the absolute value.
    if (const auto v = number_at(c, {"max_abs_param_err"})) params.emplace_back(*v, name);
    if (const auto v = number_at(c, {"max_abs_err"})) predictions.emplace_back(*v, name);
  }
  sort_desc(params, [](const auto& e) { return e.first; });
  sort_desc(predictions, [](const auto& e) { return e.first; });
  if (!params.empty()) {
    add_highlight(summary, "worst param recovery = " + e3(params[0].first) + " (" + params[0].second + ")");
  }
  if (!predictions.empty()) {
    add_highlight(summary, "worst prediction err = " + e3(predictions[0].first) + " (" + predictions[0].second + ")");
  }
  // Parameter errors come before prediction errors, with up to five of each.
  for (std::size_t i = 0; i < std::min<std::size_t>(5, params.size()); ++i) {
    add_worst_case(summary, params[i].second, "max_abs_param_err", params[i].first);
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(5, predictions.size()); ++i) {
    add_worst_case(summary, predictions[i].second, "max_abs_err", predictions[i].first);
  }
}

// Any suite: counts from the first case list that has an object with "ok".
void case_count_fallback(const Value& suite, Value& summary) {
  // A rule that has already counted wins; counting again would add a second "cases ok" line.
  if (summary.contains("n_cases")) return;
  const Value* cases = array_at(suite, {"cases"});
  // The report's list is tried only when the suite has no "cases" array of its own. Once that
  // array exists it is the one used, even if none of its elements has an "ok".
  if (cases == nullptr) cases = array_at(suite, {"report", "cases"});
  if (cases == nullptr) return;
  const bool has_ok =
      std::any_of(cases->begin(), cases->end(), [](const Value& c) { return c.is_object() && c.contains("ok"); });
  // Without a single "ok" no count is written, since "0/n" would read as though every case had
  // failed.
  if (has_ok) set_cases_ok(summary, *cases);
}

}  // namespace

// Gives none for a member that is not an object with a text status; callers take that to mean it
// is not a suite. Otherwise the status is copied, the suite's own rule adds its numbers, and the
// general steps follow.
std::optional<Value> summarize_tide4_suite(const Value& master, const std::string& name) {
  if (!master.is_object()) return std::nullopt;
  const Value* found = master.find(name);
  if (found == nullptr || !found->is_object()) return std::nullopt;
  const Value& suite = *found;
  const Value* status = at_path(suite, {"status"});
  if (status == nullptr || !status->is_string()) return std::nullopt;

  Value summary = Value::object();
  summary["status"] = *status;
  if (name == "pyhf")
    rule_pyhf(suite, summary);
  else if (name == "regression_golden")
    rule_regression_golden(suite, summary);
  else if (name == "root")
    rule_root(suite, summary);
  else if (name == "nuts_quality")
    rule_nuts_quality(suite, summary);
  else if (name == "nuts_quality_report")
    rule_nuts_quality_report(suite, summary);
  else if (name == "pharma_reference")
    rule_pharma_reference(suite, summary);
  // Has to follow the rules, because it acts only if they left n_cases unset.
  case_count_fallback(suite, summary);
  if (const Value* reason = at_path(suite, {"reason"}); reason != nullptr && reason->is_string()) {
    // Added last, so the reason closes the highlights for every suite that has one.
    add_highlight(summary, "reason: " + reason->get<std::string>());
  }
  return summary;
}

bool has_tide4_suites(const Value& master) {
  if (!master.is_object()) return false;
  for (const auto& [name, value] : master.items()) {
    // Uses the same test as summarize_tide4_suites, so true means that its "suites" object will
    // not be empty. The summary built for the test is discarded.
    if (name != "meta" && summarize_tide4_suite(master, name)) return true;
  }
  return false;
}

// The verdict rests only on the members that gave a summary: one "fail" or "error" makes it
// "fail", while "skipped" does not. With no suites at all it is "pass", so a caller who needs to
// tell that case apart has has_tide4_suites.
Value summarize_tide4_suites(const Value& master, std::string_view master_report_sha256) {
  Value suites = Value::object();
  if (master.is_object()) {
    // Every member but "meta" is a candidate; the object holds them in name
    // order, which is also the order they are written in.
    for (const auto& [name, value] : master.items()) {
      if (name == "meta") continue;
      if (auto summary = summarize_tide4_suite(master, name)) suites[name] = std::move(*summary);
    }
  }
  bool failed = false;
  for (const auto& [name, summary] : suites.items()) {
    // The member is there in each summary, because summarize_tide4_suite sets it before anything
    // else and only from a string.
    const std::string& status = summary["status"].as_string();
    failed = failed || status == "fail" || status == "error";
  }
  Value out = Value::object();
  out["master_report_sha256"] = master_report_sha256;
  out["overall"] = failed ? "fail" : "pass";
  // Moved only after the verdict loop has read the summaries.
  out["suites"] = std::move(suites);
  return out;
}

}  // namespace qx::regulatory
