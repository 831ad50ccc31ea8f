// The fit's needs of an NTUP job's workspace; see fittable.hpp.
#include "translate/trex/fittable.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/nearest_name.hpp"
#include "translate/ntuple/modifier.hpp"
#include "translate/pyhf/parameter_kinds.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

// Both the kind and the name must match: a modifier of another kind that bears the POI's name does
// not count, since only a normfactor scales a sample by the POI.
bool names_a_normfactor(const pyhf::Workspace& ws, std::string_view poi) {
  for (const pyhf::Channel& ch : ws.channels) {
    for (const pyhf::Sample& s : ch.samples) {
      for (const pyhf::Modifier& m : s.modifiers) {
        if (m.is<pyhf::Modifier::NormFactor>() && m.name() == poi) return true;
      }
    }
  }
  return false;
}

// Gives "'mu', 'k'" for mu and k, and an empty string for an empty list, which poi_error words
// separately.
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) out += (out.empty() ? "'" : ", '") + std::string(n) + "'";
  return out;
}

// Tells two causes apart: the POI is a factor of the job that reached no sample of the workspace,
// or no factor has that name. The views collected in known point into config and are used only
// within this call.
core::CoreError poi_error(const TrexDocument& document, const TrexConfig& config, std::string_view poi) {
  // The job's factors: NormFactor blocks, then a sample's own NormFactor lines.
  std::vector<std::string_view> known;
  // Keeps the first of equal names, in the order found, so the message lists a factor once even
  // when several samples name it.
  const auto add = [&](std::string_view name) {
    if (std::find(known.begin(), known.end(), name) == known.end()) known.push_back(name);
  };
  for (const TrexNormFactor& nf : config.norm_factors) add(nf.name);
  for (const TrexSample& sample : config.samples) {
    for (const ntuple::NtupleModifier& m : sample.modifiers) {
      if (const auto* nf = std::get_if<ntuple::NormFactorRequest>(&m)) add(nf->name);
    }
  }
  // The factor exists, so its own line is the one to mend. Only a NormFactor block carries a line;
  // a factor known just from a sample's NormFactor line is named without one.
  if (std::find(known.begin(), known.end(), poi) != known.end()) {
    std::string where = "the NormFactor '" + std::string(poi) + "'";
    for (const TrexNormFactor& nf : config.norm_factors) {
      if (nf.name == poi) where = "line " + std::to_string(nf.line) + ": NormFactor '" + nf.name + "'";
    }
    return core::CoreError::validation(where +
                                       ", the job's POI, applies to no MC sample of any region (its Samples and "
                                       "Regions, or the samples whose NormFactor line names it, leave none, or only "
                                       "GHOST and DATA samples): the workspace would not depend on the POI, and its "
                                       "fit would have nothing to estimate");
  }
  const auto near = core::nearest_name(poi, known);
  const std::string problem = "names no NormFactor" + (near ? " (did you mean '" + *near + "'?)" : std::string()) +
                              (known.empty() ? "; the job has none" : "; the job's are " + quoted_list(known)) +
                              ", and the POI is the one that scales the signal, which the fit estimates";
  // Looks the POI up again in the tokenized text, because config keeps its value but not the line
  // it came from.
  const TrexSettingEntry e = find_trex_setting_entry(document.globals, document.blocks, {"POI", "Poi"});
  // No entry means the workspace took a default POI, so there is no line to name and the message
  // asks for one.
  if (e.entry == nullptr) {
    return core::CoreError::validation("the job gives no POI, and the default '" + std::string(poi) + "' " + problem +
                                       ": give the Job a `POI:` line");
  }
  return trex_entry_error(*e.entry, e.block, "'" + std::string(poi) + "' " + problem);
}

}  // namespace

// Reads the POI of the first measurement. A workspace without measurements is given an empty name,
// which fails unless a normfactor has an empty name too.
core::CoreResult<void> check_trex_hist_workspace_poi(const pyhf::Workspace& ws) {
  const std::string poi = ws.measurements.empty() ? std::string() : ws.measurements.front().config.poi;
  if (names_a_normfactor(ws, poi)) return {};
  return core::invalid("the POI '" + poi +
                       "' scales no sample of the workspace: the configuration leaves out every sample of the export "
                       "that carries its normfactor (by its Type GHOST or DATA, Regions or Exclude, or a VALIDATION "
                       "region), and a fit would have nothing to estimate");
}

core::CoreResult<void> check_trex_workspace_fittable(const pyhf::Workspace& ws, const TrexDocument& document,
                                                     const TrexConfig& config) {
  const std::string poi = ws.measurements.empty() ? std::string() : ws.measurements.front().config.poi;
  // The POI comes first because its error can name a line of the configuration; the checks below
  // report on the workspace's parameters.
  if (!names_a_normfactor(ws, poi)) return core::fail(poi_error(document, config, poi));
  auto ok = pyhf::check_parameter_kinds(ws, poi);
  // Runs only when the kinds agree, so the error wrapped below is that of the first check to fail.
  if (ok) ok = pyhf::check_per_bin_places(ws);
  if (ok) return ok;
  // The checks speak of workspace parameters, which the configuration's author never wrote; the
  // prefix tells which blocks those names come from.
  return core::fail(core::CoreError::validation(
      "the workspace's parameters take the names of the NormFactor and Systematic blocks (and staterror_<region> "
      "for the MC statistical uncertainties): " +
      ok.error().payload_text()));
}

}  // namespace qx::translate::trex
