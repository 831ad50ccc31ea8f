// Reader declaration of the fit result document.
#include "cli/documents/fit_result.hpp"

#include <algorithm>
#include <limits>

#include "core/json/document.hpp"

namespace qx::cli::documents {

// Turns the bytes of a fit result into a FitResultJson in two passes over the same input. The main
// record reads the declared fields and names the keys to pass over; for a document that is an
// object, a second record then picks up the fit's channel selections and its blinding, which
// from_json moves into the first result. The records are static locals, built on the first call
// and returned by reference afterwards.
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
  // Reading into optionals lets a null element through: [0.1, null] becomes 0.1 and NaN, so
  // positions still match parameter_names. On failure nothing in `out` has been touched yet.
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
  // parameter_names and bestfit are the two fields without a default, so a document lacking either
  // fails here. That the arrays agree in length is not checked at this point; alignment with the
  // model does that.
  static const auto r = [] {
    auto rec = json::record<FitResultJson>("struct FitResultJson")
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
    // The other keys the fit commands write (binned, unbinned and hybrid fits).
    for (const char* key : {"blinding",
                            "covariance_estimate",
                            "edm",
                            "final_grad_norm",
                            "fit_regions",
                            "flat_directions",
                            "hybrid",
                            "initial_nll",
                            "input_schema_version",
                            "interpolation_codes",
                            "n_active_bounds",
                            "n_binned_params",
                            "n_evaluations",
                            "n_shared",
                            "n_unbinned_params",
                            "on_bound",
                            "profile_intervals",
                            "termination_reason",
                            "twice_nll",
                            "validation_regions",
                            "warnings"}) {
      // Three of these keys, blinding, fit_regions and validation_regions, are ignored by this
      // record alone: from_json reads them in its second pass. A new key written by a fit command
      // has to be added here or declared as a field, or its documents are refused.
      rec.ignored(key, "written by the fit; no later command needs it");
    }
    return rec;
  }();
  return r;
}

namespace {

// The keys of the object form read beside the declared fields.
struct FitResultRegions {
  std::optional<std::vector<std::string>> fit_regions;
  std::optional<std::vector<std::string>> validation_regions;
  std::optional<core::json::Value> blinding;
};

const core::json::Record<FitResultRegions>& json_describe(core::json::Tag<FitResultRegions>) {
  namespace json = core::json;
  // This record sees the complete document again, so it must be told that keys such as nll or
  // bestfit belong to another reader. It carries the name of FitResultJson, the type its values
  // end up in.
  static const auto r = json::record<FitResultRegions>("struct FitResultJson")
                            .field("fit_regions", &FitResultRegions::fit_regions)
                            .field("validation_regions", &FitResultRegions::validation_regions)
                            .field("blinding", &FitResultRegions::blinding)
                            .rest_read_elsewhere("the fit result's own record reads and checks the other keys");
  return r;
}

}  // namespace

core::CoreResult<FitResultJson> FitResultJson::from_json(std::span<const std::uint8_t> bytes) {
  // The main record runs first, so its error is the one reported when both passes would fail.
  auto fit = core::json::from_json_bytes<FitResultJson>(bytes);
  if (!fit) return fit;
  // Finds the first byte that is not one of JSON's four whitespace characters, which tells the
  // object form from the array form.
  const auto first = std::find_if(bytes.begin(), bytes.end(),
                                  [](std::uint8_t b) { return b != ' ' && b != '\t' && b != '\r' && b != '\n'; });
  // The array form has no keys to look up, so its three optionals stay unset. The test for the end
  // comes first because `first` may not be dereferenced there.
  if (first == bytes.end() || *first != '{') return fit;
  auto regions = core::json::from_json_bytes<FitResultRegions>(bytes);
  // The two passes have different result types, so the error is wrapped anew instead of returning
  // `regions` itself.
  if (!regions) return core::fail(regions.error());
  fit->fit_regions = std::move(regions->fit_regions);
  fit->validation_regions = std::move(regions->validation_regions);
  fit->blinding = std::move(regions->blinding);
  return fit;
}

}  // namespace qx::cli::documents
