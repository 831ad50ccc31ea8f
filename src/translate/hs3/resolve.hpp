// Resolution of one analysis of a read HS3 document: following its names to
// the likelihood, the binned channels with their data and samples, and the
// per-parameter tables (constraint terms, bounds, initial values, constant
// parameters) that the model builder (convert.hpp) draws on.
//
// Name lookups are exact byte comparisons; two entries of one list may not
// share a name. A slip that would fit another likelihood than the document's
// is refused as the workspace reader refuses it: a name the document does
// not define (an analysis's likelihood or domain, a distribution), a domain
// whose min is above its max, a likelihood whose channels and data sets do
// not pair up, and per-bin lists (sample errors, histosys templates, shapesys
// values, the parameters of staterror, shapesys and shapefactor) or axes
// whose length is not the channel's bin count. So is every reference the
// model depends on beyond its channels that does not resolve (see
// references.hpp): a distribution of a kind or form the program does not
// build, a constraint term on no parameter, a modifier without its
// constraint term, a point-set value of no name of the document, an
// interpolation code the model does not build; each with its path in the
// document.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/model_data.hpp"
#include "translate/hs3/document.hpp"
#include "translate/hs3/hs3_error.hpp"

namespace qx::translate::hs3 {

// A Gaussian term on a parameter: its centre (the auxiliary value) and width.
struct Hs3ConstraintTerm {
  double aux = 0.0;
  double sigma = 0.0;
};

// A modifier of a resolved sample, with the parameter names it uses.
struct Hs3ResolvedModifier {
  struct NormFactor {
    std::string parameter;
  };
  // The interpolation code the document names for the modifier; none: the
  // builder's default.
  struct NormSys {
    std::string parameter;
    double hi = 1.0;
    double lo = 1.0;
    std::optional<model::NormSysInterp> interpolation;
  };
  struct HistoSys {
    std::string parameter;
    std::vector<double> hi;
    std::vector<double> lo;
    std::optional<model::HistoSysInterp> interpolation;
  };
  // `poisson`: the bins take Poisson terms (ROOT's "Poisson" staterror),
  // else Gaussian ones.
  struct StatError {
    std::vector<std::string> parameters;
    bool poisson = false;
  };
  struct ShapeSys {
    std::vector<std::string> parameters;
    std::vector<double> vals;
  };
  struct ShapeFactor {
    std::vector<std::string> parameters;
  };
  struct Lumi {
    std::string parameter;
  };
  using Variant = std::variant<NormFactor, NormSys, HistoSys, StatError, ShapeSys, ShapeFactor, Lumi>;
  Variant value;

  template <class Alt>
  const Alt* get_if() const noexcept {
    return std::get_if<Alt>(&value);
  }
};

struct Hs3ResolvedSample {
  std::string name;
  std::vector<double> nominal;
  std::optional<std::vector<double>> errors;
  std::vector<Hs3ResolvedModifier> modifiers;  // dropped ones left out
};

struct Hs3ResolvedChannel {
  std::string name;
  std::vector<Hs3ResolvedSample> samples;
  std::vector<double> observed;
  std::size_t n_bins = 0;  // length of observed; every sample has as many values
};

struct Hs3ResolvedAnalysis {
  std::vector<std::string> parameters_of_interest;
  std::vector<Hs3ResolvedChannel> channels;
  std::map<std::string, Hs3ConstraintTerm, std::less<>> constraints;
  std::map<std::string, std::pair<double, double>, std::less<>> bounds;
  std::map<std::string, double, std::less<>> initial_values;
  // Parameters the chosen point set marks "const": held at their value.
  std::map<std::string, double, std::less<>> fixed_values;
};

// Resolves the analysis named `analysis` (without a name: the first analysis
// whose likelihood fits no data set named "asimovData...", or the first one
// when all do) with the parameter point set named `point_set` (without a
// name: "default_values", else the first set). Logs the chosen analysis and
// data at INFO. The centre of each Gaussian constraint term is the value the
// point set gives its global observable (its `mean`; for a term given by
// kind alone, nom_<parameter>), 0 where it gives none. A ShapeSys modifier
// without any non-zero uncertainty is
// dropped with a warning line written straight to standard error. A
// modifier of an unknown type and an observed count that is negative or not
// finite fail with Refused, naming channel, sample and modifier or bin.
std::expected<Hs3ResolvedAnalysis, Hs3ResolveError> resolve_hs3_analysis(const Hs3Workspace& ws,
                                                                         std::optional<std::string_view> analysis,
                                                                         std::optional<std::string_view> point_set);

// The same over a document that is given up: the lists of channels used once
// are taken instead of copied.
std::expected<Hs3ResolvedAnalysis, Hs3ResolveError> resolve_hs3_analysis(Hs3Workspace&& ws,
                                                                         std::optional<std::string_view> analysis,
                                                                         std::optional<std::string_view> point_set);

// The line written for each dropped ShapeSys modifier (without line feed).
inline constexpr std::string_view kZeroShapeSysWarning =
    "WARNING: skipping shapesys modifier with all-zero uncertainties (likely a template morphing formula lost "
    "during HS3 export)";

}  // namespace qx::translate::hs3
