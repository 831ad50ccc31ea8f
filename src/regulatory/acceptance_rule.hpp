// Evaluation of a plan criterion's acceptance rule against the two evidence
// documents of the report. A rule reads
//   validation_report.<path> == <expected text>
//   pharma_validation.<path> == <expected text>
// with the path's dot-separated segments forming a JSON pointer into that
// document; it is met when a JSON string equal to the expected text (byte
// for byte, never parsed as JSON) is found there. Problems with the rule or
// the evidence give "not_evaluable" with a note naming the problem; the
// evaluation itself never fails.
#pragma once

#include <string_view>

#include "core/json/value.hpp"
#include "regulatory/analysis_report.hpp"

namespace qx::regulatory {

// The result carries an empty criterion_id (the caller sets it), always a
// note, and the value found (a deep copy, null included) when there is one.
MarCriterionResult evaluate_acceptance_rule(std::string_view rule, const core::json::Value& validation_report,
                                            const core::json::Value& pharma_validation);

}  // namespace qx::regulatory
