// The records of the unbinned specification document
// ("tarvelin_unbinned_spec_v0"): the model's parameters, the channels with
// their event data and observables, and each process's density ("pdf") and
// yield. Plain values, built once by the reader (reader.hpp) and only read
// by the compiler (compile.hpp); every record owns its texts and children.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unbinned/histosys_interpolate.hpp"

namespace qx::unbinned::spec {

inline constexpr const char* kSpecSchemaVersion = "tarvelin_unbinned_spec_v0";

enum class DataFormat : std::uint8_t { Root, Parquet };

// Where events come from: a channel's observed data, or a density's
// training source.
struct DataSpec {
  std::string file;  // absolute, or relative to the specification's directory
  std::optional<std::string> tree;
  std::optional<std::string> channel;    // Parquet only
  std::optional<std::string> selection;  // ROOT only
  std::optional<std::string> weight;     // ROOT only
  std::optional<DataFormat> format;      // absent: from the file name
};

struct ObservableSpecV0 {
  std::string name;
  std::optional<std::string> expr;  // absent: the name
  std::pair<double, double> bounds{0.0, 0.0};
};

// The one variant of a parameter's constraint: Gaussian.
struct ConstraintSpec {
  double mean = 0.0;
  double sigma = 0.0;
};

struct ParameterSpec {
  std::string name;
  double init = 0.0;
  std::pair<double, double> bounds{0.0, 0.0};
  std::optional<ConstraintSpec> constraint;
};

struct ModelSpec {
  std::optional<std::string> poi;
  std::vector<ParameterSpec> parameters;
};

struct RateModifierSpec {
  enum class Kind : std::uint8_t { NormSys, WeightSys };
  Kind kind = Kind::NormSys;
  std::string param;
  double lo = 0.0;
  double hi = 0.0;
  std::optional<std::string> interp_code;  // WeightSys only; "code4p"/"Code4p" select code4p
};

struct WeightSystematicSpec {
  std::string param;
  std::string up;    // per-event weight ratio at alpha = +1
  std::string down;  // at alpha = -1
  InterpCode interp = InterpCode::Code0;
  bool apply_to_shape = true;
  bool apply_to_yield = true;
};

struct HorizontalSystematicSpec {
  std::string param;
  std::string up;    // the observable's value at alpha = +1
  std::string down;  // at alpha = -1
  InterpCode interp = InterpCode::Code0;
};

struct YieldSpec {
  enum class Kind : std::uint8_t { Fixed, Parameter, Scaled };
  Kind kind = Kind::Fixed;
  double value = 0.0;       // Fixed
  std::string name;         // Parameter
  double base_yield = 0.0;  // Scaled
  std::string scale;        // Scaled
  std::vector<RateModifierSpec> modifiers;
};

// The sixteen kinds of density record, in their declared order (the order of
// the "unknown variant" list and of integer tags).
enum class PdfKind : std::uint8_t {
  Gaussian,
  CrystalBall,
  DoubleCrystalBall,
  Exponential,
  Argus,
  Voigtian,
  Chebyshev,
  Histogram,
  HistogramFromTree,
  Kde,
  Spline,
  Product,
  KdeFromTree,
  Flow,
  ConditionalFlow,
  DcrSurrogate,
};
inline constexpr std::size_t kPdfKinds = 16;

// A density record: `kind` says which of the fields below belong to it (the
// kind table in pdf_spec.cpp); the others keep their defaults.
struct PdfSpec {
  PdfKind kind = PdfKind::Gaussian;
  std::string observable;
  std::vector<std::string> params;
  std::vector<double> bin_edges;
  std::vector<double> bin_content;
  std::optional<double> pseudo_count;
  DataSpec source;
  std::optional<std::uint64_t> max_events;
  std::vector<WeightSystematicSpec> weight_systematics;
  std::vector<HorizontalSystematicSpec> horizontal_systematics;
  double bandwidth = 0.0;
  std::vector<double> centers;
  std::optional<std::vector<double>> weights;
  std::vector<double> knots_x;
  std::vector<double> knots_y;
  std::vector<PdfSpec> components;
  std::string manifest;
  std::vector<std::string> context_params;
  std::vector<std::string> systematics;
};

// The tag of a kind ("gaussian", "histogram_from_tree", ...) and its record
// name ("Gaussian", "HistogramFromTree", ...).
const char* pdf_tag(PdfKind kind);
const char* pdf_kind_name(PdfKind kind);

// One line: the kind's name and every field of the kind in declared order,
// e.g. Spline { observable: "x", knots_x: [0.0, 1.0], knots_y: [1.0, 1.0] }.
std::string debug_text(const PdfSpec& pdf);
std::string debug_text(const DataSpec& data);
std::string debug_text(const WeightSystematicSpec& s);
std::string debug_text(const HorizontalSystematicSpec& s);

struct ProcessSpec {
  std::string name;
  PdfSpec pdf;
  YieldSpec yield;
};

struct ChannelSpec {
  std::string name;
  bool include_in_fit = true;
  DataSpec data;
  std::vector<ObservableSpecV0> observables;
  std::vector<ProcessSpec> processes;
};

struct UnbinnedSpecV0 {
  std::optional<std::string> schema;  // "$schema", not used
  std::string schema_version;
  ModelSpec model;
  std::vector<ChannelSpec> channels;
};

}  // namespace qx::unbinned::spec
