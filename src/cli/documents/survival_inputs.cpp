// Reader declarations of the survival and churn input documents.
#include "cli/documents/survival_inputs.hpp"

#include <algorithm>

#include "core/json/document.hpp"

namespace qx::cli::documents {

namespace json = core::json;

namespace {

// A list of booleans (std::vector<bool> holds no addressable elements, so it
// is read here rather than by the generic list reader).
bool read_flags(json::Reader& r, std::vector<bool>& out) {
  json::Token kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Token::Array) return r.invalid_type("a sequence");
  if (!r.begin_array()) return false;
  out.clear();
  bool more = false;
  while (r.next_element(more) && more) {
    bool v = false;
    if (!r.read_bool(v)) {
      r.fix_position(']');
      return false;
    }
    out.push_back(v);
  }
  return !r.failed() && r.end_array();
}

template <class T>
json::Record<T>& events_field(json::Record<T>& rec) {
  return rec.custom("events", json::Presence::Required,
                    [](json::Reader& r, T& out) { return read_flags(r, out.events); });
}

// times, events and groups, the shape of several documents.
template <class T>
json::Record<T> grouped_record(const char* name) {
  auto rec = json::record<T>(name).field("times", &T::times);
  events_field(rec);
  rec.field("groups", &T::groups);
  return rec;
}

// Every churn analysis reads the data set that `churn generate-data` or
// `churn ingest` writes: the keys of both that an analysis does not use are
// passed over, any other key is refused.
template <class T>
json::Record<T> reads_churn_data_set(json::Record<T> rec) {
  // "n" and "n_events" are checked against the arrays (with_counts_checked).
  for (const char* key : {"config", "covariate_names", "covariates", "events", "groups", "mapping", "n", "n_dropped",
                          "n_events", "records", "times", "treated"}) {
    if (!rec.declares(key)) rec.ignored(key, "a churn data set column or summary this analysis does not use");
  }
  return rec;
}

}  // namespace

// The counts a churn data set states beside its arrays ("n" customers,
// "n_events" churns), read from the object form only. Named, not file-local:
// the records of other files have describe functions of the same name.
// The groups and records are read here too, whichever the analysis uses,
// so that one cut or edited by hand is refused by every analysis.
struct ChurnDataSetCounts {
  std::optional<std::uint64_t> n;
  std::optional<std::uint64_t> n_events;
  std::optional<core::json::Value> groups;
  std::optional<core::json::Value> records;
};

const json::Record<ChurnDataSetCounts>& json_describe(json::Tag<ChurnDataSetCounts>) {
  static const auto r = json::record<ChurnDataSetCounts>("struct ChurnDataSetCounts")
                            .field("n", &ChurnDataSetCounts::n)
                            .field("n_events", &ChurnDataSetCounts::n_events)
                            .field("groups", &ChurnDataSetCounts::groups)
                            .field("records", &ChurnDataSetCounts::records)
                            .rest_read_elsewhere("the analysis's own record reads the other keys");
  return r;
}

namespace {

// A data set whose stated counts disagree with its arrays was edited or cut
// by hand: which of the two is right cannot be told, so it is refused.
template <class T>
core::CoreResult<T> with_counts_checked(std::string_view text, core::CoreResult<T> read) {
  if (!read) return read;
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return read;
  auto counts = json::from_json_text<ChurnDataSetCounts>(text);
  if (!counts) return core::fail(counts.error());
  const auto refuse = [](std::string_view key, std::uint64_t stated, std::string what) {
    return core::fail(core::CoreError::validation("`" + std::string(key) + "` is " + std::to_string(stated) + ", but " +
                                                  what + "; the counts and the arrays must agree"));
  };
  const std::uint64_t n = read->times.size();
  if (counts->n && *counts->n != n) return refuse("n", *counts->n, "`times` has " + std::to_string(n) + " entries");
  const auto events = static_cast<std::uint64_t>(std::count(read->events.begin(), read->events.end(), true));
  if (counts->n_events && *counts->n_events != events) {
    return refuse("n_events", *counts->n_events, "`events` holds " + std::to_string(events) + " true entries");
  }
  // One entry per customer in the columns an analysis passes over (an empty
  // one is a column the data set does not have): the groups of an analysis
  // that does not group (those that do check them themselves), the records.
  // The arms and the covariates are checked by the analyses that read them,
  // which may take them by column or pass over them.
  const auto column_fits = [&](const std::optional<core::json::Value>& column) {
    return !column || !column->is_array() || column->size() == 0 || column->size() == n;
  };
  const auto refuse_column = [&](std::string_view key, const core::json::Value& column) {
    return core::fail(core::CoreError::validation("`" + std::string(key) + "` has " + std::to_string(column.size()) +
                                                  " entries, but `times` has " + std::to_string(n) +
                                                  "; every column of a churn data set has one entry per customer"));
  };
  if constexpr (!requires { read->groups; }) {
    if (!column_fits(counts->groups)) return refuse_column("groups", *counts->groups);
  }
  if (!column_fits(counts->records)) return refuse_column("records", *counts->records);
  return read;
}

}  // namespace

