// Churn dataset assembly and synthetic churn populations.
#include "survival/churn/churn_data.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/number_text.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

// Each payload type has its own overload and there is no catch-all, so a payload added to the
// variant will not compile here until it is given a text.
std::string ChurnError::to_string() const {
  struct Visitor {
    std::string operator()(const MissingColumn& e) const {
      return "missing required column '" + e.column + "' in input data";
    }
    std::string operator()(const WrongType& e) const {
      return "column '" + e.col + "' has unsupported type: expected " + e.expected + ", got " + e.actual;
    }
    std::string operator()(const RowError& e) const { return "row " + std::to_string(e.row) + ": " + e.message; }
    std::string operator()(const Config& e) const { return "mapping config error: " + e.message; }
    std::string operator()(const EmptyData&) const { return "no rows in input data"; }
    std::string operator()(const NoEvents&) const { return "all events are censored \u2014 no churn events found"; }
  };
  return std::visit(Visitor{}, value());
}

namespace {

// Returns the bare std::unexpected, which converts to the caller's result type. `ref` is the
// wording for the expected side: "events", 3, 5 and "times length" give "events length (3) !=
// times length (5)", and to_string() puts the "mapping config error: " prefix before it.
std::unexpected<ChurnError> config_error(std::string what, std::size_t got, std::size_t want, const char* ref) {
  return std::unexpected(ChurnError(ChurnError::Config{what + " length (" + std::to_string(got) + ") != " + ref + " (" +
                                                       std::to_string(want) + ")"}));
}

// The first rule that drops row i (with the covariate column it concerns),
// none for a row that is kept.
std::optional<std::pair<DropCause, std::size_t>> row_drop_cause(std::size_t i, std::span<const double> times,
                                                                std::span<const std::uint8_t> events,
                                                                std::optional<std::span<const std::int64_t>> groups,
                                                                std::optional<std::span<const std::uint8_t>> treated,
                                                                std::span<const std::vector<double>> covariates,
                                                                std::size_t width) {
  using C = DropCause;
  // Causes that do not concern a covariate leave the column at 0, so count_drop gathers each of
  // them into a single entry.
  const auto drop = [](C cause, std::size_t column = 0) { return std::optional(std::pair(cause, column)); };
  if (events[i] > 1) return drop(C::EventUnknown);
  if (groups && (*groups)[i] == kUnknownGroup) return drop(C::GroupUnknown);
  const double t = times[i];
  // NaN has to be caught by its own test: it compares false with everything, so it would pass both
  // the zero and the negative check and the row would be kept.
  if (std::isnan(t)) return drop(C::TimeMissing);
  // Tested before the sign, so a time of minus infinity counts as infinite and not as negative.
  if (std::isinf(t)) return drop(C::TimeInfinite);
  if (t == 0.0) return drop(C::TimeZero);
  if (t < 0.0) return drop(C::TimeNegative);
  if (!covariates.empty()) {
    const auto& row = covariates[i];
    // The width is settled before the values are looked at, so a column number reported below is a
    // valid column of the common width.
    if (row.size() != width) return drop(C::CovariateWidth);
    // The scan stops at the first bad value: a row with an infinity in column 1 and a NaN in
    // column 3 counts once, as CovariateInfinite for column 1.
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (std::isnan(row[j])) return drop(C::CovariateMissing, j);
      if (std::isinf(row[j])) return drop(C::CovariateInfinite, j);
    }
  }
  if (treated && (*treated)[i] > 1) return drop(C::TreatedNotBinary);
  return std::nullopt;
}

// "data rows 3, 17, 40 (and 7 more)".
std::string rows_text(const DroppedRows& d) {
  // `first_rows` is capped while `count` is not: with 7 drops and 5 rows kept, the text lists five
  // and ends in " (and 2 more)". Indices are stored from 0 and printed from 1.
  std::string out = d.first_rows.size() == 1 ? "data row " : "data rows ";
  for (std::size_t k = 0; k < d.first_rows.size(); ++k) out += (k ? ", " : "") + std::to_string(d.first_rows[k] + 1);
  if (d.count > d.first_rows.size()) out += " (and " + std::to_string(d.count - d.first_rows.size()) + " more)";
  return out;
}

}  // namespace

