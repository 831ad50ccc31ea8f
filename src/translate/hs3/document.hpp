// The HS3 document in memory, exactly as read: distributions (binned channels,
// constraint terms, unbinned channels, and entries of kinds this program does
// not know, kept whole), observed data, parameter domains, parameter point
// sets, analyses, likelihoods and the metadata record.
//
// Plain data owned by value; lists keep document order; every text is an owned
// copy. Nothing here relates one record to another (names, bin counts): the
// resolution (resolve.hpp) does that. Reading lives in reader.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace qx::translate::hs3 {

// A free-form JSON value: objects keyed in ascending byte order, one member
// per key (a repeated key keeps its last value).
using JsonValue = core::json::Value;

// ------------------------------------------------------------ binned channels

// The binning of one observable: explicit edges, a regular binning, both or
// neither; nothing is checked against anything else.
struct Hs3Axis {
  std::string name;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::uint64_t> nbins;
  std::optional<std::vector<double>> edges;
};

struct Hs3SampleData {
  std::vector<double> contents;               // expected count per bin
  std::optional<std::vector<double>> errors;  // per-bin uncertainty of the contents
};

struct Hs3NormSysData {
  double hi = 0.0;  // factor at the up variation
  double lo = 0.0;  // factor at the down variation
};

struct Hs3HistoTemplate {
  std::vector<double> contents;
};

struct Hs3HistoSysData {
  Hs3HistoTemplate hi;
  Hs3HistoTemplate lo;
};

struct Hs3ShapeSysData {
  std::vector<double> vals;  // per-bin uncertainties
};

// One modifier of a sample, chosen by the "type" text of its object. The
// payload records do not hold "type" themselves. Unknown keeps an object of
// any other type text whole. A normsys or histosys may name its
// interpolation code ("interpolation": the exporter's code number, or a
// name such as "code4p"); it is held as written and checked by the
// resolution.
struct Hs3Modifier {
  struct NormFactor {
    std::string name;
    std::string parameter;
  };
  // `constraint` is the standard's word for the kind of constraint term
  // ("Gauss", "Poisson", "Const"); `constraint_type` says the same. A
  // histosys names its constraint term or its kind: `constraint_name`,
  // `constraint` or both.
  struct NormSys {
    std::string name;
    std::string parameter;
    std::optional<std::string> constraint_name;
    Hs3NormSysData data;
    std::optional<std::string> constraint;
    std::optional<JsonValue> interpolation;
  };
  struct HistoSys {
    std::string name;
    std::string parameter;
    std::optional<std::string> constraint_name;
    Hs3HistoSysData data;
    std::optional<std::string> constraint;
    std::optional<JsonValue> interpolation;
  };
  struct StatError {
    std::string name;
    std::vector<std::string> parameters;  // one per bin
    std::string constraint_type;
    std::optional<std::string> constraint;
  };
  struct ShapeSys {
    std::string name;
    std::vector<std::string> parameters;  // one per bin
    std::optional<std::string> constraint_type;
    std::optional<Hs3ShapeSysData> data;
    std::optional<std::string> constraint;
  };
  struct ShapeFactor {
    std::string name;
    std::optional<std::vector<std::string>> parameters;
    std::optional<std::string> parameter;
  };
  struct Lumi {
    std::string name;
    std::string parameter;
    std::optional<std::string> constraint_name;
  };
  struct Unknown {
    JsonValue value;
  };
#ifdef QX_CHECK_EXTRA_MODIFIER_KIND
  // Compiled in only by the build check that every dispatch handles each
  // kind (see translate/pyhf/workspace.hpp).
  struct Extra {};
#define QX_HS3_EXTRA_KIND , Extra
#else
#define QX_HS3_EXTRA_KIND
#endif

  using Variant =
      std::variant<NormFactor, NormSys, HistoSys, StatError, ShapeSys, ShapeFactor, Lumi QX_HS3_EXTRA_KIND, Unknown>;
  Variant value;

  template <class Alt>
  const Alt* get_if() const noexcept {
    return std::get_if<Alt>(&value);
  }
};

struct Hs3Sample {
  std::string name;
  Hs3SampleData data;
  std::vector<Hs3Modifier> modifiers;
};

struct Hs3HistFactoryDist {
  std::string name;
  std::string type;
  std::vector<Hs3Axis> axes;
  std::vector<Hs3Sample> samples;
};

// ------------------------------------------------------------ constraint terms

// A value the standard lets a document give either as a number or as the
// name of a parameter (or of a global observable, or a function).
using Hs3NameOrNumber = std::variant<std::string, double>;

// A Gaussian term on parameter `x`; `mean` names the global observable that
// holds its centre. The standard also allows a number for `mean` and a name
// for `sigma`: such a term is read, and refused by the resolution, which
// builds constraint terms of a fixed width centred at a global observable.
struct Hs3GaussianDist {
  std::string name;
  std::string type;
  std::string x;
  Hs3NameOrNumber mean;
  Hs3NameOrNumber sigma = 0.0;
};

struct Hs3PoissonDist {
  std::string name;
  std::string type;
  std::string x;
  std::string mean;
};

