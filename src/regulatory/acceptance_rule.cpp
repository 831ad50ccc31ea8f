// Acceptance-rule evaluation; see acceptance_rule.hpp.
#include "regulatory/acceptance_rule.hpp"

#include <string>
#include <vector>

#include "regulatory/checks.hpp"

namespace qx::regulatory {

namespace {

// The rule cut at every "==" (found left to right, not overlapping).
std::vector<std::string_view> split_on_equals(std::string_view rule) {
  // The result has one piece more than there are separators: an empty rule gives one empty piece,
  // "a==b==c" gives three. The pieces are views into the rule, so its text must outlive them.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = rule.find("==", start);
    if (at == std::string_view::npos) break;
    pieces.push_back(rule.substr(start, at - start));
    // Steps past both characters. If the rule ends in "==", start now equals its length, which
    // find and substr still accept, and the last piece is empty.
    start = at + 2;
  }
  pieces.push_back(rule.substr(start));
  return pieces;
}

// Leaves observed_value unset, so MarArtifact::to_json_value writes no such key for this result.
MarCriterionResult not_evaluable(std::string note) {
  MarCriterionResult r;
  r.status = "not_evaluable";
  r.notes = std::move(note);
  return r;
}

}  // namespace

MarCriterionResult evaluate_acceptance_rule(std::string_view rule, const core::json::Value& validation_report,
                                            const core::json::Value& pharma_validation) {
  const auto pieces = split_on_equals(rule);
  if (pieces.size() != 2) return not_evaluable("unsupported acceptance rule syntax: " + std::string(rule));
  const std::string_view left = trim_white_space(pieces[0]);
  const std::string_view expected = trim_white_space(pieces[1]);

  static constexpr std::string_view kValidation = "validation_report.";
  static constexpr std::string_view kPharma = "pharma_validation.";
  std::string_view root;
  const core::json::Value* document = nullptr;
  // The prefix includes the dot, so a bare "validation_report" is an unsupported root. The root is
  // stored without it, hence the + 1 where the path is cut.
  if (left.starts_with(kValidation)) {
    root = "validation_report";
    document = &validation_report;
  } else if (left.starts_with(kPharma)) {
    root = "pharma_validation";
    document = &pharma_validation;
  } else {
    return not_evaluable("unsupported acceptance rule root: " + std::string(left));
  }

  // Each dot-separated segment (empty ones included) becomes "/" + segment.
  const std::string_view path = left.substr(root.size() + 1);
  // The path "summary.status" becomes "/summary/status"; an empty path still gives "/".
  std::string pointer;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    pointer += '/';
    pointer += path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }

  const core::json::Value* found = resolve_json_pointer(*document, pointer);
  if (found == nullptr) {
    return not_evaluable("missing value for " + std::string(root) + " root at " + pointer);
  }
  MarCriterionResult r;
  r.observed_value = *found;
  // The type is tested before the text is read, so a JSON true does not meet the expected text
  // true. Quotes written in the rule count as characters of the expected text.
  r.status = found->is_string() && found->as_string() == expected ? "met" : "not_met";
  r.notes = "evaluated " + artifact_default_file_name(root, {}) + pointer;
  return r;
}

}  // namespace qx::regulatory
