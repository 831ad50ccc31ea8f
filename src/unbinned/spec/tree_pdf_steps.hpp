// The steps of compiling a density trained on a ROOT tree, in the order
// compile_tree_pdf (compile_tree_pdf.cpp) takes them: the checks of the
// source, the plan of what to read (the observable, the shifted values of
// the horizontal systematics and the weight ratios of the weight
// systematics, all checked first), one pass over the tree, the nominal
// template or kernels, then the shapes and yield factors of the
// systematics (tree_systematics.cpp). Internal to spec/.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "root/file.hpp"
#include "unbinned/spec/compile_context.hpp"

namespace qx::unbinned::spec::detail {

inline bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// What a tree density is compiled for: the process, the specification and
// its kind's tag, and whether it is a histogram (else kernels).
struct TreePdfJob {
  std::string_view process;
  const PdfSpec& spec;
  const char* kind;
  bool histogram;
};

// The down and up templates (per bin) or kernels (per event) of one shape
// systematic.
struct ShapeSystematic {
  std::vector<double> down;
  std::vector<double> up;
  InterpCode interp = InterpCode::Code0;
};

// The columns to read: the observable first, then an up and a down column
// per horizontal systematic; and the up and down weight expression of each
// weight systematic.
struct TrainingPlan {
  std::vector<ObservableSpec> columns;
  std::vector<std::string> extra_expressions;
};

// The training events, cut to max_events: the observable, its shifted
// values (up, down per horizontal systematic), the event weights and the
// weight ratios (up, down per weight systematic).
struct TrainingEvents {
  std::vector<double> x;
  std::vector<std::vector<double>> shifted;
  std::vector<double> w;
  std::vector<std::vector<double>> extra;
};

// The nominal shape: each event's bin and the bin sums (histograms), and
// the sum of the weights.
struct NominalTemplate {
  std::vector<std::size_t> bin_of;
  std::vector<double> bins;
  double total = 0.0;
};

// A ROOT source with the observable in the channel and, for a histogram,
// bin edges spanning its bounds; the observable.
CompileResult<const ObservableSpec*> check_tree_source(const TreePdfJob& job, const ChannelObservables& channel);

// Every systematic checked, and the tree named, before any event is read.
CompileResult<TrainingPlan> plan_training(const CompileContext& ctx, const TreePdfJob& job,
                                          const ChannelObservables& channel, const ObservableSpec& obs);

// One pass over the tree for every column and weight expression of the plan.
CompileResult<TrainingEvents> read_training(const TreePdfJob& job, const root::RootFile& file,
                                            const std::filesystem::path& path, const ChannelObservables& channel,
                                            const TrainingPlan& plan);

CompileResult<NominalTemplate> nominal_template(const TreePdfJob& job, const TrainingEvents& events);

// The shape of each weight systematic applied to the shape (its parameter
// appended to out.param_names) and the yield modifier of each applied to
// the yield (to out.extra_modifiers), in the specification's order.
CompileResult<std::vector<ShapeSystematic>> weight_systematic_shapes(const CompileContext& ctx, const TreePdfJob& job,
                                                                     const TrainingEvents& events,
                                                                     const NominalTemplate& nominal,
                                                                     CompiledPdf& out);

// The shifted template or kernels of each horizontal systematic, its
// parameter appended to out.param_names.
CompileResult<std::vector<ShapeSystematic>> horizontal_systematic_shapes(const TreePdfJob& job,
                                                                         const TrainingEvents& events,
                                                                         CompiledPdf& out);

}  // namespace qx::unbinned::spec::detail
