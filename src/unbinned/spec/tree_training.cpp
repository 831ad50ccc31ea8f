// A tree density's source checks, its training plan, the pass over the tree
// and the nominal template; see tree_pdf_steps.hpp.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/format_message.hpp"
#include "unbinned/spec/tree_pdf_steps.hpp"

namespace qx::unbinned::spec::detail {

using core::ErrorChain;
using core::format_message;

namespace {

// An absolute distance, not scaled to the size of the edges: an edge at 100.000001 does not match
// a bound of 100.
constexpr double kTreeSupportTolerance = 1e-12;

// An empty string counts as blank, because the loop then finds nothing to object to.
bool blank_text(std::string_view s) {
  for (char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  }
  return true;
}

// The negated comparison makes a NaN difference count as a match. Two equal infinities, whose
// difference is NaN, therefore agree, while a finite edge against an infinite bound does not.
bool within_tree_tolerance(double a, double b) { return !(std::fabs(a - b) > kTreeSupportTolerance); }

}  // namespace

// The source is checked before the observable, and the edges come last because they are compared
// with the observable's bounds. The result is the pointer that channel.find gave, not a copy of
// the observable.
CompileResult<const ObservableSpec*> check_tree_source(const TreePdfJob& job, const ChannelObservables& channel) {
  const std::string_view process = job.process;
  const PdfSpec& spec = job.spec;
  const DataSpec& source = spec.source;
  if (data_format(source) == DataFormat::Parquet) {
    return compile_fail(format_message("process '{}' {} requires a ROOT source (got Parquet): source.file={}", process,
                                       job.kind, source.file));
  }
  if (source.channel) {
    return compile_fail(format_message(
        "process '{}' {}: source.channel is not supported (ROOT sources do not have channels)", process, job.kind));
  }
  const ObservableSpec* obs = channel.find(spec.observable);
  if (obs == nullptr) return std::unexpected(err_unknown_observable(process, spec.observable, channel.channel));
  if (job.histogram) {
    // Calling front or back on an empty vector is undefined, so NaN stands in for both ends. NaN
    // passes the tolerance test, and an empty edge list goes on to nominal_template, which reports
    // that at least two edges are required.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double first = spec.bin_edges.empty() ? nan : spec.bin_edges.front();
    const double last = spec.bin_edges.empty() ? nan : spec.bin_edges.back();
    // Only the outer edges are compared: 0, 50, 100 fits an observable on [0, 100] whatever the
    // inner edge is.
    if (!within_tree_tolerance(first, obs->low) || !within_tree_tolerance(last, obs->high)) {
      return compile_fail(format_message(
          "process '{}' histogram_from_tree bin_edges support [{}, {}] must match observable '{}' bounds {} "
          "(channel '{}')",
          process, plain_number(first), plain_number(last), spec.observable, pair_text(obs->low, obs->high),
          channel.channel));
    }
  }
  return obs;
}

// The weight systematics are handled first because the loop over the horizontal ones needs the
// complete set of parameters that already shape the density. The order of the pushes fixes the
// column positions that the later steps index by.
CompileResult<TrainingPlan> plan_training(const CompileContext& ctx, const TreePdfJob& job,
                                          const ChannelObservables& channel, const ObservableSpec& obs) {
  const std::string_view process = job.process;
  const char* kind = job.kind;
  const PdfSpec& spec = job.spec;
  std::unordered_set<std::string> weight_params, weight_shape_params, horizontal_params;
  TrainingPlan plan;
  for (const WeightSystematicSpec& w : spec.weight_systematics) {
    if (blank_text(w.param)) {
      return compile_fail(
          format_message("process '{}' {}: weight systematic param name must be non-empty", process, kind));
    }
    // The second member of insert's result is false when the name was already in the set.
    if (!weight_params.insert(w.param).second) {
      return compile_fail(
          format_message("process '{}' {}: duplicate weight systematic param '{}'", process, kind, w.param));
    }
    if (blank_text(w.up) || blank_text(w.down)) {
      return compile_fail(format_message(
          "process '{}' {}: weight systematic '{}' requires non-empty up/down expressions", process, kind, w.param));
    }
    // A weight systematic that changes the yield alone stays out of this set, so a horizontal
    // systematic may share its parameter: one then moves the yield and the other the shape.
    if (w.apply_to_shape) weight_shape_params.insert(w.param);
    if (!w.apply_to_shape && !w.apply_to_yield) {
      return compile_fail(format_message(
          "process '{}' {}: weight systematic '{}' is a no-op (apply_to_shape=false and apply_to_yield=false)", process,
          kind, w.param));
    }
    // Up goes before down; weight_systematic_shapes reads the pair back at 2s and 2s + 1.
    plan.extra_expressions.push_back(w.up);
    plan.extra_expressions.push_back(w.down);
  }
  // The observable must be column 0, since read_training treats the columns from index 1 on as
  // shifted values.
  plan.columns = {obs};
  for (const HorizontalSystematicSpec& h : spec.horizontal_systematics) {
    if (blank_text(h.param)) {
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
    // Only the existence of the parameter matters here; the index is dropped, and
    // horizontal_systematic_shapes later passes the name on.
    if (!ctx.find_parameter(h.param)) {
      return compile_fail(
          format_message("process '{}' {} references unknown horizontal systematic nuisance parameter "
                         "'{}'",
                         process, kind, h.param));
    }
    if (blank_text(h.up) || blank_text(h.down)) {
      return compile_fail(
          format_message("process '{}' {}: horizontal systematic '{}' requires non-empty up/down expressions", process,
                         kind, h.param));
    }
    // The generated names keep the columns apart in one store: observable mass and parameter jes
    // give __mass__jes__up and __mass__jes__down.
    const std::string up_name = "__" + spec.observable + "__" + h.param + "__up";
    const std::string down_name = "__" + spec.observable + "__" + h.param + "__down";
    // read_training fetches columns by name, so a generated name equal to that of a channel
    // observable would be ambiguous.
    if (channel.find(up_name) != nullptr || channel.find(down_name) != nullptr) {
      return compile_fail(format_message(
          "process '{}' {}: internal horizontal systematic column name collision for '{}'", process, kind, h.param));
    }
    // The shifted columns take the bounds of the nominal observable, so up, down and nominal
    // values share one range.
    plan.columns.push_back(ObservableSpec{up_name, h.up, obs.low, obs.high});
    plan.columns.push_back(ObservableSpec{down_name, h.down, obs.low, obs.high});
  }
  // read_training dereferences source.tree without a test of its own and relies on this check
  // having passed.
  if (!spec.source.tree) {
    return compile_fail(
        format_message("process '{}' {} source requires tree name", process, kind),
        ErrorChain(format_message("data.tree is required for ROOT files (file: {})", spec.source.file)));
  }
  return plan;
}

CompileResult<TrainingEvents> read_training(const TreePdfJob& job, const root::RootFile& file,
                                            const std::filesystem::path& path, const ChannelObservables& channel,
                                            const TrainingPlan& plan) {
  const PdfSpec& spec = job.spec;
  const DataSpec& source = spec.source;
  // Reading all columns and weights together keeps them aligned: entry i of each belongs to the
  // same event, which the later steps depend on when they combine weights, ratios and positions.
  auto events = EventStore::from_tree_with_extra_weights(file, *source.tree, plan.columns, source.selection,
                                                         source.weight, plan.extra_expressions);
  if (!events) {
    return compile_fail(format_message("failed to load {} training data for process '{}' (channel '{}') from {}",
                                       job.histogram ? "histogram" : "KDE", job.process, channel.channel,
                                       path.string()),
                        ErrorChain::from(events.error()));
  }
  const EventStore& store = events->store;
  const char* data_name = job.histogram ? "histogram" : "KDE";
  // Copies the column out, because the store is local to this function and the returned vectors
  // must outlive it.
  auto take = [&](const std::string& name) -> CompileResult<std::vector<double>> {
    auto col = store.column(name);
    if (!col) return compile_fail(format_message("{} training data missing column '{}'", data_name, name));
    return std::vector<double>(col->begin(), col->end());
  };
  TrainingEvents out;
  auto x = take(spec.observable);
  if (!x) return std::unexpected(std::move(x.error()));
  out.x = std::move(*x);
  // Starts at 1 to pass over the observable, so column k of the plan becomes shifted[k - 1].
  for (std::size_t k = 1; k < plan.columns.size(); ++k) {
    auto col = take(plan.columns[k].name);
    if (!col) return std::unexpected(std::move(col.error()));
    out.shifted.push_back(std::move(*col));
  }
  // Without a weight expression each event counts once, and the nominal total is then the number
  // of events.
  out.w = store.weights() ? std::vector<double>(store.weights()->begin(), store.weights()->end())
                          : std::vector<double>(out.x.size(), 1.0);
  out.extra = std::move(events->extra_weights);

  // Without max_events, all the events read are kept; a limit of zero is an error, not a request
  // for no limit.
  if (spec.max_events) {
    if (*spec.max_events == 0) {
      return compile_fail(format_message("process '{}' {} max_events must be > 0", job.process, job.kind));
    }
    // The minimum is taken in 64 bits and cannot exceed the vector's size, so storing it as size_t
    // loses nothing. Of 1000 events, a limit of 300 keeps the first 300, and a limit of 5000 keeps
    // all 1000.
    const std::size_t keep = std::min<std::uint64_t>(out.x.size(), *spec.max_events);
    out.x.resize(keep);
    out.w.resize(keep);
    // A plain resize to keep would pad a short column with zeros and hide the length mismatch that
    // the systematics steps report.
    for (auto& col : out.extra) col.resize(std::min(col.size(), keep));
    for (auto& col : out.shifted) col.resize(std::min(col.size(), keep));
  }
  return out;
}

CompileResult<NominalTemplate> nominal_template(const TreePdfJob& job, const TrainingEvents& events) {
  const PdfSpec& spec = job.spec;
  // This must come before the bin count below, where an empty edge list would make size() - 1 wrap
  // around to a huge number.
  if (job.histogram && spec.bin_edges.size() < 2) {
    return compile_fail(format_message("process '{}' histogram_from_tree requires at least 2 bin_edges", job.process));
  }
  const std::size_t n = events.x.size();
  const std::size_t n_bins = job.histogram ? spec.bin_edges.size() - 1 : 0;
  NominalTemplate out;
  // For kernels these entries stay zero and bins stays empty; only the total carries information
  // then.
  out.bin_of.resize(n);
  out.bins.assign(n_bins, 0.0);
  // The kernels' sum starts at -0.0, as an empty sum of the weights does.
  out.total = job.histogram ? 0.0 : -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (job.histogram) {
      // The bin is stored per event so that weight systematics can reuse it without another
      // search. A value whose lookup fails ends the compilation.
      auto bin = histogram_from_tree_bin_index(job.process, spec.bin_edges, events.x[i], "nominal");
      if (!bin) return std::unexpected(std::move(bin.error()));
      out.bin_of[i] = *bin;
      out.bins[*bin] += events.w[i];
    }
    out.total += events.w[i];
  }
  // Only the sum is tested: weights 3, -1 and 2 pass with a total of 4. reweighted_yield divides
  // by this total and relies on it being finite and above zero.
  if (!positive_finite(out.total)) {
    return compile_fail(format_message("process '{}' {}: nominal sum of weights must be finite and > 0, got {}",
                                       job.process, job.kind, plain_number(out.total)));
  }
  return out;
}

}  // namespace qx::unbinned::spec::detail
