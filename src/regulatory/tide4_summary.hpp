// The "tide4_summary" block of the validation report: a short summary of
// every suite of a Tide4 master report (its status, case counts, worst
// numeric deltas, readable highlights and ranked worst cases), the digest of
// the master report and one verdict, "pass" or "fail". A pure function of
// the parsed report and the digest; a missing or mistyped member only leaves
// its part of the summary out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qx::regulatory {

// {"master_report_sha256", "overall", "suites"}: every top-level member other
// than "meta" whose value is an object with a text "status", keyed by name.
core::json::Value summarize_tide4_suites(const core::json::Value& master_report, std::string_view master_report_sha256);

// Whether the master report holds at least one suite: a top-level member
// other than "meta" whose value is an object with a text "status". A report
// without any (null, a list, a text, an empty object) has no results to
// pass.
bool has_tide4_suites(const core::json::Value& master_report);

// One suite's summary, or none when the member is absent, not an object or
// has no text "status". Suites named "pyhf", "regression_golden", "root",
// "nuts_quality", "nuts_quality_report" and "pharma_reference" have rules of
// their own; every suite gets the case-count fallback and its "reason".
std::optional<core::json::Value> summarize_tide4_suite(const core::json::Value& master_report, const std::string& name);

}  // namespace qx::regulatory
