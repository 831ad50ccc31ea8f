// Densities trained on a ROOT tree when the model is compiled: a histogram
// filled from the training events, or one Gaussian kernel per event, each
// with optional weight systematics (per-event weight ratios that morph the
// shape and/or scale the yield) and horizontal systematics (shifted values
// of the observable). The tree is read once, every systematic expression in
// the same pass.
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "core/format_message.hpp"
#include "root/file.hpp"
#include "unbinned/pdf/histogram.hpp"
#include "unbinned/pdf/horizontal_morphing_kde.hpp"
#include "unbinned/pdf/kde.hpp"
#include "unbinned/pdf/morphing_histogram.hpp"
#include "unbinned/pdf/morphing_kde.hpp"
#include "unbinned/spec/compile_steps.hpp"

namespace qx::unbinned::spec::detail {

using core::ErrorChain;
using core::format_message;

namespace {

constexpr double kTreeSupportTolerance = 1e-12;

bool blank(std::string_view s) {
  for (char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  }
  return true;
}

bool within_tree_tolerance(double a, double b) { return !(std::fabs(a - b) > kTreeSupportTolerance); }

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

struct ShapeSystematic {
  std::vector<double> down;
  std::vector<double> up;
  InterpCode interp = InterpCode::Code0;
};

}  // namespace

CompileResult<CompiledPdf> compile_tree_pdf(const CompileContext& ctx, const ChannelObservables& channel,
                                            std::string_view process, const PdfSpec& spec) {
  const bool histogram = spec.kind == PdfKind::HistogramFromTree;
  const char* kind = pdf_tag(spec.kind);
  const DataSpec& source = spec.source;

  if (data_format(source) == DataFormat::Parquet) {
    return compile_fail(format_message("process '{}' {} requires a ROOT source (got Parquet): source.file={}", process,
                                       kind, source.file));
  }
  if (source.channel) {
    return compile_fail(format_message(
        "process '{}' {}: source.channel is not supported (ROOT sources do not have channels)", process, kind));
  }
  const ObservableSpec* obs = channel.find(spec.observable);
  if (obs == nullptr) return std::unexpected(err_unknown_observable(process, spec.observable, channel.channel));
  if (histogram) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double first = spec.bin_edges.empty() ? nan : spec.bin_edges.front();
    const double last = spec.bin_edges.empty() ? nan : spec.bin_edges.back();
    if (!within_tree_tolerance(first, obs->low) || !within_tree_tolerance(last, obs->high)) {
      return compile_fail(format_message(
          "process '{}' histogram_from_tree bin_edges support [{}, {}] must match observable '{}' bounds {} "
          "(channel '{}')",
          process, plain_number(first), plain_number(last), spec.observable, pair_text(obs->low, obs->high),
          channel.channel));
    }
  }
  const std::filesystem::path path = resolve_data_path(ctx.base_dir, source.file);
  auto file = root::RootFile::open(path.string());
  if (!file) {
    return compile_fail(format_message("failed to open ROOT file {}", path.string()),
                        ErrorChain(file.error().to_string()));
  }

