// The weight and horizontal systematics of a tree density; see
// tree_pdf_steps.hpp.
#include <algorithm>

#include "core/format_message.hpp"
#include "unbinned/spec/tree_pdf_steps.hpp"

namespace qx::unbinned::spec::detail {

using core::format_message;

namespace {

// The shape of a weight systematic: the reweighted events summed per bin
// (histograms) or kept per event (kernels).
ShapeSystematic reweighted_shape(const TreePdfJob& job, const TrainingEvents& events, const NominalTemplate& nominal,
                                 const std::vector<double>& up, const std::vector<double>& down, InterpCode interp) {
  // The caller has already checked that up and down hold n entries, so the loops below index them
  // without a check of their own.
  const std::size_t n = events.x.size();
  const std::vector<double>& w = events.w;
  ShapeSystematic shape;
  shape.interp = interp;
  if (job.histogram) {
    // The subtraction cannot wrap around: nominal_template runs before this step and refuses a
    // histogram with fewer than two edges.
    const std::size_t n_bins = job.spec.bin_edges.size() - 1;
    shape.up.assign(n_bins, 0.0);
    shape.down.assign(n_bins, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      // An event stays in the bin found for its nominal value; only its weight changes. An event
      // of weight 2 with ratios up 1.1 and down 0.9 adds 2.2 to the up bin and 1.8 to the down bin
      // of the same index.
      shape.up[nominal.bin_of[i]] += w[i] * up[i];
      shape.down[nominal.bin_of[i]] += w[i] * down[i];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // For kernels the vectors hold weights in event order, so entry i must stay paired with
      // events.x[i].
      shape.up.push_back(w[i] * up[i]);
      shape.down.push_back(w[i] * down[i]);
    }
  }
  return shape;
}

// The yield modifier of a weight systematic: the reweighted totals over the
// nominal one.
CompileResult<RateModifier> reweighted_yield(const CompileContext& ctx, const TreePdfJob& job,
                                             const TrainingEvents& events, const NominalTemplate& nominal,
                                             const WeightSystematicSpec& ws, const std::vector<double>& up,
                                             const std::vector<double>& down) {
  const std::string_view process = job.process;
  const std::vector<double>& w = events.w;
  // Adding to -0.0 leaves the other term unchanged even when that term is itself -0.0, which a
  // start at 0.0 would turn into 0.0. The sign shows only in a zero total, which the check below
  // refuses.
  double su = -0.0, sd = -0.0;
  for (std::size_t i = 0; i < events.x.size(); ++i) {
    su += w[i] * up[i];
    sd += w[i] * down[i];
  }
  // Single reweighted events may be zero or negative; the condition is on the two sums.
  if (!positive_finite(su) || !positive_finite(sd)) {
    return compile_fail(
        format_message("process '{}' {}: weight systematic '{}' totals must be finite and > 0, got "
                       "up={} down={}",
                       process, job.kind, ws.param, plain_number(su), plain_number(sd)));
  }
  // The divisor is finite and above zero, since nominal_template fails otherwise. With a nominal
  // total of 200, reweighted totals of 220 up and 190 down give hi = 1.1 and lo = 0.95.
  const double hi = su / nominal.total;
  const double lo = sd / nominal.total;
  // Two positive finite totals can still have a quotient that overflows to infinity or underflows
  // to zero, as 1e300 / 1e-300 does, so the factors need a check of their own.
  if (!positive_finite(hi) || !positive_finite(lo)) {
    return compile_fail(format_message(
        "process '{}' {}: weight systematic '{}' yield factors must be finite and > 0, got lo={}, hi={}", process,
        job.kind, ws.param, plain_number(lo), plain_number(hi)));
  }
  // The modifier takes the parameter's index, so the name is resolved here, and an unknown name
  // ends the compilation.
  const auto index = ctx.find_parameter(ws.param);
  if (!index) {
    return compile_fail(format_message("process '{}' references unknown weight systematic nuisance parameter '{}'",
                                       process, ws.param));
  }
  // The down factor goes before the up factor here, the reverse of the up, down order in the event
  // columns.
  return RateModifier::weight_sys(*index, lo, hi, ws.interp);
}

}  // namespace

CompileResult<std::vector<ShapeSystematic>> weight_systematic_shapes(const CompileContext& ctx, const TreePdfJob& job,
                                                                     const TrainingEvents& events,
                                                                     const NominalTemplate& nominal,
                                                                     CompiledPdf& out) {
  const PdfSpec& spec = job.spec;
  const std::size_t n = events.x.size();
  // Guards the indexing below: plan_training queues the up and then the down expression of each
  // systematic, so systematic s owns entries 2s and 2s + 1, and three systematics need six
  // columns.
  if (events.extra.size() != 2 * spec.weight_systematics.size()) {
    return compile_fail(format_message("process '{}' {}: internal error: expected {} extra weight columns, got {}",
                                       job.process, job.kind, 2 * spec.weight_systematics.size(),
                                       events.extra.size()));
  }
  std::vector<ShapeSystematic> shapes;
  for (std::size_t s = 0; s < spec.weight_systematics.size(); ++s) {
    const WeightSystematicSpec& ws = spec.weight_systematics[s];
    const std::vector<double>& up = events.extra[2 * s];
    const std::vector<double>& down = events.extra[2 * s + 1];
    // read_training shortens these columns to max_events but never lengthens them, so a column
    // that came back too short is caught here.
    if (up.size() != n || down.size() != n) {
      return compile_fail(format_message(
          "process '{}' {}: weight systematic '{}' length mismatch: expected {} events, got up={} down={}",
          job.process, job.kind, ws.param, n, up.size(), down.size()));
    }
    // The shape and its parameter name are appended together, so both lists keep the same order. A
    // systematic that acts on the yield alone adds to neither.
    if (ws.apply_to_shape) {
      shapes.push_back(reweighted_shape(job, events, nominal, up, down, ws.interp));
      out.param_names.push_back(ws.param);
    }
    if (ws.apply_to_yield) {
      auto modifier = reweighted_yield(ctx, job, events, nominal, ws, up, down);
      // An error here leaves out with the names and modifiers of the earlier systematics already
      // appended, so its contents are usable only after success.
      if (!modifier) return std::unexpected(std::move(modifier.error()));
      out.extra_modifiers.push_back(std::move(*modifier));
    }
  }
  return shapes;
}

CompileResult<std::vector<ShapeSystematic>> horizontal_systematic_shapes(const TreePdfJob& job,
                                                                         const TrainingEvents& events,
                                                                         CompiledPdf& out) {
  const PdfSpec& spec = job.spec;
  const std::string_view process = job.process;
  const std::size_t n = events.x.size();
  const std::vector<double>& w = events.w;
  std::vector<ShapeSystematic> shapes;
  for (std::size_t s = 0; s < spec.horizontal_systematics.size(); ++s) {
    const HorizontalSystematicSpec& hs = spec.horizontal_systematics[s];
    // The search covers whatever names out already holds, those of weight shapes included, as well
    // as those added by earlier turns of this loop. A parameter can thus drive one shape only.
    if (std::find(out.param_names.begin(), out.param_names.end(), hs.param) != out.param_names.end()) {
      return compile_fail(
          format_message("process '{}' {}: duplicate shape systematic param '{}'", process, job.kind, hs.param));
    }
    // The shifted columns lack the observable, which is column 0 of the plan, so systematic s
    // finds its up values at 2s and its down values at 2s + 1. This needs events read with the
    // plan made from the same specification.
    const std::vector<double>& xu = events.shifted[2 * s];
    const std::vector<double>& xd = events.shifted[2 * s + 1];
    if (xu.size() != n || xd.size() != n) {
      return compile_fail(format_message(
          "process '{}' {}: horizontal systematic '{}' length mismatch: expected {} events, got up={} down={}", process,
          job.kind, hs.param, n, xu.size(), xd.size()));
    }
    ShapeSystematic shape;
    shape.interp = hs.interp;
    if (job.histogram) {
      const std::size_t n_bins = spec.bin_edges.size() - 1;
      shape.up.assign(n_bins, 0.0);
      shape.down.assign(n_bins, 0.0);
      const std::string up_label = format_message("horizontal systematic '{}'/up", hs.param);
      const std::string down_label = format_message("horizontal systematic '{}'/down", hs.param);
      for (std::size_t i = 0; i < n; ++i) {
        // Here the weight stays and the bin may move, the opposite of a weight systematic. With
        // edges 0, 10, 20, an event of weight 2 at 9 that shifts up to 12 adds its 2 to bin 1 of
        // the up template. A failed bin lookup ends the compilation; the event is not skipped.
        auto bu = histogram_from_tree_bin_index(process, spec.bin_edges, xu[i], up_label);
        if (!bu) return std::unexpected(std::move(bu.error()));
        shape.up[*bu] += w[i];
        auto bd = histogram_from_tree_bin_index(process, spec.bin_edges, xd[i], down_label);
        if (!bd) return std::unexpected(std::move(bd.error()));
        shape.down[*bd] += w[i];
      }
    } else {
      // For kernels the vectors hold shifted positions, whereas those of a weight systematic hold
      // event weights. Code that uses a ShapeSystematic must know which kind it came from.
      shape.up = xu;
      shape.down = xd;
    }
    shapes.push_back(std::move(shape));
    out.param_names.push_back(hs.param);
  }
  return shapes;
}

}  // namespace qx::unbinned::spec::detail
