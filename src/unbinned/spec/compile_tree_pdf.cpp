// Densities trained on a ROOT tree when the model is compiled: a histogram
// filled from the training events, or one Gaussian kernel per event, each
// with optional weight systematics (per-event weight ratios that morph the
// shape and/or scale the yield) and horizontal systematics (shifted values
// of the observable). The tree is read once, every systematic expression in
// the same pass. The steps are in tree_pdf_steps.hpp; here they are taken in
// order and the density class is picked.
#include <memory>
#include <system_error>

#include "core/format_message.hpp"
#include "unbinned/pdf/histogram.hpp"
#include "unbinned/pdf/horizontal_morphing_kde.hpp"
#include "unbinned/pdf/kde.hpp"
#include "unbinned/pdf/morphing_histogram.hpp"
#include "unbinned/pdf/morphing_kde.hpp"
#include "unbinned/spec/compile_steps.hpp"
#include "unbinned/spec/tree_pdf_steps.hpp"

namespace qx::unbinned::spec::detail {

using core::ErrorChain;
using core::format_message;

namespace {

// A histogram: plain without shape systematics, else morphing over the
// weight shapes, then the horizontal ones.
CompileResult<pdf::PdfHandle> tree_histogram(const PdfSpec& spec, std::vector<double> nominal,
                                                              std::vector<ShapeSystematic>& weight_shapes,
                                                              std::vector<ShapeSystematic>& horizontal_shapes) {
  const double pseudo = spec.pseudo_count.value_or(0.0);
  if (weight_shapes.empty() && horizontal_shapes.empty()) {
    auto h = pdf::HistogramPdf::create(spec.observable, spec.bin_edges, std::move(nominal), pseudo);
    if (!h) return compile_fail(h.error());
    return std::make_shared<pdf::HistogramPdf>(std::move(*h));
  }
  std::vector<pdf::HistogramSystematic> systs;
  for (auto* list : {&weight_shapes, &horizontal_shapes}) {
    for (ShapeSystematic& s : *list) systs.push_back({std::move(s.down), std::move(s.up), s.interp});
  }
  auto h = pdf::MorphingHistogramPdf::create(spec.observable, spec.bin_edges, std::move(nominal), std::move(systs),
                                             pseudo);
  if (!h) return compile_fail(h.error());
  return std::make_shared<pdf::MorphingHistogramPdf>(std::move(*h));
}

// Kernels: with horizontal systematics their centres move; with weight
// systematics only their weights morph; else plain.
CompileResult<pdf::PdfHandle> tree_kernels(const PdfSpec& spec, const ObservableSpec& obs,
                                                            TrainingEvents& events,
                                                            std::vector<ShapeSystematic>& weight_shapes,
                                                            std::vector<ShapeSystematic>& horizontal_shapes) {
  std::vector<pdf::KdeWeightSystematic> weight_systs;
  for (ShapeSystematic& s : weight_shapes) weight_systs.push_back({std::move(s.down), std::move(s.up), s.interp});
  if (!horizontal_shapes.empty()) {
    std::vector<pdf::KdeCenterSystematic> center_systs;
    for (ShapeSystematic& s : horizontal_shapes) center_systs.push_back({std::move(s.down), std::move(s.up), s.interp});
    auto k = pdf::HorizontalMorphingKdePdf::create(spec.observable, obs.low, obs.high, std::move(events.x),
                                                   std::move(events.w), std::move(weight_systs),
                                                   std::move(center_systs), spec.bandwidth);
    if (!k) return compile_fail(k.error());
    return std::make_shared<pdf::HorizontalMorphingKdePdf>(std::move(*k));
  }
  if (!weight_systs.empty()) {
    auto k = pdf::MorphingKdePdf::create(spec.observable, obs.low, obs.high, std::move(events.x), std::move(events.w),
                                         std::move(weight_systs), spec.bandwidth);
    if (!k) return compile_fail(k.error());
    return std::make_shared<pdf::MorphingKdePdf>(std::move(*k));
  }
  auto k = pdf::KdePdf::create(spec.observable, obs.low, obs.high, std::move(events.x), std::move(events.w),
                               spec.bandwidth);
  if (!k) return compile_fail(k.error());
  return std::make_shared<pdf::KdePdf>(std::move(*k));
}

}  // namespace

CompileResult<CompiledPdf> compile_tree_pdf(const CompileContext& ctx, const ChannelObservables& channel,
                                            std::string_view process, const PdfSpec& spec) {
  const bool histogram = spec.kind == PdfKind::HistogramFromTree;
  const TreePdfJob job{process, spec, pdf_tag(spec.kind), histogram};

  auto obs = check_tree_source(job, channel);
  if (!obs) return std::unexpected(std::move(obs.error()));
  const std::filesystem::path path = resolve_data_path(ctx.base_dir, spec.source.file);
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    return compile_fail(format_message("process '{}' {} source.file '{}' is a folder ({}), not a ROOT file", process,
                                       job.kind, spec.source.file, path.string()));
  }
  auto file = root::RootFile::open(path.string());
  if (!file) {
    return compile_fail(format_message("failed to open ROOT file {}", path.string()),
                        ErrorChain(file.error().to_string()));
  }
  auto plan = plan_training(ctx, job, channel, **obs);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto events = read_training(job, *file, path, channel, *plan);
  if (!events) return std::unexpected(std::move(events.error()));
  auto nominal = nominal_template(job, *events);
  if (!nominal) return std::unexpected(std::move(nominal.error()));

  CompiledPdf out;
  out.observable = spec.observable;
  auto weight_shapes = weight_systematic_shapes(ctx, job, *events, *nominal, out);
  if (!weight_shapes) return std::unexpected(std::move(weight_shapes.error()));
  auto horizontal_shapes = horizontal_systematic_shapes(job, *events, out);
  if (!horizontal_shapes) return std::unexpected(std::move(horizontal_shapes.error()));

  auto density = histogram ? tree_histogram(spec, std::move(nominal->bins), *weight_shapes, *horizontal_shapes)
                           : tree_kernels(spec, **obs, *events, *weight_shapes, *horizontal_shapes);
  if (!density) return std::unexpected(std::move(density.error()));
  out.pdf = std::move(*density);
  return out;
}

}  // namespace qx::unbinned::spec::detail