std::vector<std::string> describe_dropped_rows(const ChurnDataset& dataset, const ChurnColumnNames& columns) {
  std::vector<std::string> out;
  for (const DroppedRows& d : dataset.dropped) {
    // For causes without a covariate the column is 0 and may pick up the first name here, but
    // their messages do not use it. The bound check covers datasets built without covariate names.
    const std::string covariate =
        d.covariate < dataset.covariate_names.size() ? dataset.covariate_names[d.covariate] : "";
    std::string why;
    switch (d.cause) {
      case DropCause::EventUnknown:
        why = "column '" + columns.event + "' is empty (churn status not known)";
        break;
      case DropCause::GroupUnknown:
        why = "column '" + columns.group + "' is empty (group not known)";
        break;
      case DropCause::TimeMissing:
        why = "column '" + columns.time + "' is empty or not a number";
        break;
      case DropCause::TimeInfinite:
        why = "column '" + columns.time + "' is infinite";
        break;
      case DropCause::TimeZero:
        why = "column '" + columns.time + "' is 0 (a customer must be observed for a time greater than 0)";
        break;
      case DropCause::TimeNegative:
        why = "column '" + columns.time + "' is negative";
        break;
      case DropCause::CovariateWidth:
        why = "the covariate row has another number of values";
        break;
      case DropCause::CovariateMissing:
        why = "covariate column '" + covariate + "' is empty or not a number";
        break;
      case DropCause::CovariateInfinite:
        why = "covariate column '" + covariate + "' is infinite";
        break;
      case DropCause::TreatedNotBinary:
        why = "column '" + columns.treated + "' is empty or not 0 or 1";
        break;
    }
    out.push_back(std::to_string(d.count) + (d.count == 1 ? " row" : " rows") + " dropped: " + why + "; " +
                  rows_text(d));
  }
  return out;
}

// Lengths are checked first, because the row loop indexes every given list with the same i. Rows
// are then filtered and censored in one pass, and the checks for emptiness and events run on what
// is left.
ChurnResult<ChurnDataset> build_churn_dataset(std::span<const double> times, std::span<const std::uint8_t> events,
                                              std::optional<std::span<const std::int64_t>> groups,
                                              std::optional<std::span<const std::uint8_t>> treated,
                                              std::span<const std::vector<double>> covariates,
                                              std::span<const std::string> covariate_names,
                                              std::optional<double> observation_end) {
  const std::size_t n = times.size();
  if (n == 0) return std::unexpected(ChurnError(ChurnError::EmptyData{}));
  if (events.size() != n) return config_error("events", events.size(), n, "times length");
  if (groups && groups->size() != n) return config_error("groups", groups->size(), n, "times length");
  if (treated && treated->size() != n) return config_error("treated", treated->size(), n, "times length");
  if (!covariates.empty() && covariates.size() != n) {
    return config_error("covariates", covariates.size(), n, "times length");
  }
  // The first row sets the width for all, even if that row is itself dropped later. Without
  // covariates the width is 0, so names given alone are rejected just below.
  const std::size_t width = covariates.empty() ? 0 : covariates.front().size();
  if (!covariate_names.empty() && covariate_names.size() != width) {
    return config_error("covariate_names", covariate_names.size(), width, "covariate width");
  }

  ChurnDataset out;
  out.covariate_names.assign(covariate_names.begin(), covariate_names.end());
  out.times.reserve(n);
  out.events.reserve(n);
  out.groups.reserve(n);
  out.treated.reserve(n);
  out.records.reserve(n);
  if (!covariates.empty()) out.covariates.reserve(n);
  // Finds or opens the entry for this cause and column. Rows arrive in ascending order, so
  // `first_rows` holds the earliest ones.
  const auto count_drop = [&out](DropCause cause, std::size_t covariate, std::size_t row) {
    auto it = std::find_if(out.dropped.begin(), out.dropped.end(),
                           [&](const DroppedRows& d) { return d.cause == cause && d.covariate == covariate; });
    if (it == out.dropped.end()) {
      out.dropped.push_back(DroppedRows{cause, covariate, 0, {}});
      // The iterator is taken again because push_back may reallocate and invalidate it.
      it = out.dropped.end() - 1;
    }
    ++it->count;
    if (it->first_rows.size() < kDroppedRowsShown) it->first_rows.push_back(row);
    ++out.n_dropped;
  };
  for (std::size_t i = 0; i < n; ++i) {
    double t = times[i];
    // A dropped row leaves before anything is appended, which keeps the output lists aligned with
    // one another.
    if (const auto cause = row_drop_cause(i, times, events, groups, treated, covariates, width)) {
      count_drop(cause->first, cause->second, i);
      continue;
    }
    bool event = events[i] != 0;
    // With an end of 12, a churn at 15 becomes a censored time of 12, while a churn at exactly 12
    // stays an event.
    if (observation_end && t > *observation_end) {
      t = *observation_end;
      event = false;
    }
    const std::uint8_t tr = treated ? (*treated)[i] : 0;
    out.times.push_back(t);
    out.events.push_back(event);
    out.groups.push_back(groups ? (*groups)[i] : 0);
    out.treated.push_back(tr);
    if (!covariates.empty()) out.covariates.push_back(covariates[i]);
    ChurnRecord rec;
    // The id is the input row, not the position in the output: if row 1 of 0, 1, 2 is dropped, the
    // records carry ids 0 and 2.
    rec.customer_id = i;
    rec.treated = tr;
    rec.time = t;
    rec.event = event;
    out.records.push_back(rec);
  }
  // Entries were opened in order of first occurrence. Each pair of cause and column is unique, so
  // an unstable sort still gives one definite order.
  std::sort(out.dropped.begin(), out.dropped.end(), [](const DroppedRows& a, const DroppedRows& b) {
    return std::pair(a.cause, a.covariate) < std::pair(b.cause, b.covariate);
  });
  // Reached when every row was dropped; it also keeps the division by `kept` below away from zero.
  if (out.times.empty()) return std::unexpected(ChurnError(ChurnError::EmptyData{}));
  std::size_t n_events = 0;
  for (bool e : out.events) {
    if (e) ++n_events;
  }
  // Counted after censoring at the observation end, so data whose churns all fall later than that
  // end gives NoEvents too.
  if (n_events == 0) return std::unexpected(ChurnError(ChurnError::NoEvents{}));
  const double kept = static_cast<double>(out.times.size());
  // The share is taken over kept rows: 3 events in 100 kept rows is 97.0% censored and warns, 10
  // in 100 does not.
  const double censored_pct = (1.0 - static_cast<double>(n_events) / kept) * 100.0;
  if (censored_pct > 95.0) {
    out.warnings.push_back("very high censoring rate (" + core::format_fixed(censored_pct, 1) + "%) \u2014 only " +
                           std::to_string(n_events) + " events in " + std::to_string(out.times.size()) +
                           " observations");
  }
  return out;
}

