// Record declarations of the execution block; see execution.hpp.
#include "config/execution.hpp"

#include <cmath>
#include <string_view>

#include "core/number_text.hpp"
#include "core/report_names.hpp"
#include "core/yaml/closed_name.hpp"

namespace qx::config {

namespace yaml = core::yaml;

// Maps the keys of the execution block, and of the steps inside it, to struct members. Execution
// is the outermost record; its fields lead to the determinism settings and the steps, while the
// render settings sit one level deeper, under report. Plain fields are read by the type of their
// member, whereas the ends of the profile scan, the palette and the uncertainty grouping go
// through custom readers. Each record is a function-local static, built on the first call and
// kept, so the returned references stay valid.
const yaml::Record<Determinism>& yaml_describe(yaml::Tag<Determinism>) {
  static const auto r = yaml::record<Determinism>("struct Determinism").field("threads", &Determinism::threads);
  return r;
}

// The flag enabled is stored like any other key: switching the step off does not change how
// output_json is declared.
const yaml::Record<ImportStep>& yaml_describe(yaml::Tag<ImportStep>) {
  static const auto r = yaml::record<ImportStep>("struct ImportStep")
                            .field("enabled", &ImportStep::enabled)
                            .field("output_json", &ImportStep::output_json);
  return r;
}

// Here enabled is marked defaulted, unlike in the other steps, so a document may leave it out
// along with steps.
const yaml::Record<PreprocessingStep>& yaml_describe(yaml::Tag<PreprocessingStep>) {
  static const auto r = yaml::record<PreprocessingStep>("struct PreprocessingStep")
                            .field("enabled", &PreprocessingStep::enabled, yaml::defaulted)
                            .field("steps", &PreprocessingStep::steps, yaml::defaulted)
                            .field("provenance_json", &PreprocessingStep::provenance_json);
  return r;
}

// Both region lists are marked defaulted, so a document may leave them out. The record does not
// compare them, so a region named in both is not noticed here.
const yaml::Record<FitStep>& yaml_describe(yaml::Tag<FitStep>) {
  static const auto r = yaml::record<FitStep>("struct FitStep")
                            .field("enabled", &FitStep::enabled)
                            .field("output_json", &FitStep::output_json)
                            .field("fit_regions", &FitStep::fit_regions, yaml::defaulted)
                            .field("validation_regions", &FitStep::validation_regions, yaml::defaulted);
  return r;
}

namespace {

// An end of the scanned range: a finite value of the parameter.
auto scan_end(double ProfileScanStep::*member) {
  // The returned reader is bound to one member, which lets start and stop share the check. The
  // member pointer is captured by value because the lambda is used after scan_end has returned; a
  // reference to the parameter would dangle.
  return [member](yaml::Reader& r, const yaml::Node& n, ProfileScanStep& out) {
    // The value is stored in out before it is checked, so a false return can leave a refused
    // number in the struct.
    if (!yaml::read_value(r, n, out.*member)) return false;
    // A value can be a number and still be no end of a range: YAML has the spellings .inf and
    // .nan, and isfinite is false for both. Zero and negative ends pass.
    if (!std::isfinite(out.*member)) {
      return r.fail(n, "invalid value: " + core::format_shortest(out.*member) + ", expected a finite number");
    }
    return true;
  };
}

}  // namespace

// Each end is checked by itself. The record does not compare start with stop, so start = 3 with
// stop = 1 raises no failure here.
const yaml::Record<ProfileScanStep>& yaml_describe(yaml::Tag<ProfileScanStep>) {
  static const auto r = yaml::record<ProfileScanStep>("struct ProfileScanStep")
                            .field("enabled", &ProfileScanStep::enabled)
                            .custom("start", yaml::Presence::Required, scan_end(&ProfileScanStep::start))
                            .custom("stop", yaml::Presence::Required, scan_end(&ProfileScanStep::stop))
                            .field("points", &ProfileScanStep::points)
                            .field("output_json", &ProfileScanStep::output_json);
  return r;
}

// The palette is a custom field because its text must come from a closed list,
// core::kPaletteNames; a new palette name belongs in that list.
const yaml::Record<RenderStep>& yaml_describe(yaml::Tag<RenderStep>) {
  static const auto r = yaml::record<RenderStep>("struct RenderStep")
                            .field("enabled", &RenderStep::enabled)
                            .field("pdf", &RenderStep::pdf)
                            .field("svg_dir", &RenderStep::svg_dir)
                            .field("python", &RenderStep::python)
                            .field("label_status", &RenderStep::label_status, yaml::defaulted)
                            .field("sqrt_s_tev", &RenderStep::sqrt_s_tev, yaml::defaulted)
                            .field("show_mc_band", &RenderStep::show_mc_band, yaml::defaulted)
                            .field("show_stat_band", &RenderStep::show_stat_band, yaml::defaulted)
                            .field("band_hatch", &RenderStep::band_hatch, yaml::defaulted)
                            .custom("palette", yaml::Presence::Defaulted,
                                    yaml::closed_name(&RenderStep::palette, core::kPaletteNames, "palette"));
  return r;
}

// The uncertainty grouping is a closed name like the palette, but its key is Required, and that
// does not depend on enabled or skip_uncertainty. Only blind_regions is marked defaulted.
const yaml::Record<ReportStep>& yaml_describe(yaml::Tag<ReportStep>) {
  static const auto r = yaml::record<ReportStep>("struct ReportStep")
                            .field("enabled", &ReportStep::enabled)
                            .field("out_dir", &ReportStep::out_dir)
                            .field("overwrite", &ReportStep::overwrite)
                            .field("include_covariance", &ReportStep::include_covariance)
                            .field("histfactory_xml", &ReportStep::histfactory_xml)
                            .field("render", &ReportStep::render)
                            .field("skip_uncertainty", &ReportStep::skip_uncertainty)
                            .custom("uncertainty_grouping", yaml::Presence::Required,
                                    yaml::closed_name(&ReportStep::uncertainty_grouping, core::kUncertaintyGroupings,
                                                      "uncertainty grouping"))
                            .field("blind_regions", &ReportStep::blind_regions, yaml::defaulted);
  return r;
}

// A new step needs a member in Execution, a field here and, if its type is a new struct, a
// yaml_describe overload of its own.
const yaml::Record<Execution>& yaml_describe(yaml::Tag<Execution>) {
  static const auto r = yaml::record<Execution>("struct Execution")
                            .field("determinism", &Execution::determinism)
                            .field("import", &Execution::import)
                            .field("preprocessing", &Execution::preprocessing)
                            .field("fit", &Execution::fit)
                            .field("profile_scan", &Execution::profile_scan)
                            .field("report", &Execution::report);
  return r;
}

}  // namespace qx::config
