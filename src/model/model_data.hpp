// The records of the prepared binned model: parameters with their constraint
// kinds, channels with samples and modifiers, observed counts and the
// auxiliary Poisson constraints of ShapeSys modifiers. Plain data; the
// HistFactoryModel (model.hpp) owns them and builds them from a workspace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qx::model {

// How a parameter's constraint term is formed. Every parameter starts as
// Gaussian; only a measurement's constraint word changes the kind.
struct ConstraintKind {
  enum class Tag : std::uint8_t { LogNormal = 0, Gamma = 1, Uniform = 2, Fixed = 3, Gaussian = 4 };
  Tag tag = Tag::Gaussian;
  double rel_uncertainty = 0.0;  // r of LogNormal and Gamma; 0 otherwise

  static ConstraintKind log_normal(double r) { return {Tag::LogNormal, r}; }
  static ConstraintKind gamma(double r) { return {Tag::Gamma, r}; }
  static ConstraintKind uniform() { return {Tag::Uniform, 0.0}; }
  static ConstraintKind fixed() { return {Tag::Fixed, 0.0}; }
  static ConstraintKind gaussian() { return {Tag::Gaussian, 0.0}; }
  bool operator==(const ConstraintKind&) const = default;
};

struct ModelParameter {
  std::optional<double> constraint_center;  // auxiliary datum of the own constraint
  std::optional<double> constraint_sigma;   // width of the Gaussian constraint
  ConstraintKind constraint_kind;
  std::string name;  // unique within the model
  double init = 0.0;
  std::pair<double, double> bounds{0.0, 0.0};  // (lower, upper)
  bool constrained = false;                    // carries a constraint term of its own

  bool operator==(const ModelParameter&) const = default;
};

enum class NormSysInterp : std::uint8_t { Code1 = 0, Code4 = 1 };
enum class HistoSysInterp : std::uint8_t { Code0 = 0, Code2 = 1, Code4p = 2 };

// The variants of a model modifier (ModelModifier::NormFactor etc.).
namespace model_modifier {
struct NormFactor {
  std::size_t param_index = 0;
  bool operator==(const NormFactor&) const = default;
};
struct ShapeSys {
  std::vector<std::size_t> param_indices;  // one per bin
  std::vector<double> uncertainties;       // absolute, per bin
  std::vector<double> nominal;             // the sample's nominal yields
  bool operator==(const ShapeSys&) const = default;
};
struct ShapeFactor {
  std::vector<std::size_t> param_indices;
  bool operator==(const ShapeFactor&) const = default;
};
// ln(hi), ln(lo) and the Code4 polynomial coefficients of one (hi, lo),
// computed once at construction. Evaluation uses them only while `hi` and
// `lo` still equal the modifier's own, so a changed copy stays correct.
// Not part of a modifier's value: always compares equal.
struct NormSysCoefficients {
  double hi = std::numeric_limits<double>::quiet_NaN();
  double lo = std::numeric_limits<double>::quiet_NaN();
  double ln_hi = 0.0;
  double ln_lo = 0.0;
  std::array<double, 6> a{};
  bool operator==(const NormSysCoefficients&) const { return true; }
};
struct NormSys {
  std::size_t param_index = 0;
  double hi = 1.0;
  double lo = 1.0;
  NormSysInterp interp = NormSysInterp::Code1;
  NormSysCoefficients coefficients{};
  bool operator==(const NormSys&) const = default;
};
struct HistoSys {
  std::size_t param_index = 0;
  std::vector<double> hi_data;
  std::vector<double> lo_data;
  HistoSysInterp interp = HistoSysInterp::Code0;
  bool operator==(const HistoSys&) const = default;
};
struct StatError {
  std::vector<std::size_t> param_indices;
  std::vector<double> uncertainties;
  bool operator==(const StatError&) const = default;
};
struct Lumi {
  std::size_t param_index = 0;
  bool operator==(const Lumi&) const = default;
};
struct TemplateMorphing {
  std::size_t param_index = 0;
  std::vector<std::vector<double>> coefficients;  // one polynomial per bin
  bool operator==(const TemplateMorphing&) const = default;
};
#ifdef QX_CHECK_EXTRA_MODIFIER_KIND
// Compiled in only by the build check that every dispatch handles each kind
// (see translate/pyhf/workspace.hpp).
struct Extra {
  std::size_t param_index = 0;
  bool operator==(const Extra&) const = default;
};
#endif

}  // namespace model_modifier