struct Hs3LogNormalDist {
  std::string name;
  std::string type;
  std::string x;
  Hs3NameOrNumber mean;
  Hs3NameOrNumber sigma = 0.0;
};

// ------------------------------------------------------------ unbinned channels
// Read and held; only the distribution's name is used by the binned import.

struct Hs3UnbinnedObservable {
  std::string name;
  double min = 0.0;
  double max = 0.0;
  std::optional<std::string> expr;
};

// The density of a process; one record serves every density kind, each kind
// using the fields it needs.
struct Hs3UnbinnedPdf {
  std::string type;
  std::optional<std::string> observable;
  std::vector<std::string> params;
  std::optional<std::vector<Hs3UnbinnedPdf>> components;
  std::optional<std::vector<double>> bin_edges;
  std::optional<std::vector<double>> bin_content;
  std::optional<double> bandwidth;
  std::optional<std::vector<double>> centers;
  std::optional<std::vector<double>> weights;
  std::optional<std::vector<double>> knots_x;
  std::optional<std::vector<double>> knots_y;
  std::optional<std::string> manifest;
  std::optional<std::vector<std::string>> context_params;
  std::optional<std::vector<std::string>> systematics;
};

struct Hs3UnbinnedRateModifier {
  std::string type;
  std::string param;
  double lo = 0.0;
  double hi = 0.0;
};

struct Hs3UnbinnedYield {
  std::string type;
  std::optional<double> value;
  std::optional<std::string> parameter;
  std::optional<double> base_yield;
  std::optional<std::string> scale;
  std::vector<Hs3UnbinnedRateModifier> modifiers;
};

struct Hs3UnbinnedProcess {
  std::string name;
  Hs3UnbinnedPdf pdf;
  Hs3UnbinnedYield yield;
};

struct Hs3UnbinnedDataSource {
  std::string file;
  std::optional<std::string> format;
  std::optional<std::string> tree;
  std::optional<std::string> selection;
  std::optional<std::string> weight;
};

struct Hs3UnbinnedDist {
  std::string name;
  std::string type;
  std::vector<Hs3UnbinnedObservable> observables;
  std::vector<Hs3UnbinnedProcess> processes;
  std::optional<Hs3UnbinnedDataSource> data_source;
};

// ------------------------------------------------------------ distributions

// One entry of "distributions", chosen by its "type" text. Unknown keeps an
// entry of any other type text whole, unread (the resolution refuses it).
struct Hs3Distribution {
  struct Unknown {
    JsonValue value;
  };
  using Variant =
      std::variant<Hs3HistFactoryDist, Hs3GaussianDist, Hs3PoissonDist, Hs3LogNormalDist, Hs3UnbinnedDist, Unknown>;
  Variant value;

  template <class Alt>
  const Alt* get_if() const noexcept {
    return std::get_if<Alt>(&value);
  }
};

// ------------------------------------------------------------ the other lists

// A data set. Binned data hold their observed value per bin in `contents`
// and may give them an `uncertainty` (held as written); the standard's
// unbinned and point data hold neither.
struct Hs3Data {
  std::string name;
  std::string type;
  std::vector<Hs3Axis> axes;
  std::optional<std::vector<double>> contents;  // observed value per bin
  std::optional<JsonValue> uncertainty;
};

struct Hs3DomainAxis {
  std::string name;  // parameter name
  double min = 0.0;
  double max = 10.0;  // an absent upper bound reads as 10
};

struct Hs3Domain {
  std::string name;
  std::string type;
  std::vector<Hs3DomainAxis> axes;
};

// One parameter value of a point set. `is_const` is the optional "const"
// flag exporters write for parameters held constant (a luminosity, say).
struct Hs3ParameterValue {
  std::string name;
  double value = 0.0;
  std::optional<bool> is_const;
};

struct Hs3ParameterPointSet {
  std::string name;
  std::vector<Hs3ParameterValue> parameters;
};

// `init` names the parameter point set the analysis starts from.
struct Hs3Analysis {
  std::string name;
  std::string likelihood;
  std::vector<std::string> parameters_of_interest;
  std::vector<std::string> domains;
  std::optional<std::string> init;
};

// Distribution and data names in parallel: the i-th distribution is fitted
// to the i-th data set. `aux_distributions` lists constraint terms.
struct Hs3Likelihood {
  std::string name;
  std::vector<std::string> distributions;
  std::vector<std::string> data;
  std::optional<std::vector<std::string>> aux_distributions;
};

struct Hs3Package {
  std::string name;
  std::string version;
};

struct Hs3Metadata {
  std::string hs3_version;
  std::optional<std::vector<Hs3Package>> packages;
};

struct Hs3Workspace {
  std::vector<Hs3Distribution> distributions;
  std::vector<Hs3Data> data;
  std::vector<Hs3Domain> domains;
  std::vector<Hs3ParameterPointSet> parameter_points;
  std::vector<Hs3Analysis> analyses;
  std::vector<Hs3Likelihood> likelihoods;
  Hs3Metadata metadata;
  std::optional<JsonValue> misc;  // free-form, held unread
  // The standard's functions of parameters, held as written: the binned
  // model evaluates none, so a parameter that names one is refused.
  std::vector<JsonValue> functions;
};

}  // namespace qx::translate::hs3
