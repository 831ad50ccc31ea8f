// Display texts of the cabinetry import's error; see error.hpp.
#include "translate/cabinetry/error.hpp"

#include "core/number_text.hpp"

namespace qx::translate::cabinetry {

// Turns the error's variant into one line of text by testing its alternatives one after another.
// UnknownName and NoEffect bring a finished message, Yaml wraps the reader's own text, and the
// others are assembled here from the names they carry. The order of the tests has no meaning,
// since a variant holds one alternative at a time.
std::string CabinetryError::to_string() const {
  if (const auto* e = get_if<Yaml>()) return "YAML parse error: " + e->error.to_string();
  if (const auto* e = get_if<MissingHistogram>()) {
    return "missing histogram for region '" + e->region + "', sample '" + e->sample + "'";
  }
  if (const auto* e = get_if<MissingVariation>()) {
    return "systematic '" + e->systematic + "' (NormPlusShape) applies to sample '" + e->sample + "' in region '" +
           e->region + "', whose histograms hold no variation '" + e->modifier +
           "', and Up and Down do not both give a Normalization to fall back on";
  }
  if (const auto* e = get_if<UnknownName>()) return e->message;
  if (const auto* e = get_if<NoEffect>()) return e->message;
  if (const auto* e = get_if<UndefinedSplit>()) {
    return "systematic '" + e->systematic + "' (NormPlusShape) of sample '" + e->sample + "' in region '" + e->region +
           "': " + e->reason +
           ", so its normalisation (a template's sum over the nominal's) and shape (the template "
           "scaled to the nominal's sum) are undefined";
  }
  // The six other alternatives have returned above, so NegativeNominal is what remains. A new
  // alternative needs its own branch before this line, or std::get throws std::bad_variant_access.
  const auto& e = std::get<NegativeNominal>(payload());
  return "staterror of sample '" + e.sample + "' in region '" + e.region + "': bin " + std::to_string(e.bin) +
         " has the negative nominal yield " + core::format_shortest(e.value) +
         ", whose square root (the default uncertainty) is undefined; give \"stat_uncertainties\" or set "
         "DisableStaterror";
}

}  // namespace qx::translate::cabinetry
