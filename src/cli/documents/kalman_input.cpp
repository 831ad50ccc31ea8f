// Reader declarations of the Kalman input and returns documents.
#include "cli/documents/kalman_input.hpp"

#include "core/json/document.hpp"

namespace qx::cli::documents {

namespace json = core::json;

// Declares how the JSON keys of the `timeseries` input documents map to struct members, and which
// of them may be left out. Each model form has its own record; the record of KalmanInputJson takes
// them in as optional members beside the series, and the two from_json functions at the end start
// a read from the file's bytes. Each record is a static local, built once on first use and handed
// out by reference, so it holds no state of a particular document.
const json::Record<KalmanModelJson>& json_describe(json::Tag<KalmanModelJson>) {
  // The explicit form has no defaults: once "model" is given, all six keys are needed. m0 is a
  // flat list while the other five are lists of rows. Nothing here compares their sizes, so
  // matrices that do not fit together still read successfully.
  static const auto r = json::record<KalmanModelJson>("struct KalmanModelJson")
                            .field("f", &KalmanModelJson::f)
                            .field("q", &KalmanModelJson::q)
                            .field("h", &KalmanModelJson::h)
                            .field("r", &KalmanModelJson::r)
                            .field("m0", &KalmanModelJson::m0)
                            .field("p0", &KalmanModelJson::p0);
  return r;
}

// The noise values q and r must be given, the starting values need not: {"q": 0.1, "r": 1.0} reads
// as m0 = 0 and p0 = 1.
const json::Record<KalmanLocalLevelJson>& json_describe(json::Tag<KalmanLocalLevelJson>) {
  using R = KalmanLocalLevelJson;
  // The defaults repeat the member initialisers of the struct in the header. Change both together,
  // or a struct built in code will differ from one read from a document that leaves the key out.
  static const auto r = json::record<R>("struct KalmanLocalLevelJson")
                            .field("q", &R::q)
                            .field("r", &R::r)
                            .field("m0", &R::m0, json::default_to(0.0))
                            .field("p0", &R::p0, json::default_to(1.0));
  return r;
}

// Extends the local level form by a slope, which brings a required q_slope and the optional slope0
// and p0_slope. The starting variances are two separate scalars, with no key for a covariance
// between level and slope.
const json::Record<KalmanLocalLinearTrendJson>& json_describe(json::Tag<KalmanLocalLinearTrendJson>) {
  using R = KalmanLocalLinearTrendJson;
  static const auto r = json::record<R>("struct KalmanLocalLinearTrendJson")
                            .field("q_level", &R::q_level)
                            .field("q_slope", &R::q_slope)
                            .field("r", &R::r)
                            .field("level0", &R::level0, json::default_to(0.0))
                            .field("slope0", &R::slope0, json::default_to(0.0))
                            .field("p0_level", &R::p0_level, json::default_to(1.0))
                            .field("p0_slope", &R::p0_slope, json::default_to(1.0));
  return r;
}

// phi is required along with q and r, for no neutral value is assumed. Its size is not judged: a
// phi of 1.2 reads as well as one of 0.5, and any limit is the command's to apply.
const json::Record<KalmanAr1Json>& json_describe(json::Tag<KalmanAr1Json>) {
  using R = KalmanAr1Json;
  static const auto r = json::record<R>("struct KalmanAr1Json")
                            .field("phi", &R::phi)
                            .field("q", &R::q)
                            .field("r", &R::r)
                            .field("m0", &R::m0, json::default_to(0.0))
                            .field("p0", &R::p0, json::default_to(1.0));
  return r;
}

const json::Record<KalmanArma11Json>& json_describe(json::Tag<KalmanArma11Json>) {
  using R = KalmanArma11Json;
  // Unlike in the other named forms, r may be left out here and then becomes 1e-12, a tiny
  // positive number and not zero. {"phi": 0.5, "theta": 0.3, "sigma2": 1.0} is thus a complete
  // form, with both starting means 0 and both starting variances 1.
  static const auto r = json::record<R>("struct KalmanArma11Json")
                            .field("phi", &R::phi)
                            .field("theta", &R::theta)
                            .field("sigma2", &R::sigma2)
                            .field("r", &R::r, json::default_to(1e-12))
                            .field("m0_x", &R::m0_x, json::default_to(0.0))
                            .field("m0_eps", &R::m0_eps, json::default_to(0.0))
                            .field("p0_x", &R::p0_x, json::default_to(1.0))
                            .field("p0_eps", &R::p0_eps, json::default_to(1.0));
  return r;
}

// period is read as an unsigned integer and has no default, so a season's length must be stated.
// The season has one scalar q_season and one p0_season whatever the period, and there is no key
// for its starting values, as there is for the level.
const json::Record<KalmanLocalLevelSeasonalJson>& json_describe(json::Tag<KalmanLocalLevelSeasonalJson>) {
  using R = KalmanLocalLevelSeasonalJson;
  static const auto r = json::record<R>("struct KalmanLocalLevelSeasonalJson")
                            .field("period", &R::period)
                            .field("q_level", &R::q_level)
                            .field("q_season", &R::q_season)
                            .field("r", &R::r)
                            .field("level0", &R::level0, json::default_to(0.0))
                            .field("p0_level", &R::p0_level, json::default_to(1.0))
                            .field("p0_season", &R::p0_season, json::default_to(1.0));
  return r;
}

// Joins the keys of the trend and seasonal forms: period and the four noise values are required,
// the two starting means default to 0 and the three starting variances to 1.
const json::Record<KalmanLocalLinearTrendSeasonalJson>& json_describe(json::Tag<KalmanLocalLinearTrendSeasonalJson>) {
  using R = KalmanLocalLinearTrendSeasonalJson;
  static const auto r = json::record<R>("struct KalmanLocalLinearTrendSeasonalJson")
                            .field("period", &R::period)
                            .field("q_level", &R::q_level)
                            .field("q_slope", &R::q_slope)
                            .field("q_season", &R::q_season)
                            .field("r", &R::r)
                            .field("level0", &R::level0, json::default_to(0.0))
                            .field("slope0", &R::slope0, json::default_to(0.0))
                            .field("p0_level", &R::p0_level, json::default_to(1.0))
                            .field("p0_slope", &R::p0_slope, json::default_to(1.0))
                            .field("p0_season", &R::p0_season, json::default_to(1.0));
  return r;
}

// Has the keys of the seasonal form with weekly in place of season, but no period: the form's name
// settles it, and the struct has no member to hold one.
const json::Record<KalmanLocalLevelWeeklyJson>& json_describe(json::Tag<KalmanLocalLevelWeeklyJson>) {
  using R = KalmanLocalLevelWeeklyJson;
  static const auto r = json::record<R>("struct KalmanLocalLevelWeeklyJson")
                            .field("q_level", &R::q_level)
                            .field("q_weekly", &R::q_weekly)
                            .field("r", &R::r)
                            .field("level0", &R::level0, json::default_to(0.0))
                            .field("p0_level", &R::p0_level, json::default_to(1.0))
                            .field("p0_weekly", &R::p0_weekly, json::default_to(1.0));
  return r;
}

// The weekly counterpart of the trend form with a season, again without a period. The four noise
// values are required and the five starting values optional.
const json::Record<KalmanLocalLinearTrendWeeklyJson>& json_describe(json::Tag<KalmanLocalLinearTrendWeeklyJson>) {
  using R = KalmanLocalLinearTrendWeeklyJson;
  static const auto r = json::record<R>("struct KalmanLocalLinearTrendWeeklyJson")
                            .field("q_level", &R::q_level)
                            .field("q_slope", &R::q_slope)
                            .field("q_weekly", &R::q_weekly)
                            .field("r", &R::r)
                            .field("level0", &R::level0, json::default_to(0.0))
                            .field("slope0", &R::slope0, json::default_to(0.0))
                            .field("p0_level", &R::p0_level, json::default_to(1.0))
                            .field("p0_slope", &R::p0_slope, json::default_to(1.0))
                            .field("p0_weekly", &R::p0_weekly, json::default_to(1.0));
  return r;
}

// The nine model slots may be absent or null, and in the array form may be
// left off before `ys`, which is required.
const json::Record<KalmanInputJson>& json_describe(json::Tag<KalmanInputJson>) {
  using R = KalmanInputJson;
  // An omitted form leaves its optional empty, which is how a command can tell which one was
  // chosen; no default form is filled in. Two forms in one document both read successfully here.
  // Since the array form goes by position, the order of these fields is part of the format, and a
  // new form placed among them would shift those after it.
  static const auto r = json::record<R>("struct KalmanInputJson")
                            .field("model", &R::model, json::defaulted)
                            .field("local_level", &R::local_level, json::defaulted)
                            .field("local_linear_trend", &R::local_linear_trend, json::defaulted)
                            .field("ar1", &R::ar1, json::defaulted)
                            .field("arma11", &R::arma11, json::defaulted)
                            .field("local_level_seasonal", &R::local_level_seasonal, json::defaulted)
                            .field("local_linear_trend_seasonal", &R::local_linear_trend_seasonal, json::defaulted)
                            .field("local_level_weekly", &R::local_level_weekly, json::defaulted)
                            .field("local_linear_trend_weekly", &R::local_linear_trend_weekly, json::defaulted)
                            .field("ys", &R::ys);
  return r;
}

// The one key is required. Its elements are plain numbers, without the optional that lets a row of
// `ys` hold a missing value.
const json::Record<ReturnsInputJson>& json_describe(json::Tag<ReturnsInputJson>) {
  static const auto r =
      json::record<ReturnsInputJson>("struct ReturnsInputJson").field("returns", &ReturnsInputJson::returns);
  return r;
}

// Reading stops at the document's structure, so a success still leaves the caller to check that
// exactly the forms it accepts are set and that sizes and values make sense.
core::CoreResult<KalmanInputJson> KalmanInputJson::from_json(std::string_view bytes) {
  return json::from_json_bytes<KalmanInputJson>(bytes);
}

// Goes through the record above in the same way, with the same kind of error. The length of the
// series is not checked here, so an empty one is left for the caller to handle.
core::CoreResult<ReturnsInputJson> ReturnsInputJson::from_json(std::string_view bytes) {
  return json::from_json_bytes<ReturnsInputJson>(bytes);
}

}  // namespace qx::cli::documents