  // Every systematic is checked before any event is read.
  std::unordered_set<std::string> weight_params, weight_shape_params, horizontal_params;
  std::vector<std::string> extra_expressions;
  for (const WeightSystematicSpec& w : spec.weight_systematics) {
    if (blank(w.param)) {
      return compile_fail(
          format_message("process '{}' {}: weight systematic param name must be non-empty", process, kind));
    }
    if (!weight_params.insert(w.param).second) {
      return compile_fail(
          format_message("process '{}' {}: duplicate weight systematic param '{}'", process, kind, w.param));
    }
    if (blank(w.up) || blank(w.down)) {
      return compile_fail(format_message(
          "process '{}' {}: weight systematic '{}' requires non-empty up/down expressions", process, kind, w.param));
    }
    if (w.apply_to_shape) weight_shape_params.insert(w.param);
    if (!w.apply_to_shape && !w.apply_to_yield) {
      return compile_fail(format_message(
          "process '{}' {}: weight systematic '{}' is a no-op (apply_to_shape=false and apply_to_yield=false)", process,
          kind, w.param));
    }
    extra_expressions.push_back(w.up);
    extra_expressions.push_back(w.down);
  }
  std::vector<ObservableSpec> training = {*obs};
  for (const HorizontalSystematicSpec& h : spec.horizontal_systematics) {
    if (blank(h.param)) {
      return compile_fail(
          format_message("process '{}' {}: horizontal systematic param name must be non-empty", process, kind));
    }
    if (!horizontal_params.insert(h.param).second) {
      return compile_fail(
          format_message("process '{}' {}: duplicate horizontal systematic param '{}'", process, kind, h.param));
    }
    if (weight_shape_params.contains(h.param)) {
      return compile_fail(format_message(
          "process '{}' {}: horizontal systematic '{}' conflicts with weight_systematics shape modifier of the same "
          "param (choose one shape source for this nuisance)",
          process, kind, h.param));
    }
    if (!ctx.find_parameter(h.param)) {
      return compile_fail(
          format_message("process '{}' {} references unknown horizontal systematic nuisance parameter "
                         "'{}'",
                         process, kind, h.param));
    }
    if (blank(h.up) || blank(h.down)) {
      return compile_fail(
          format_message("process '{}' {}: horizontal systematic '{}' requires non-empty up/down expressions", process,
                         kind, h.param));
    }
    const std::string up_name = "__" + spec.observable + "__" + h.param + "__up";
    const std::string down_name = "__" + spec.observable + "__" + h.param + "__down";
    if (channel.find(up_name) != nullptr || channel.find(down_name) != nullptr) {
      return compile_fail(format_message(
          "process '{}' {}: internal horizontal systematic column name collision for '{}'", process, kind, h.param));
    }
    training.push_back(ObservableSpec{up_name, h.up, obs->low, obs->high});
    training.push_back(ObservableSpec{down_name, h.down, obs->low, obs->high});
  }
  if (!source.tree) {
    return compile_fail(format_message("process '{}' {} source requires tree name", process, kind),
                        ErrorChain(format_message("data.tree is required for ROOT files (file: {})", source.file)));
  }

  auto events = EventStore::from_tree_with_extra_weights(*file, *source.tree, training, source.selection, source.weight,
                                                         extra_expressions);
  if (!events) {
    return compile_fail(format_message("failed to load {} training data for process '{}' (channel '{}') from {}",
                                       histogram ? "histogram" : "KDE", process, channel.channel, path.string()),
                        ErrorChain::from(events.error()));
  }
  const EventStore& store = events->store;
  const char* data_name = histogram ? "histogram" : "KDE";
  auto take = [&](const std::string& name) -> CompileResult<std::vector<double>> {
    auto col = store.column(name);
    if (!col) return compile_fail(format_message("{} training data missing column '{}'", data_name, name));
    return std::vector<double>(col->begin(), col->end());
  };
  auto x = take(spec.observable);
  if (!x) return std::unexpected(std::move(x.error()));
  std::vector<std::vector<double>> shifted;  // up, down per horizontal systematic
  for (std::size_t k = 1; k < training.size(); ++k) {
    auto col = take(training[k].name);
    if (!col) return std::unexpected(std::move(col.error()));
    shifted.push_back(std::move(*col));
  }
  std::vector<double> w = store.weights() ? std::vector<double>(store.weights()->begin(), store.weights()->end())
                                          : std::vector<double>(x->size(), 1.0);
  std::vector<std::vector<double>> extra = std::move(events->extra_weights);

  if (spec.max_events) {
    if (*spec.max_events == 0) {
      return compile_fail(format_message("process '{}' {} max_events must be > 0", process, kind));
    }
    const std::size_t keep = std::min<std::uint64_t>(x->size(), *spec.max_events);
    x->resize(keep);
    w.resize(keep);
    for (auto& col : extra) col.resize(std::min(col.size(), keep));
    for (auto& col : shifted) col.resize(std::min(col.size(), keep));
  }
  if (histogram && spec.bin_edges.size() < 2) {
    return compile_fail(format_message("process '{}' histogram_from_tree requires at least 2 bin_edges", process));
  }
  const std::size_t n = x->size();
  const std::size_t n_bins = histogram ? spec.bin_edges.size() - 1 : 0;

