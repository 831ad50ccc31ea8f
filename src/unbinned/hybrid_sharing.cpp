// The parameters a hybrid fit's binned and unbinned parts share: slips in
// their names, their constraints and the parameters of interest.
#include "unbinned/hybrid_sharing.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "core/nearest_name.hpp"
#include "core/number_text.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;

namespace {

// One character put for another, both digits: two members of a numbered
// family (alpha_1, alpha_2), not a slip.
bool digit_for_digit(const std::string& a, const std::string& b) {
  // Names of unequal length get no exemption, so alpha_1 and alpha_10 go on to the distance test
  // in is_slip.
  if (a.size() != b.size()) return false;
  std::size_t differ = 0;
  bool digits = true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differ;
    // The cast matters because std::isdigit is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    digits = digits && std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[i]));
  }
  return differ == 1 && digits;
}

// Two names that differ in letter case alone are a slip at any length from
// two characters on (`Mu` beside `mu`); one edit otherwise from three.
bool is_slip(const std::string& a, const std::string& b) {
  // Case is settled first, so a pair like `Mu` and `mu` is caught before the three-character
  // minimum can excuse it.
  if (core::same_ignoring_case(a, b)) return a.size() >= 2;
  if (std::min(a.size(), b.size()) < 3 || digit_for_digit(a, b)) return false;
  return core::name_distance(a, b) == 1;
}

// The constraint of binned parameter j as text, or none when it has none:
// its own Gaussian or Poisson term, or a ShapeSys bin's Poisson term.
std::optional<std::string> binned_constraint(const model::HistFactoryModel& binned, std::size_t j,
                                             std::optional<model::AuxiliaryMeasurement>& gaussian) {
  // The parameter's own term is looked up before the ShapeSys bins. `gaussian` is filled only in
  // the Gaussian branch, so a returned text with `gaussian` still empty tells the caller that the
  // constraint is Poisson.
  if (const auto aux = binned.auxiliary_measurement(j)) {
    if (aux->kind == model::AuxiliaryMeasurement::Kind::gaussian) {
      gaussian = aux;
      return "Gaussian (mean " + core::format_shortest(aux->value) + ", sigma " + core::format_shortest(aux->scale) +
             ")";
    }
    return "Poisson (auxiliary count " + core::format_shortest(aux->value) + ", rate " +
           core::format_shortest(aux->scale) + ")";
  }
  for (const model::ModelChannel& ch : binned.channels()) {
    for (const model::ShapeSysAuxConstraint& aux : ch.shapesys_aux) {
      const auto* target = model::aux_target(ch, aux);
      // A constraint without a target is skipped; otherwise j must be among the parameters that
      // the target drives. The first match names the channel.
      if (target &&
          std::find(target->param_indices.begin(), target->param_indices.end(), j) != target->param_indices.end()) {
        return std::string("Poisson (the ShapeSys auxiliary count of channel '") + ch.name + "')";
      }
    }
  }
  return std::nullopt;
}

// Worded as binned_constraint words its Gaussian, so that the two sides of a refusal can be
// compared directly.
std::string gaussian_text(const GaussianConstraint& c) {
  return "Gaussian (mean " + core::format_shortest(c.mean) + ", sigma " + core::format_shortest(c.sigma) + ")";
}

}  // namespace

// All slips are looked for before any constraint is touched, so a slip leaves `unbinned`
// unchanged. The constraint loop edits as it goes: when it fails at a later parameter, the
// constraints of earlier shared ones are already gone from `unbinned`.
CoreResult<std::vector<std::string>> share_hybrid_parameters(const model::HistFactoryModel& binned,
                                                             UnbinnedModel& unbinned,
                                                             const std::optional<std::string>& unbinned_poi) {
  const std::vector<model::ModelParameter>& bp = binned.parameters();
  std::vector<UnbinnedParameter>& up = unbinned.mutable_parameters();
  std::unordered_map<std::string, std::size_t> unbinned_index;
  for (std::size_t k = 0; k < up.size(); ++k) unbinned_index[up[k].name] = k;
  std::unordered_map<std::string, std::size_t> binned_index;
  for (std::size_t j = 0; j < bp.size(); ++j) binned_index.emplace(bp[j].name, j);

  for (const model::ModelParameter& b : bp) {
    if (unbinned_index.contains(b.name)) continue;
    for (const UnbinnedParameter& u : up) {
      // Both names must be missing from the other part. Binned `lumi` beside unbinned `lum` is
      // refused, but not if the unbinned part also has `lumi` or the binned part also has `lum`,
      // since then the close names are evidently distinct parameters.
      if (binned_index.contains(u.name) || !is_slip(b.name, u.name)) continue;
      return core::fail(CoreError::validation(
          "unbinned parameter '" + u.name + "' is one letter away from binned parameter '" + b.name +
          "' (did you mean `" + b.name +
          "`?): the two parts would fit them as two parameters; a parameter they share takes one name in both, "
          "and two parameters take names further apart"));
    }
  }

  std::vector<std::string> notes;
  for (std::size_t j = 0; j < bp.size(); ++j) {
    const auto it = unbinned_index.find(bp[j].name);
    if (it == unbinned_index.end()) continue;
    std::optional<GaussianConstraint>& uc = up[it->second].constraint;
    std::optional<model::AuxiliaryMeasurement> gaussian;
    const std::optional<std::string> bc = binned_constraint(binned, j, gaussian);
    // A constraint given in just one part stays where it is, without a note.
    if (!uc || !bc) continue;
    const std::string& name = bp[j].name;
    // An unbinned constraint can only be Gaussian, so a Poisson one on the binned side always
    // conflicts. Mean and width are compared exactly, without tolerance: sigma 0.1 against 0.1001
    // is refused.
    if (!gaussian || gaussian->value != uc->mean || gaussian->scale != uc->sigma) {
      return core::fail(CoreError::validation(
          "shared parameter '" + name + "' is constrained differently in the two parts: " + *bc +
          " in the binned workspace, " + gaussian_text(*uc) +
          " in the unbinned specification; a shared parameter takes one constraint (give it in one part, or the "
          "same in both)"));
    }
    notes.push_back("shared parameter '" + name + "' carries the same constraint in both parts, " + *bc +
                    ": it is applied once, as the binned workspace's");
    // The binned term remains and stands for both; keeping this one too would count the same
    // constraint twice in the joint fit. `uc` refers into the model's own parameters, so the reset
    // changes the caller's model.
    uc.reset();
  }

  // The size test comes before the indexing in the same condition. This step only reports the
  // difference, changing neither model's POI, and stays silent when either part names none.
  if (const auto bpoi = binned.poi_index();
      bpoi && *bpoi < bp.size() && unbinned_poi && *unbinned_poi != bp[*bpoi].name) {
    notes.push_back("the binned workspace's POI '" + bp[*bpoi].name + "' and the unbinned specification's POI '" +
                    *unbinned_poi + "' differ: the fit's POI is '" + bp[*bpoi].name + "', the binned one");
  }
  return notes;
}

}  // namespace qx::unbinned
