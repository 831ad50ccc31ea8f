// Reader declaration of the fit result document.
#include "cli/documents/fit_result.hpp"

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

const core::json::Record<FitResultJson>& json_describe(core::json::Tag<FitResultJson>) {
  namespace json = core::json;
  static const auto r = json::record<FitResultJson>("struct FitResultJson")
                            .field("schema_version", &FitResultJson::schema_version, json::defaulted)
                            .field("parameter_names", &FitResultJson::parameter_names)
                            .field("bestfit", &FitResultJson::bestfit)
                            .field("uncertainties", &FitResultJson::uncertainties, json::defaulted)
                            .field("covariance", &FitResultJson::covariance, json::defaulted)
                            .field("nll", &FitResultJson::nll, json::defaulted)
                            .field("converged", &FitResultJson::converged, json::defaulted)
                            .field("n_iter", &FitResultJson::n_iter, json::defaulted)
                            .field("n_fev", &FitResultJson::n_fev, json::defaulted)
                            .field("n_gev", &FitResultJson::n_gev, json::defaulted)
                            .field("poi_index", &FitResultJson::poi_index, json::defaulted)
                            .field("on_kink", &FitResultJson::on_kink, json::defaulted)
                            .field("fit_regions", &FitResultJson::fit_regions)
                            .field("validation_regions", &FitResultJson::validation_regions)
                            .field("blinding", &FitResultJson::blinding);
  return r;
}

core::CoreResult<FitResultJson> FitResultJson::from_json(std::span<const std::uint8_t> bytes) {
  return core::json::from_json_bytes<FitResultJson>(bytes);
}

}  // namespace qx::cli::documents
