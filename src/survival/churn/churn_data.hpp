// Churn data: the per-customer arrays the churn analyses take, assembled
// from ingested columns (build_churn_dataset) or drawn as a synthetic
// subscription population (generate_churn_data), and ChurnError, the error
// of the churn data layer.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/variant_error.hpp"

namespace qx::survival::churn {

// The payloads of ChurnError, one per kind.
struct ChurnMissingColumn {
  std::string column;
};
struct ChurnWrongType {
  std::string col;
  std::string expected;
  std::string actual;
};
struct ChurnRowError {
  std::uint64_t row = 0;
  std::string message;
};
struct ChurnConfig {
  std::string message;
};
struct ChurnEmptyData {};
struct ChurnNoEvents {};

// The error of the churn data layer; displays as its text.
class ChurnError : public core::VariantError<ChurnError, ChurnMissingColumn, ChurnWrongType, ChurnRowError,
                                             ChurnConfig, ChurnEmptyData, ChurnNoEvents> {
 public:
  enum class Kind : std::uint8_t { MissingColumn = 0, WrongType, RowError, Config, EmptyData, NoEvents };
  using MissingColumn = ChurnMissingColumn;
  using WrongType = ChurnWrongType;
  using RowError = ChurnRowError;
  using Config = ChurnConfig;
  using EmptyData = ChurnEmptyData;
  using NoEvents = ChurnNoEvents;
  using Variant = Payload;

  ChurnError(Variant v) : VariantError(std::move(v)) {}  // NOLINT: implicit from a variant
  const Variant& value() const { return payload(); }
  // "missing required column '{}' in input data", "column '{}' has
  // unsupported type: expected {}, got {}", "row {}: {}", "mapping config
  // error: {}", "no rows in input data", "all events are censored — no churn
  // events found".
  std::string to_string() const;
};

template <class T>
using ChurnResult = std::expected<T, ChurnError>;

struct ChurnRecord {
  std::uint64_t customer_id = 0;
  std::uint64_t cohort = 0;
  std::uint8_t plan = 0;    // 0 free, 1 basic, 2 premium
  std::uint8_t region = 0;  // 0, 1, 2
  double usage_score = 0.0;
  std::uint8_t support_tickets = 0;
  std::uint8_t treated = 0;
  double time = 0.0;
  bool event = false;
};

// One entry per customer in every list, customer order.
struct ChurnData {
  std::vector<ChurnRecord> records;
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::int64_t> groups;
  std::vector<std::uint8_t> treated;
  std::vector<std::vector<double>> covariates;  // empty when none were given
};

// An event flag whose churn status is not known (an empty event cell), and a
// group code of no known group (an empty group cell): their rows are dropped.
inline constexpr std::uint8_t kUnknownEvent = 255;
inline constexpr std::int64_t kUnknownGroup = std::numeric_limits<std::int64_t>::min();

// Why a row was dropped, in the order the rules are tried (a row is counted
// under the first that drops it).
enum class DropCause : std::uint8_t {
  EventUnknown,  // an event flag other than 0 and 1 (kUnknownEvent)
  GroupUnknown,  // kUnknownGroup
  TimeMissing,   // NaN: an empty or "nan" cell
  TimeInfinite,
  TimeZero,
  TimeNegative,
  CovariateWidth,     // a covariate row of another width
  CovariateMissing,   // NaN in the covariate column `covariate`
  CovariateInfinite,  // an infinite value there
  TreatedNotBinary,   // a treated value above 1
};

// The rows dropped for one cause (and one covariate column), in row order.
struct DroppedRows {
  DropCause cause = DropCause::TimeMissing;
  std::size_t covariate = 0;  // the covariate column, for the covariate causes
  std::uint64_t count = 0;
  std::vector<std::uint64_t> first_rows;  // 0-based row indices, at most kDroppedRowsShown
};
inline constexpr std::size_t kDroppedRowsShown = 5;

struct ChurnDataset : ChurnData {
  std::vector<std::string> warnings;
  std::vector<std::string> covariate_names;
  std::uint64_t n_dropped = 0;
  std::vector<DroppedRows> dropped;  // by cause, then covariate column
};

// The names of the columns the builder's inputs came from, for the messages.
struct ChurnColumnNames {
  std::string time;
  std::string event;
  std::string group;
  std::string treated;
};

// One line per entry of `dataset.dropped`: "{n} rows dropped: column '{}'
// is empty (churn status not known); data rows 3, 17 (and 8 more)", rows
// counted from 1 after the header.
std::vector<std::string> describe_dropped_rows(const ChurnDataset& dataset, const ChurnColumnNames& columns);

using SyntheticChurnData = ChurnData;

// Checks lengths (EmptyData, then Config errors), drops rows with an event
// flag other than 0 and 1, a group code of kUnknownGroup, a time that is not
// finite and > 0, a covariate row of another width or with a non-finite
// value, or a treated value above 1 (each counted by cause in `dropped`);
// censors at the observation end; EmptyData or NoEvents when nothing usable
// is left. The warnings say only what the drops do not (a very high
// censoring rate).
ChurnResult<ChurnDataset> build_churn_dataset(std::span<const double> times, std::span<const std::uint8_t> events,
                                              std::optional<std::span<const std::int64_t>> groups,
                                              std::optional<std::span<const std::uint8_t>> treated,
                                              std::span<const std::vector<double>> covariates,
                                              std::span<const std::string> covariate_names,
                                              std::optional<double> observation_end);

struct SyntheticChurnConfig {
  std::uint64_t n_customers = 2000;
  std::uint64_t n_cohorts = 6;
  double max_time = 24.0;  // months
  double treatment_fraction = 0.3;
  double base_hazard_free = 0.08;  // monthly hazard, untreated free plan, usage 0
  double hazard_mult_basic = 0.65;
  double hazard_mult_premium = 0.4;
  double usage_hazard_base = 0.8;  // hazard factor per unit of usage score
  double treatment_hazard_mult = 0.7;
  std::uint64_t seed = 42;
};

// A synthetic population from one ChaCha12 stream seeded with config.seed;
// the same config always gives the same data. Groups are the plans; the
// covariates are plan_basic, plan_premium, usage_score, support_tickets.
// Validation: "n_customers must be > 0", "n_cohorts must be > 0", "max_time
// must be > 0", "treatment_fraction must be in [0, 1]", "base_hazard_free
// must be > 0".
core::CoreResult<SyntheticChurnData> generate_churn_data(const SyntheticChurnConfig& config);

}  // namespace qx::survival::churn
