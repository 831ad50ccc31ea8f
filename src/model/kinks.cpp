// Where the NLL has kinks: the joints of the piecewise interpolations at
// alpha = 0 whose two sides have different slopes; and where it is smooth
// but two-sided: the polynomial interpolations whose up and down variations
// differ, along which the NLL can hold a minimum on each side of alpha = 0.
#include <algorithm>
#include <cmath>
#include <map>

#include <variant>

#include "core/overloaded.hpp"
#include "model/interpolation.hpp"
#include "model/model.hpp"

namespace qx::model {

namespace {

// Two slopes that differ by more than rounding.
bool differ(double a, double b) { return std::fabs(a - b) > 1e-12 * std::max(std::fabs(a), std::fabs(b)); }

// The slopes of ln(factor) (Code1) or of the factor (linear fallback) on the
// two sides of alpha = 0 differ.
bool normsys_kinked(const ModelModifier::NormSys& m) {
  if (normsys_uses_linear(m.hi, m.lo)) return differ(m.hi - 1.0, 1.0 - m.lo);
  if (m.interp != NormSysInterp::Code1) return false;
  return differ(std::log(m.hi), -std::log(m.lo));
}

bool histosys_kinked(const ModelModifier::HistoSys& m, const std::vector<double>& nominal) {
  if (m.interp != HistoSysInterp::Code0) return false;
  const std::size_t n = std::max({nominal.size(), m.hi_data.size(), m.lo_data.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double nom = i < nominal.size() ? nominal[i] : 0.0;
    const double hi = i < m.hi_data.size() ? m.hi_data[i] : nom;
    const double lo = i < m.lo_data.size() ? m.lo_data[i] : nom;
    if (differ(hi - nom, nom - lo)) return true;
  }
  return false;
}

// An asymmetric NormSys under Code4 (outside the linear fallback): the
// polynomial inside |alpha| < 1 has an even part, so the factor can turn
// (hi and lo on one side of 1 make it dip at alpha = 0).
bool normsys_two_sided(const ModelModifier::NormSys& m) {
  if (m.interp != NormSysInterp::Code4 || normsys_uses_linear(m.hi, m.lo)) return false;
  return differ(std::log(m.hi), -std::log(m.lo));
}

// An asymmetric HistoSys under the polynomial codes (Code2, Code4p): the
// even part of the interpolation bends the yield back on one side.
bool histosys_two_sided(const ModelModifier::HistoSys& m, const std::vector<double>& nominal) {
  if (m.interp == HistoSysInterp::Code0) return false;
  const std::size_t n = std::max({nominal.size(), m.hi_data.size(), m.lo_data.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double nom = i < nominal.size() ? nominal[i] : 0.0;
    const double hi = i < m.hi_data.size() ? m.hi_data[i] : nom;
    const double lo = i < m.lo_data.size() ? m.lo_data[i] : nom;
    if (differ(hi - nom, nom - lo)) return true;
  }
  return false;
}

bool morphed(const ModelSample& s) {
  return std::any_of(s.modifiers.begin(), s.modifiers.end(), [](const ModelModifier& m) {
    return m.get_if<ModelModifier::TemplateMorphing>() != nullptr;
  });
}

// The parameter value at which alpha is 0 (normsys_alpha): 1 for a Gamma
// constraint with r > 0, else 0.
double alpha_zero(const ModelParameter& p) {
  return p.constraint_kind.tag == ConstraintKind::Tag::Gamma && p.constraint_kind.rel_uncertainty > 0.0 ? 1.0 : 0.0;
}

// What one modifier makes of its parameter's alpha = 0: a kink, a smooth
// joint with two sides, or nothing. Only the interpolated kinds have a
// joint; every kind is named, so a new one must say what it makes.
enum class Joint { none, kink, two_sided };
struct ModifierJoint {
  std::size_t param_index = 0;
  Joint joint = Joint::none;
  bool gamma_centred = false;  // a NormSys reads alpha off a Gamma parameter
};

ModifierJoint joint_of(const ModelModifier& m, const ModelSample& s, bool base_morphed) {
  using M = ModelModifier;
  return std::visit(
      core::Overloaded{
          [](const M::NormSys& v) -> ModifierJoint {
            const Joint j = normsys_kinked(v) ? Joint::kink : normsys_two_sided(v) ? Joint::two_sided : Joint::none;
            return {v.param_index, j, true};
          },
          [&](const M::HistoSys& v) -> ModifierJoint {
            // A morphed base moves the nominal the deltas are taken from, so
            // its symmetry cannot be read from the templates.
            if (v.interp == HistoSysInterp::Code0) {
              return {v.param_index, base_morphed || histosys_kinked(v, s.nominal) ? Joint::kink : Joint::none, false};
            }
            return {v.param_index, base_morphed || histosys_two_sided(v, s.nominal) ? Joint::two_sided : Joint::none,
                    false};
          },
          [](const M::NormFactor&) { return ModifierJoint{}; },
          [](const M::ShapeSys&) { return ModifierJoint{}; },
          [](const M::ShapeFactor&) { return ModifierJoint{}; },
          [](const M::StatError&) { return ModifierJoint{}; },
          [](const M::Lumi&) { return ModifierJoint{}; },
          [](const M::TemplateMorphing&) { return ModifierJoint{}; },
      },
      m.value);
}

}  // namespace

// The joints of one kind, with the parameter value at alpha = 0 (1 for a
// NormSys on a Gamma-constrained parameter, else 0).
std::vector<std::pair<std::size_t, double>> HistFactoryModel::joints_of_kind(bool kinked) const {
  const Joint wanted = kinked ? Joint::kink : Joint::two_sided;
  std::map<std::size_t, double> found;
  for (const ModelChannel& ch : channels_) {
    for (const ModelSample& s : ch.samples) {
      const bool base_morphed = morphed(s);
      for (const ModelModifier& m : s.modifiers) {
        const ModifierJoint j = joint_of(m, s, base_morphed);
        if (j.joint != wanted || j.param_index >= parameters_.size()) continue;
        found.emplace(j.param_index, j.gamma_centred ? alpha_zero(parameters_[j.param_index]) : 0.0);
      }
    }
  }
  return {found.begin(), found.end()};
}

std::vector<std::pair<std::size_t, double>> HistFactoryModel::kinks() const { return joints_of_kind(true); }

std::vector<std::pair<std::size_t, double>> HistFactoryModel::two_sided() const {
  std::map<std::size_t, double> kinked;
  for (const auto& [index, at] : kinks()) kinked.emplace(index, at);
  std::vector<std::pair<std::size_t, double>> found;
  for (const auto& joint : joints_of_kind(false)) {
    if (!kinked.contains(joint.first)) found.push_back(joint);
  }
  return found;
}

}  // namespace qx::model
