// Reader declaration of the fit result document.
#include "cli/documents/fit_result.hpp"

#include <limits>

#include "core/json/document.hpp"

namespace qx::cli::documents {

const core::json::Record<KinkIntervalJson>& json_describe(core::json::Tag<KinkIntervalJson>) {
  namespace json = core::json;
  static const auto r = json::record<KinkIntervalJson>("struct KinkIntervalJson")
                            .field("name", &KinkIntervalJson::name)
                            .field("sigma_down", &KinkIntervalJson::sigma_down)
                            .field("sigma_up", &KinkIntervalJson::sigma_up);
  return r;
}

namespace {

// A parameter held on a bound may have no uncertainty of its own, written
// as null (non-finite numbers are): read back as NaN.
bool read_uncertainties(core::json::Reader& r, FitResultJson& out) {
  std::vector<std::optional<double>> values;
  if (!core::json::read_value(r, values)) return false;
  out.uncertainties.clear();
  out.uncertainties.reserve(values.size());
  for (const auto& v : values) out.uncertainties.push_back(v.value_or(std::numeric_limits<double>::quiet_NaN()));
  return true;
}

}  // namespace

const core::json::Record<FitResultJson>& json_describe(core::json::Tag<FitResultJson>) {
  namespace json = core::json;
  static const auto r = json::record<FitResultJson>("struct FitResultJson")
                            .field("schema_version", &FitResultJson::schema_version, json::defaulted)
                            .field("parameter_names", &FitResultJson::parameter_names)
                            .field("bestfit", &FitResultJson::bestfit)
                            .custom("uncertainties", core::records::Presence::Defaulted, &read_uncertainties)
                            .field("covariance", &FitResultJson::covariance, json::defaulted)
                            .field("nll", &FitResultJson::nll, json::defaulted)
                            .field("converged", &FitResultJson::converged, json::defaulted)
                            .field("n_iter", &FitResultJson::n_iter, json::defaulted)
                            .field("n_fev", &FitResultJson::n_fev, json::defaulted)
                            .field("n_gev", &FitResultJson::n_gev, json::defaulted)
                            .field("poi_index", &FitResultJson::poi_index, json::defaulted)
                            .field("on_kink", &FitResultJson::on_kink, json::defaulted);
  return r;
}

core::CoreResult<FitResultJson> FitResultJson::from_json(std::span<const std::uint8_t> bytes) {
  return core::json::from_json_bytes<FitResultJson>(bytes);
}

}  // namespace qx::cli::documents