using NormSysCoefficients = model_modifier::NormSysCoefficients;

// One modifier of a sample, in the sample's list order. Indices point into
// the model's parameters.
struct ModelModifier {
  using NormFactor = model_modifier::NormFactor;
  using ShapeSys = model_modifier::ShapeSys;
  using ShapeFactor = model_modifier::ShapeFactor;
  using NormSys = model_modifier::NormSys;
  using HistoSys = model_modifier::HistoSys;
  using StatError = model_modifier::StatError;
  using Lumi = model_modifier::Lumi;
  using TemplateMorphing = model_modifier::TemplateMorphing;
#ifdef QX_CHECK_EXTRA_MODIFIER_KIND
  using Extra = model_modifier::Extra;
#define QX_MODEL_EXTRA_KIND , Extra
#else
#define QX_MODEL_EXTRA_KIND
#endif

  // The kinds in the order of the workspace's modifier variant (which adds
  // only its Unknown); model building checks the two orders agree. A closed
  // set: code that branches on the kind visits with one overload per kind.
  using Variant = std::variant<NormFactor, NormSys, HistoSys, ShapeSys, ShapeFactor, StatError, Lumi,
                               TemplateMorphing QX_MODEL_EXTRA_KIND>;
  Variant value;

  template <class Alt>
  const Alt* get_if() const noexcept {
    return std::get_if<Alt>(&value);
  }
  // Calls f with each parameter index the modifier reads, in its order.
  template <class F>
  void for_each_param_index(F&& f) const {
    std::visit(
        [&](const auto& v) {
          if constexpr (requires { v.param_indices; }) {
            for (std::size_t idx : v.param_indices) f(idx);
          } else {
            f(v.param_index);
          }
        },
        value);
  }
  bool operator==(const ModelModifier&) const = default;
};

struct ModelSample {
  std::string name;
  std::vector<double> nominal;
  std::vector<ModelModifier> modifiers;
  bool operator==(const ModelSample&) const = default;
};

// The auxiliary measurement of one ShapeSys occurrence. Its gamma parameters
// are the param_indices of the targeted ShapeSys entry.
struct ShapeSysAuxConstraint {
  std::vector<double> tau;
  std::vector<double> observed;  // equals tau after construction
  std::size_t sample_idx = 0;
  std::size_t modifier_idx = 0;
  bool operator==(const ShapeSysAuxConstraint&) const = default;
};

struct ModelChannel {
  std::string name;
  std::vector<ModelSample> samples;
  std::vector<double> observed;
  std::vector<ShapeSysAuxConstraint> shapesys_aux;
  bool in_fit = true;

  // Bins of the channel: the length of the first sample's nominal, 0 without samples.
  std::size_t n_bins() const noexcept { return samples.empty() ? 0 : samples.front().nominal.size(); }
  bool operator==(const ModelChannel&) const = default;
};

// The ShapeSys entry an auxiliary record targets, or null when the record's
// sample or modifier position does not name one (such records are skipped).
inline const ModelModifier::ShapeSys* aux_target(const ModelChannel& ch, const ShapeSysAuxConstraint& aux) {
  if (aux.sample_idx >= ch.samples.size()) return nullptr;
  const auto& mods = ch.samples[aux.sample_idx].modifiers;
  if (aux.modifier_idx >= mods.size()) return nullptr;
  return mods[aux.modifier_idx].get_if<ModelModifier::ShapeSys>();
}

// Per-sample yields of one channel (expected_data_by_sample).
struct SampleYields {
  std::string name;
  std::vector<double> yields;
};
struct ChannelSampleYields {
  std::string name;
  std::vector<SampleYields> samples;
  std::vector<double> total;
};

}  // namespace qx::model
