// Slips in a Tide4 master report; see tide4_slips.hpp.
#include "regulatory/tide4_slips.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/nearest_name.hpp"

namespace qx::regulatory {

namespace {

using Value = core::json::Value;

// The names the summary reads at one level of an object, and below some of
// them what it reads there; `each` marks an array whose elements are read.
struct Shape {
  // A view, not a copy: the text must outlive the shape. The shapes built here use string
  // literals.
  std::string_view key;
  bool each = false;
  // When empty, walk checks the spelling of the name and does not look inside the member.
  std::vector<Shape> inner;
};

Shape leaf(std::string_view key) { return Shape{key, false, {}}; }
Shape node(std::string_view key, std::vector<Shape> inner) { return Shape{key, false, std::move(inner)}; }
Shape each(std::string_view key, std::vector<Shape> inner) { return Shape{key, true, std::move(inner)}; }

std::vector<Shape> leaves(std::initializer_list<std::string_view> keys) {
  std::vector<Shape> out;
  for (std::string_view k : keys) out.push_back(leaf(k));
  return out;
}

// What every suite may hold, and what the suites with rules of their own
// read besides.
std::vector<Shape> suite_shape(std::string_view name) {
  std::vector<Shape> cases_of_ok = {leaf("name"), leaf("ok")};
  // The position matters: "report" must stay at index 3, because the branches below replace s[3]
  // with the suite's own report shape. A new entry belongs after it.
  std::vector<Shape> s = {leaf("status"), leaf("reason"), each("cases", cases_of_ok),
                          node("report", {each("cases", cases_of_ok)})};
  // Replacing s[3] drops the general report shape altogether, so a branch has to repeat the case
  // members it still wants checked, such as "name" and "ok".
  if (name == "pyhf") {
    s[3] = node("report", {node("meta", leaves({"pyhf_version"})),
                           each("cases", {leaf("name"), node("parity", leaves({"max_abs_delta_nll", "nll_allowed",
                                                                               "max_abs_delta_expected_full"}))})});
  } else if (name == "root") {
    s[3] = node("report",
                {node("meta", {node("thresholds", leaves({"dq_atol", "mu_hat_atol"})),
                               node("prereqs", leaves({"root", "hist2workspace", "uproot"}))}),
                 node("summary", leaves({"n_cases", "n_ok"})),
                 each("cases", {leaf("name"), leaf("ok"), node("diff", leaves({"max_abs_dq_mu", "d_mu_hat"}))})});
  } else if (name == "nuts_quality") {
    // These members sit beside "report" in the suite, so they are added and the general report
    // shape stays.
    s.push_back(leaf("quality_status"));
    s.push_back(node("diagnostics", leaves({"divergence_rate", "max_r_hat", "max_treedepth_rate", "min_ess_bulk",
                                            "min_ess_tail", "min_ebfmi"})));
  } else if (name == "nuts_quality_report") {
    s[3] = node("report", {each("cases", {leaf("name"), leaf("ok"),
                                          node("summary", leaves({"max_r_hat", "divergence_rate", "max_treedepth_rate",
                                                                  "min_ebfmi", "min_ess_bulk", "min_ess_tail"}))})});
  } else if (name == "pharma_reference") {
    s[3] = node("report", {each("cases", {leaf("name"), leaf("ok"), leaf("max_abs_param_err"), leaf("max_abs_err")})});
  }
  return s;
}

// A name one edit from a name read here, but not itself read here.
std::optional<std::string> near_miss(std::string_view key, std::span<const std::string_view> known) {
  // An exact match has to be ruled out first, since a name that is read here may itself be one
  // edit from another such name.
  if (std::find(known.begin(), known.end(), key) != known.end()) return std::nullopt;
  for (std::string_view k : known) {
    if (core::name_distance(key, k) == 1) return std::string(k);
  }
  return std::nullopt;
}

// Depth first, in the order of the object's members, stopping at the first slip. A value that is
// not an object passes, as there are no names in it to check. The path must begin with a dot,
// which the message cuts off: from ".pyhf", a member "parityy" in the third report case is
// reported as `pyhf.report.cases[2].parityy`.
std::optional<std::string> walk(const Value& value, const std::vector<Shape>& shape, const std::string& path) {
  if (!value.is_object()) return std::nullopt;
  std::vector<std::string_view> known;
  for (const Shape& s : shape) known.push_back(s.key);
  for (const auto& [key, member] : value.items()) {
    const std::string at = path + "." + key;
    // Checked before the lookup, because a misspelt name finds no shape and would be skipped as
    // unknown.
    if (auto near = near_miss(key, known)) {
      return "unknown member `" + at.substr(1) + "` (did you mean `" + *near + "`?)";
    }
    const auto it = std::find_if(shape.begin(), shape.end(), [&](const Shape& s) { return s.key == key; });
    if (it == shape.end() || it->inner.empty()) continue;
    if (!it->each) {
      if (auto slip = walk(member, it->inner, at)) return slip;
      continue;
    }
    // A member expected to be an array but holding something else is passed over; array_at in the
    // summary likewise treats it as absent.
    if (!member.is_array()) continue;
    for (std::size_t i = 0; i < member.size(); ++i) {
      if (auto slip = walk(member[i], it->inner, at + "[" + std::to_string(i) + "]")) return slip;
    }
  }
  return std::nullopt;
}

// Names in this list must carry a text "status" even when nothing else in them looks like a suite;
// "meta" is the exception and is listed so that its misspellings are caught. The list also feeds
// the near-miss test, so a name added here makes its one-edit neighbours slips.
constexpr std::string_view kKnownSuites[] = {"meta",
                                             "pyhf",
                                             "histfactory_golden",
                                             "survival",
                                             "survival_statsmodels",
                                             "regression_golden",
                                             "nuts_quality",
                                             "nuts_quality_report",
                                             "p6_glm_bench",
                                             "bias_pulls",
                                             "sbc",
                                             "root",
                                             "pharma",
                                             "pharma_reference",
                                             "timeseries"};
constexpr std::string_view kStatuses[] = {"ok", "fail", "skipped", "error"};

// Whether an object of a name the summary does not know holds what a suite
// holds: a member one letter from "status", or the cases, report or reason
// of a suite. Another object (a "git" or "environment" block) is metadata.
bool looks_like_suite(const Value& object) {
  for (const auto& [key, member] : object.items()) {
    // Called only when the object has no "status", so the distance test finds misspellings of it.
    if (key == "cases" || key == "report" || key == "reason" || core::name_distance(key, "status") <= 1) return true;
  }
  return false;
}

}  // namespace

// Checks each member in turn: its name, then whether it is a suite at all, then its status, and
// last the names inside it. The later steps rely on the earlier ones, as the status text is read
// only once it is known to be a string.
std::optional<std::string> tide4_slip(const Value& master) {
  if (!master.is_object()) return std::nullopt;
  for (const auto& [name, value] : master.items()) {
    // Comes before the test of the value, so a misspelt suite name is refused whatever the member
    // holds.
    if (auto near = near_miss(name, kKnownSuites)) {
      return "unknown member `" + name + "` (did you mean `" + *near + "`?)";
    }
    if (name == "meta") {
      if (auto slip = walk(value, leaves({"python", "platform"}), ".meta")) return slip;
      continue;
    }
    const bool known = std::find(std::begin(kKnownSuites), std::end(kKnownSuites), name) != std::end(kKnownSuites);
    if (!value.is_object()) {
      // `"pyhf": "fail"` would leave the suite out of the verdict.
      if (!known) continue;
      return "suite `" + name +
             "` is not an object with a text \"status\", so its result would be left out of the "
             "verdict";
    }
    const Value* status = value.find("status");
    if (!known && status == nullptr && !looks_like_suite(value)) continue;  // metadata of the report
    // Reached by known suites, by objects with a "status" and by those that look like suites.
    // summarize_tide4_suite gives no summary without a text status, and the verdict is formed from
    // the summaries alone.
    if (status == nullptr || !status->is_string()) {
      return "suite `" + name + "` has no text \"status\", so its result would be left out of the verdict";
    }
    const std::string& text = status->get<std::string>();
    // The verdict compares the status with "fail" and "error" letter for letter, so a text outside
    // the list has to stop here.
    if (auto slip = core::unknown_name_among("status", text, kStatuses)) {
      return "suite `" + name + "`: " + *slip + "; only \"fail\" and \"error\" count as failures";
    }
    // For a suite without rules of its own this still checks status, reason and the two case
    // lists.
    if (auto slip = walk(value, suite_shape(name), "." + name)) return slip;
  }
  return std::nullopt;
}

}  // namespace qx::regulatory