CoreResult<SyntheticChurnData> generate_churn_data(const SyntheticChurnConfig& config) {
  if (config.n_customers == 0) return core::fail(CoreError::validation("n_customers must be > 0"));
  if (config.n_cohorts == 0) return core::fail(CoreError::validation("n_cohorts must be > 0"));
  // NaN fails these checks as well: it would turn every time into NaN.
  if (!(config.max_time > 0.0)) return core::fail(CoreError::validation("max_time must be > 0"));
  if (!(config.treatment_fraction >= 0.0 && config.treatment_fraction <= 1.0)) {
    return core::fail(CoreError::validation("treatment_fraction must be in [0, 1]"));
  }
  if (!(config.base_hazard_free > 0.0)) return core::fail(CoreError::validation("base_hazard_free must be > 0"));

  core::rng::ChaCha12 rng(config.seed);
  // Every draw advances the one shared generator, so adding, removing or reordering draws in the
  // loop changes the data a given seed produces.
  const auto uniform = [&rng] { return core::rng::uniform01(rng); };
  const auto n = static_cast<std::size_t>(config.n_customers);
  const double cohorts = static_cast<double>(config.n_cohorts);
  SyntheticChurnData out;
  out.records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ChurnRecord rec;
    rec.customer_id = i;
    // With 6 cohorts a draw of 0.5 gives cohort 3. The minimum keeps the index in range should the
    // product round up to the number of cohorts.
    rec.cohort = std::min(static_cast<std::uint64_t>(std::floor(uniform() * cohorts)), config.n_cohorts - 1);
    const double up = uniform();
    // The cut points give shares of 40%, 35% and 25%; the region below uses the same ones with its
    // own draw.
    rec.plan = up < 0.4 ? 0 : (up < 0.75 ? 1 : 2);
    const double ur = uniform();
    rec.region = ur < 0.4 ? 0 : (ur < 0.75 ? 1 : 2);
    // Keeps the logarithm finite, as log(0) would be minus infinity. The lower bound also limits
    // the usage score to about 6.8 in size.
    const double u1 = std::min(std::max(uniform(), 1e-10), 0.9999999999);
    const double u2 = uniform();
    // The Box-Muller transform: two uniform draws give one standard normal value, and its sine
    // partner is not used.
    rec.usage_score = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    rec.support_tickets = static_cast<std::uint8_t>(std::floor(5.0 * uniform()));
    rec.treated = config.treatment_fraction > uniform() ? 1 : 0;
    const double e = core::rng::standard_exponential(rng);
    const double plan_mult =
        rec.plan == 0 ? 1.0 : (rec.plan == 1 ? config.hazard_mult_basic : config.hazard_mult_premium);
    const double treat_mult = rec.treated == 1 ? config.treatment_hazard_mult : 1.0;
    // Proportional hazards: with the default settings, a treated basic customer with usage 1 has
    // 0.08 * 0.65 * 0.7 * 0.8 = 0.02912 per month. Cohort, region and support tickets do not
    // enter.
    const double hazard =
        config.base_hazard_free * plan_mult * treat_mult * std::pow(config.usage_hazard_base, rec.usage_score);
    // A unit exponential divided by a constant hazard is an exponential time with that rate. At a
    // hazard of 0.02912, e = 1 gives about 34.3 months, which a max_time of 24 turns into a
    // censored 24.
    const double churn_time = e / hazard;
    // Compared before the time is capped; testing the capped time would mark every customer as
    // churned.
    rec.event = churn_time <= config.max_time;
    rec.time = std::min(churn_time, config.max_time);
    out.times.push_back(rec.time);
    out.events.push_back(rec.event);
    out.groups.push_back(rec.plan);
    out.treated.push_back(rec.treated);
    // The free plan is the baseline, with both indicators 0. Region and cohort are found only in
    // the records.
    out.covariates.push_back({rec.plan == 1 ? 1.0 : 0.0, rec.plan == 2 ? 1.0 : 0.0, rec.usage_score,
                              static_cast<double>(rec.support_tickets)});
    out.records.push_back(rec);
  }
  return out;
}

}  // namespace qx::survival::churn