const json::Record<KmInputJson>& json_describe(json::Tag<KmInputJson>) {
  static const auto r = [] {
    auto rec = json::record<KmInputJson>("struct KmInputJson").field("times", &KmInputJson::times);
    return events_field(rec);
  }();
  return r;
}

const json::Record<LogRankInputJson>& json_describe(json::Tag<LogRankInputJson>) {
  static const auto r = grouped_record<LogRankInputJson>("struct LogRankInputJson");
  return r;
}

const json::Record<CoxPhInputJson>& json_describe(json::Tag<CoxPhInputJson>) {
  using R = CoxPhInputJson;
  static const auto r = [] {
    auto rec = json::record<R>("struct CoxPhInputJson").field("times", &R::times);
    events_field(rec);
    rec.field("x", &R::x).field("groups", &R::groups, json::defaulted);
    return rec;
  }();
  return r;
}

const json::Record<IntervalCensoredInput>& json_describe(json::Tag<IntervalCensoredInput>) {
  using R = IntervalCensoredInput;
  static const auto r = json::record<R>("struct IntervalCensoredInput")
                            .field("time_lower", &R::time_lower)
                            .field("time_upper", &R::time_upper)
                            .field("censor_type", &R::censor_type);
  return r;
}

std::vector<std::string> default_churn_covariate_names() {
  return {"plan_basic", "plan_premium", "usage_score", "support_tickets"};
}

const json::Record<RetentionInputJson>& json_describe(json::Tag<RetentionInputJson>) {
  static const auto r = reads_churn_data_set(grouped_record<RetentionInputJson>("struct RetentionInputJson"));
  return r;
}

const json::Record<RiskModelInputJson>& json_describe(json::Tag<RiskModelInputJson>) {
  using R = RiskModelInputJson;
  static const auto r = [] {
    auto rec = json::record<R>("struct RiskModelInputJson").field("times", &R::times);
    events_field(rec);
    rec.field("covariates", &R::covariates)
        .field("covariate_names", &R::covariate_names, json::default_to(default_churn_covariate_names()));
    return reads_churn_data_set(std::move(rec));
  }();
  return r;
}

const json::Record<UpliftInputJson>& json_describe(json::Tag<UpliftInputJson>) {
  using R = UpliftInputJson;
  static const auto r = [] {
    auto rec = json::record<R>("struct UpliftInputJson").field("times", &R::times);
    events_field(rec);
    rec.field("treated", &R::treated).field("covariates", &R::covariates);
    return reads_churn_data_set(std::move(rec));
  }();
  return r;
}

const json::Record<CohortMatrixInputJson>& json_describe(json::Tag<CohortMatrixInputJson>) {
  static const auto r = reads_churn_data_set(grouped_record<CohortMatrixInputJson>("struct CohortMatrixInputJson"));
  return r;
}

const json::Record<CompareInputJson>& json_describe(json::Tag<CompareInputJson>) {
  static const auto r = reads_churn_data_set(grouped_record<CompareInputJson>("struct CompareInputJson"));
  return r;
}

const json::Record<UpliftSurvivalInputJson>& json_describe(json::Tag<UpliftSurvivalInputJson>) {
  using R = UpliftSurvivalInputJson;
  static const auto r = [] {
    auto rec = json::record<R>("struct UpliftSurvivalInputJson").field("times", &R::times);
    events_field(rec);
    rec.field("treated", &R::treated).field("covariates", &R::covariates, json::defaulted);
    return reads_churn_data_set(std::move(rec));
  }();
  return r;
}

const json::Record<DiagnosticsInputJson>& json_describe(json::Tag<DiagnosticsInputJson>) {
  using R = DiagnosticsInputJson;
  static const auto r = [] {
    auto rec = grouped_record<R>("struct DiagnosticsInputJson");
    rec.field("treated", &R::treated, json::defaulted).field("covariates", &R::covariates, json::defaulted);
    return reads_churn_data_set(std::move(rec));
  }();
  return r;
}

#define QX_TEXT_READER(T) \
  core::CoreResult<T> T::from_json(std::string_view text) { return json::from_json_text<T>(text); }
QX_TEXT_READER(KmInputJson)
QX_TEXT_READER(LogRankInputJson)
QX_TEXT_READER(IntervalCensoredInput)
#undef QX_TEXT_READER
#define QX_CHURN_READER(T)                                           \
  core::CoreResult<T> T::from_json(std::string_view text) {          \
    return with_counts_checked(text, json::from_json_text<T>(text)); \
  }
QX_CHURN_READER(RetentionInputJson)
QX_CHURN_READER(RiskModelInputJson)
QX_CHURN_READER(UpliftInputJson)
QX_CHURN_READER(CohortMatrixInputJson)
QX_CHURN_READER(CompareInputJson)
QX_CHURN_READER(UpliftSurvivalInputJson)
QX_CHURN_READER(DiagnosticsInputJson)
#undef QX_CHURN_READER

core::CoreResult<CoxPhInputJson> CoxPhInputJson::from_json_bytes(std::string_view bytes) {
  return json::from_json_bytes<CoxPhInputJson>(bytes);
}

}  // namespace qx::cli::documents