  // Nominal template or kernels.
  std::vector<std::size_t> bin_of(n);
  std::vector<double> nominal(n_bins, 0.0);
  double total = histogram ? 0.0 : -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (histogram) {
      auto bin = histogram_from_tree_bin_index(process, spec.bin_edges, (*x)[i], "nominal");
      if (!bin) return std::unexpected(std::move(bin.error()));
      bin_of[i] = *bin;
      nominal[*bin] += w[i];
    }
    total += w[i];
  }
  if (!positive_finite(total)) {
    return compile_fail(format_message("process '{}' {}: nominal sum of weights must be finite and > 0, got {}",
                                       process, kind, plain_number(total)));
  }

  CompiledPdf out;
  out.observable = spec.observable;
  std::vector<ShapeSystematic> weight_shapes;
  if (extra.size() != 2 * spec.weight_systematics.size()) {
    return compile_fail(format_message("process '{}' {}: internal error: expected {} extra weight columns, got {}",
                                       process, kind, 2 * spec.weight_systematics.size(), extra.size()));
  }
  for (std::size_t s = 0; s < spec.weight_systematics.size(); ++s) {
    const WeightSystematicSpec& ws = spec.weight_systematics[s];
    const std::vector<double>& up = extra[2 * s];
    const std::vector<double>& down = extra[2 * s + 1];
    if (up.size() != n || down.size() != n) {
      return compile_fail(format_message(
          "process '{}' {}: weight systematic '{}' length mismatch: expected {} events, got up={} down={}", process,
          kind, ws.param, n, up.size(), down.size()));
    }
    if (ws.apply_to_shape) {
      ShapeSystematic shape;
      shape.interp = ws.interp;
      if (histogram) {
        shape.up.assign(n_bins, 0.0);
        shape.down.assign(n_bins, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
          shape.up[bin_of[i]] += w[i] * up[i];
          shape.down[bin_of[i]] += w[i] * down[i];
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          shape.up.push_back(w[i] * up[i]);
          shape.down.push_back(w[i] * down[i]);
        }
      }
      weight_shapes.push_back(std::move(shape));
      out.param_names.push_back(ws.param);
    }
    if (ws.apply_to_yield) {
      double su = -0.0, sd = -0.0;
      for (std::size_t i = 0; i < n; ++i) {
        su += w[i] * up[i];
        sd += w[i] * down[i];
      }
      if (!positive_finite(su) || !positive_finite(sd)) {
        return compile_fail(
            format_message("process '{}' {}: weight systematic '{}' totals must be finite and > 0, got "
                           "up={} down={}",
                           process, kind, ws.param, plain_number(su), plain_number(sd)));
      }
      const double hi = su / total;
      const double lo = sd / total;
      if (!positive_finite(hi) || !positive_finite(lo)) {
        return compile_fail(format_message(
            "process '{}' {}: weight systematic '{}' yield factors must be finite and > 0, got lo={}, hi={}", process,
            kind, ws.param, plain_number(lo), plain_number(hi)));
      }
      const auto index = ctx.find_parameter(ws.param);
      if (!index) {
        return compile_fail(format_message("process '{}' references unknown weight systematic nuisance parameter '{}'",
                                           process, ws.param));
      }
      out.extra_modifiers.push_back(RateModifier::weight_sys(*index, lo, hi, ws.interp));
    }
  }

  std::vector<ShapeSystematic> horizontal_shapes;
  for (std::size_t s = 0; s < spec.horizontal_systematics.size(); ++s) {
    const HorizontalSystematicSpec& hs = spec.horizontal_systematics[s];
    if (std::find(out.param_names.begin(), out.param_names.end(), hs.param) != out.param_names.end()) {
      return compile_fail(
          format_message("process '{}' {}: duplicate shape systematic param '{}'", process, kind, hs.param));
    }
    const std::vector<double>& xu = shifted[2 * s];
    const std::vector<double>& xd = shifted[2 * s + 1];
    if (xu.size() != n || xd.size() != n) {
      return compile_fail(format_message(
          "process '{}' {}: horizontal systematic '{}' length mismatch: expected {} events, got up={} down={}", process,
          kind, hs.param, n, xu.size(), xd.size()));
    }
    ShapeSystematic shape;
    shape.interp = hs.interp;
    if (histogram) {
      shape.up.assign(n_bins, 0.0);
      shape.down.assign(n_bins, 0.0);
      const std::string up_label = format_message("horizontal systematic '{}'/up", hs.param);
      const std::string down_label = format_message("horizontal systematic '{}'/down", hs.param);
      for (std::size_t i = 0; i < n; ++i) {
        auto bu = histogram_from_tree_bin_index(process, spec.bin_edges, xu[i], up_label);
        if (!bu) return std::unexpected(std::move(bu.error()));
        shape.up[*bu] += w[i];
        auto bd = histogram_from_tree_bin_index(process, spec.bin_edges, xd[i], down_label);
        if (!bd) return std::unexpected(std::move(bd.error()));
        shape.down[*bd] += w[i];
      }
    } else {
      shape.up = xu;
      shape.down = xd;
    }
    horizontal_shapes.push_back(std::move(shape));
    out.param_names.push_back(hs.param);
  }

  const double pseudo = spec.pseudo_count.value_or(0.0);
  if (histogram) {
    if (weight_shapes.empty() && horizontal_shapes.empty()) {
      auto h = pdf::HistogramPdf::create(spec.observable, spec.bin_edges, std::move(nominal), pseudo);
      if (!h) return compile_fail(h.error());
      out.pdf = std::make_shared<pdf::HistogramPdf>(std::move(*h));
    } else {
      std::vector<pdf::HistogramSystematic> systs;
      for (auto* list : {&weight_shapes, &horizontal_shapes}) {
        for (ShapeSystematic& s : *list) systs.push_back({std::move(s.down), std::move(s.up), s.interp});
      }
      auto h = pdf::MorphingHistogramPdf::create(spec.observable, spec.bin_edges, std::move(nominal), std::move(systs),
                                                 pseudo);
      if (!h) return compile_fail(h.error());
      out.pdf = std::make_shared<pdf::MorphingHistogramPdf>(std::move(*h));
    }
    return out;
  }
  std::vector<pdf::KdeWeightSystematic> weight_systs;
  for (ShapeSystematic& s : weight_shapes) weight_systs.push_back({std::move(s.down), std::move(s.up), s.interp});
  if (!horizontal_shapes.empty()) {
    std::vector<pdf::KdeCenterSystematic> center_systs;
    for (ShapeSystematic& s : horizontal_shapes) center_systs.push_back({std::move(s.down), std::move(s.up), s.interp});
    auto k = pdf::HorizontalMorphingKdePdf::create(spec.observable, obs->low, obs->high, std::move(*x), std::move(w),
                                                   std::move(weight_systs), std::move(center_systs), spec.bandwidth);
    if (!k) return compile_fail(k.error());
    out.pdf = std::make_shared<pdf::HorizontalMorphingKdePdf>(std::move(*k));
  } else if (!weight_systs.empty()) {
    auto k = pdf::MorphingKdePdf::create(spec.observable, obs->low, obs->high, std::move(*x), std::move(w),
                                         std::move(weight_systs), spec.bandwidth);
    if (!k) return compile_fail(k.error());
    out.pdf = std::make_shared<pdf::MorphingKdePdf>(std::move(*k));
  } else {
    auto k = pdf::KdePdf::create(spec.observable, obs->low, obs->high, std::move(*x), std::move(w), spec.bandwidth);
    if (!k) return compile_fail(k.error());
    out.pdf = std::make_shared<pdf::KdePdf>(std::move(*k));
  }
  return out;
}

}  // namespace qx::unbinned::spec::detail
