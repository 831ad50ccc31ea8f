// Filling the channels of an ntuple builder into a workspace; see builder.hpp.
#include <algorithm>
#include <cmath>
#include <variant>

#include "core/number_text.hpp"
#include "core/overloaded.hpp"
#include "translate/ntuple/bin_edges.hpp"
#include "translate/ntuple/builder.hpp"
#include "translate/ntuple/fill.hpp"

namespace qx::translate::ntuple {

namespace {

// Fills histograms from ROOT ntuples and assembles them into a pyhf workspace.
// build_workspace_from_ntuples checks the edges of all channels, then fills each sample's nominal,
// turns its requests into modifiers with build_modifier and checks the result for finite numbers.
// Variations come from fill_side or read_template and pass through treated, which scales,
// symmetrises and cuts them against the already scaled nominal. Once a channel's samples are
// complete, shape_stat_errors thins their staterrors and collects Gamma constraints for the
// measurement. One file cache serves the whole call, and the first failure ends it.
struct SampleContext {
  const NtupleWorkspaceBuilder& builder;
  const NtupleChannel& channel;
  const NtupleSample& sample;
  const std::string& tree;  // the nominal's tree
  RootFileCache& cache;
};

// Five edges bound four bins. The empty case is kept apart because size() - 1 is unsigned and
// would wrap to a huge count.
std::size_t bin_count(const NtupleChannel& channel) { return channel.edges.empty() ? 0 : channel.edges.size() - 1; }

// A fill's failure with where its files are given in front.
core::CoreError from_origin(const std::string& origin, const core::CoreError& error) {
  // With an origin the error becomes a root_file error whatever its kind was; without one it
  // passes through unchanged.
  if (origin.empty()) return error;
  return core::CoreError::root_file(origin + ": " + error.payload_text());
}

// One fill per file, summed bin by bin.
core::CoreResult<root::fill::FilledHistogram> fill_files(const NtupleWorkspaceBuilder& builder,
                                                         const NtupleChannel& channel,
                                                         const std::vector<std::filesystem::path>& files,
                                                         const std::string& tree,
                                                         const std::optional<std::string>& selection,
                                                         const std::optional<std::string>& weight, RootFileCache& cache,
                                                         const std::string& origin) {
  root::fill::FilledHistogram sum;
  // Sized from the channel and not from the first file, so an empty file list gives a histogram of
  // zeros with the right number of bins.
  sum.sumw.assign(bin_count(channel), 0.0);
  sum.sumw2.assign(bin_count(channel), 0.0);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::filesystem::path& file = files[k];
    // One file named twice (two names of a list, or one name under two equal
    // paths) would count its entries twice.
    for (std::size_t j = 0; j < k; ++j) {
      // The comparison is of path text alone: "a/./x.root" equals "a/x.root", but two links to one
      // file do not match. It covers the files of one fill, so two samples may still share a file.
      if ((builder.base_dir / files[j]).lexically_normal() != (builder.base_dir / file).lexically_normal()) continue;
      return core::fail(core::CoreError::validation((origin.empty() ? std::string() : origin + ": ") + "the file " +
                                                    (builder.base_dir / file).lexically_normal().string() +
                                                    " is named twice: its entries would be counted twice"));
    }
    auto h =
        fill_ntuple_histogram(builder.base_dir / file, tree, channel.variable, channel.edges, selection, weight, cache);
    if (!h) return std::unexpected(from_origin(origin, h.error()));
    for (std::size_t i = 0; i < sum.sumw.size() && i < h->sumw.size(); ++i) {
      // Weights and squared weights both add linearly over files, so the root for an uncertainty
      // must be taken after this sum, not per file.
      sum.sumw[i] += h->sumw[i];
      sum.sumw2[i] += h->sumw2[i];
    }
  }
  return sum;
}

// Takes the vector by value so that a caller can move a fill in and get the same storage back
// scaled.
std::vector<double> scaled(std::vector<double> values, double factor) {
  if (factor != 1.0) {
    for (double& v : values) v *= factor;
  }
  return values;
}

// The channel's selection, unless the sample (or side) ignores it.
const std::optional<std::string>& selection_of(const NtupleChannel& channel, bool ignore) {
  // Static because the function returns a reference; a local empty optional would be gone when the
  // caller reads it.
  static const std::optional<std::string> kNone;
  return ignore ? kNone : channel.selection;
}

// Fills one side of a variation. Files, tree, origin and the ignoring of the selection fall back
// to the sample's where the side leaves them open; the weight is passed on as the side holds it.
core::CoreResult<std::vector<double>> fill_side(const SampleContext& c, const VariationSide& side) {
  const std::vector<std::filesystem::path>& files = side.files.empty() ? c.sample.files : side.files;
  const std::string& tree = side.tree_name ? *side.tree_name : c.tree;
  const std::string& origin = side.origin.empty() ? c.sample.origin : side.origin;
  auto h = fill_files(c.builder, c.channel, files, tree,
                      selection_of(c.channel, side.ignore_selection.value_or(c.sample.ignore_selection)), side.weight,
                      c.cache, origin);
  if (!h) return std::unexpected(h.error());
  // The side's scale replaces the sample's and does not multiply it: with 2 on the sample and 3 on
  // the side the factor is 3. The squared weights are dropped, as a template carries no
  // uncertainty of its own here.
  return scaled(std::move(h->sumw), side.scale.value_or(c.sample.scale));
}

// Reads a ready-made histogram in place of filling one. `path` must already be joined with the
// base directory, which the caller does.
core::CoreResult<std::vector<double>> read_template(const SampleContext& c, const std::filesystem::path& path,
                                                    const std::string& name) {
  auto file = ensure_root_file_open(path, c.cache);
  if (!file) return std::unexpected(file.error());
  auto histogram = (*file)->get_histogram(name);
  if (!histogram) {
    return core::fail(core::CoreError::root_file("reading histogram '" + name + "' from " + path.string() + ": " +
                                                 histogram.error().to_string()));
  }
  // The nominal it will be compared with carries the sample's scale, so the template needs the
  // same factor, or the scale itself would look like a systematic effect.
  return scaled(std::move(histogram->bin_contents), c.sample.scale);
}

// 2 nominal - variation, a bin below 0 set to 0.
std::vector<double> mirrored(const std::vector<double>& nominal, const std::vector<double>& variation) {
  std::vector<double> out(nominal.size(), 0.0);
  for (std::size_t i = 0; i < out.size() && i < variation.size(); ++i) {
    // With a nominal of 10 and a variation of 12 the mirror is 8; with a variation of 25 it would
    // be -5 and becomes 0.
    out[i] = std::max(0.0, 2.0 * nominal[i] - variation[i]);
  }
  return out;
}

// `up_given`: the up template is the one the variation gives (the down one
// is mirrored from it one-sidedly); else the down one is.
void symmetrise(Symmetrisation how, bool up_given, const std::vector<double>& nominal, std::vector<double>& up,
                std::vector<double>& down) {
  switch (how) {
    case Symmetrisation::None:
      return;
    case Symmetrisation::OneSided:
      // The side that was not given is overwritten in full, whatever it held before.
      if (up_given) {
        down = mirrored(nominal, up);
      } else {
        up = mirrored(nominal, down);
      }
      return;
    case Symmetrisation::TwoSided: {
      // A separate vector, since both `up` and `down` are still read while it is filled.
      std::vector<double> half(nominal.size(), 0.0);
      for (std::size_t i = 0; i < half.size() && i < up.size() && i < down.size(); ++i) {
        // Half the difference of the sides is put around the nominal: nominal 100, up 112 and down
        // 96 give 108 here and 92 for the mirror. A bin with a nominal of 0 stays 0 on both sides.
        half[i] = nominal[i] == 0.0 ? 0.0 : nominal[i] + 0.5 * (up[i] - down[i]);
      }
      // Must come before the move below, which empties `half`.
      down = mirrored(nominal, half);
      up = std::move(half);
      return;
    }
  }
}

// A NaN in any bin carries into the sum, which the negated comparisons in treated then refuse.
double sum_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

// nominal + scale (template - nominal), bin by bin.
void scale_difference(const std::vector<double>& nominal, double scale, std::vector<double>& values) {
  // Returning early keeps the templates exactly as filled, since subtracting and adding the
  // nominal back can round. Otherwise a nominal of 100, a template of 110 and a scale of 0.5 give
  // 105.
  if (scale == 1.0) return;
  for (std::size_t i = 0; i < values.size() && i < nominal.size(); ++i) {
    values[i] = nominal[i] + scale * (values[i] - nominal[i]);
  }
}

// How treated is to handle one pair of templates. build_modifier fills it by position, so the
// order of the fields matters, above all that of the two scales.
struct Treatment {
  Symmetrisation symmetrisation;
  double scale_up;
  double scale_down;
  TemplatePart part;
  // Matters for one-sided symmetrisation alone, where it picks the side that is kept.
  bool up_given;
};

// The variation's templates scaled, symmetrised and cut to the part kept:
// a histosys, or for the normalisation alone a normsys.
core::CoreResult<pyhf::Modifier> treated(const SampleContext& c, const std::string& name, const Treatment& t,
                                         const std::vector<double>& nominal, std::vector<double> up,
                                         std::vector<double> down) {
  // Scaling comes before symmetrising so that a mirrored side reflects the scaled one: nominal 10,
  // up 12 and scale_up 2 give up 14 and, one-sidedly, down 6.
  scale_difference(nominal, t.scale_up, up);
  scale_difference(nominal, t.scale_down, down);
  symmetrise(t.symmetrisation, t.up_given, nominal, up, down);
  // Leaves before the sums are checked, so a nominal that sums to 0 is accepted as long as the
  // whole template is kept.
  if (t.part == TemplatePart::Whole) return pyhf::Modifier::HistoSys{name, {std::move(up), std::move(down)}};
  const std::string where = "channel '" + c.channel.name + "' sample '" + c.sample.name + "' systematic '" + name + "'";
  const double total = sum_of(nominal);
  // Written as a negation so that a NaN total is refused too; both branches below divide by or
  // scale to it.
  if (!(total > 0.0)) {
    return core::invalid(where + ": the nominal sums to " + core::format_shortest(total) +
                         ", so the variation has no normalisation to keep or drop (DropNorm, DropShapeIn)");
  }
  if (t.part == TemplatePart::NormOnly) {
    // A nominal summing to 40 and an up template summing to 44 give the factor 1.1. The sums are
    // taken after symmetrising, so a mirrored bin that was cut off at 0 counts as 0.
    const double hi = sum_of(up) / total;
    const double lo = sum_of(down) / total;
    if (!(hi > 0.0 && lo > 0.0 && std::isfinite(hi) && std::isfinite(lo))) {
      return core::invalid(where + ": keeping its normalisation only (DropShapeIn) gives the factors " +
                           core::format_shortest(hi) + " and " + core::format_shortest(lo) +
                           "; a normalisation factor is finite and above 0");
    }
    return pyhf::Modifier::NormSys{name, {hi, lo}};
  }
  // Pointers, so that the templates themselves are rescaled and not copies of them.
  for (std::vector<double>* side : {&up, &down}) {
    const double sum = sum_of(*side);
    if (!(sum > 0.0)) {
      return core::invalid(where + ": a template sums to " + core::format_shortest(sum) +
                           ", which keeping its shape only (DropNorm) cannot scale to the nominal's sum");
    }
    // Brings each side to the nominal's sum: nominal {10, 30} and up {20, 30} give the factor 40 /
    // 50, so up becomes {16, 24}.
    for (double& v : *side) v *= total / sum;
  }
  return pyhf::Modifier::HistoSys{name, {std::move(up), std::move(down)}};
}

// The sample's own MC statistical uncertainty: a bin whose relative
// uncertainty lies below the channel's threshold (or whose nominal is not
// above 0) has none.
std::vector<double> own_stat_errors(const NtupleChannel& channel, const std::vector<double>& nominal,
                                    const std::vector<double>& nominal_sumw2) {
  std::vector<double> data(nominal_sumw2.size(), 0.0);
  for (std::size_t k = 0; k < data.size() && k < nominal.size(); ++k) {
    // The sum of squared weights is a variance, so its root is an absolute uncertainty in the
    // units of the yield.
    const double sigma = std::sqrt(nominal_sumw2[k]);
    const double rel = nominal[k] > 0.0 ? sigma / nominal[k] : 0.0;
    // A relative uncertainty equal to the threshold is kept. A yield of 100 with squared weights
    // of 25 has sigma 5 and 0.05 relative: it stays under a threshold of 0.05 and is dropped under
    // 0.1. The test against 0 matters when the threshold itself is 0.
    if (std::isfinite(rel) && rel > 0.0 && rel >= channel.stat_threshold) data[k] = sigma;
  }
  return data;
}

// Expects the nominal and its squared weights already scaled by the sample's scale, because
// templates are compared with them bin by bin.
core::CoreResult<pyhf::Modifier> build_modifier(const SampleContext& c, const NtupleModifier& request,
                                                const std::vector<double>& nominal,
                                                const std::vector<double>& nominal_sumw2) {
  using R = core::CoreResult<pyhf::Modifier>;
  // One overload per request: a new request does not build until it is
  // turned into a modifier here.
  return std::visit(core::Overloaded{
                        [&](const NormFactorRequest& r) -> R {
                          return pyhf::Modifier::NormFactor{r.name, std::nullopt};
                        },
                        [&](const NormSysRequest& r) -> R {
                          // The high factor goes first, the same order treated uses for its
                          // normsys.
                          return pyhf::Modifier::NormSys{r.name, {r.hi, r.lo}};
                        },
                        [&](const VariationRequest& r) -> R {
                          // Both sides start as the nominal, so a side that is not given means no
                          // change there unless the symmetrisation derives it.
                          std::vector<double> up = nominal;
                          std::vector<double> down = nominal;
                          if (r.up) {
                            auto filled = fill_side(c, *r.up);
                            if (!filled) return std::unexpected(filled.error());
                            up = std::move(*filled);
                          }
                          if (r.down) {
                            auto filled = fill_side(c, *r.down);
                            if (!filled) return std::unexpected(filled.error());
                            down = std::move(*filled);
                          }
                          // With one-sided symmetrisation and both sides given, up wins and down
                          // is replaced by its mirror.
                          return treated(c, r.name,
                                         {r.symmetrisation, r.scale_up, r.scale_down, r.part, r.up.has_value()},
                                         nominal, std::move(up), std::move(down));
                        },
                        [&](const HistoSysRequest& r) -> R {
                          const auto base = c.builder.base_dir;
                          // A side without a file of its own reads its histogram from the sample's
                          // first file.
                          const std::filesystem::path own =
                              c.sample.files.empty() ? std::filesystem::path() : c.sample.files.front();
                          // Joining paths leaves an absolute one as it is, so the base directory
                          // affects relative names alone.
                          const std::filesystem::path up_file = base / r.histo_file_up.value_or(own);
                          const std::filesystem::path down_file = base / r.histo_file_down.value_or(own);
                          // Both files are opened before either histogram is read, so a down file
                          // that does not open is reported ahead of a bad up histogram.
                          if (auto ok = ensure_root_file_open(up_file, c.cache); !ok)
                            return std::unexpected(ok.error());
                          if (auto ok = ensure_root_file_open(down_file, c.cache); !ok)
                            return std::unexpected(ok.error());
                          auto up = read_template(c, up_file, r.histo_name_up);
                          if (!up) return std::unexpected(up.error());
                          auto down = read_template(c, down_file, r.histo_name_down);
                          if (!down) return std::unexpected(down.error());
                          // `up_given` is fixed to true because this request names a histogram for
                          // both sides; one-sided symmetrisation therefore keeps up.
                          return treated(c, r.name, {r.symmetrisation, r.scale_up, r.scale_down, r.part, true}, nominal,
                                         std::move(*up), std::move(*down));
                        },
                        [&](const StatErrorRequest&) -> R {
                          // Absolute errors without any threshold: four entries of weight 0.5 give
                          // a yield of 2 and an error of 1. The threshold depends on all samples
                          // of the channel, so shape_stat_errors applies it later.
                          std::vector<double> data;
                          data.reserve(nominal_sumw2.size());
                          for (double w2 : nominal_sumw2) data.push_back(std::sqrt(w2));
                          return pyhf::Modifier::StatError{"staterror_" + c.channel.name, std::move(data)};
                        },
                        [&](const ShapeStatRequest& r) -> R {
                          // Here the threshold applies at once, as the uncertainty belongs to this
                          // sample alone and is not pooled with others.
                          return pyhf::Modifier::ShapeSys{r.name, own_stat_errors(c.channel, nominal, nominal_sumw2)};
                        },
                    },
                    request);
}

// Must give the same text as the name in build_modifier's StatError branch; shape_stat_errors
// finds the modifiers by it and would skip them all if the two differed.
std::string stat_error_name(const NtupleChannel& channel) { return "staterror_" + channel.name; }

// The channel's MC statistical uncertainty: per bin, the relative
// uncertainty over the samples with a staterror. A bin below the threshold
// has none (its data 0 in every sample, its parameter then constant); with
// Poisson constraints each other bin gets a Gamma of that relative width.
void shape_stat_errors(const NtupleWorkspaceBuilder& builder, const NtupleChannel& channel, pyhf::Channel& out,
                       std::vector<pyhf::ParameterConfig>& parameters) {
  const std::string name = stat_error_name(channel);
  const std::size_t bins = bin_count(channel);
  // Two passes are needed: the first pools all samples, the second clears bins, and a bin can be
  // judged only once every sample has been added.
  std::vector<double> yields(bins, 0.0);
  std::vector<double> squares(bins, 0.0);
  bool any = false;
  for (const pyhf::Sample& s : out.samples) {
    for (const pyhf::Modifier& m : s.modifiers) {
      const auto* stat = m.get_if<pyhf::Modifier::StatError>();
      if (stat == nullptr || stat->name != name) continue;
      any = true;
      for (std::size_t k = 0; k < bins && k < s.data.size() && k < stat->data.size(); ++k) {
        // Samples without the modifier add nothing to the yield either, so the ratio describes
        // just the samples that share the parameter.
        yields[k] += s.data[k];
        // Errors of separate samples add in quadrature: yields of 60 and 40 with errors 3 and 4
        // give 5 / 100, a relative 0.05.
        squares[k] += stat->data[k] * stat->data[k];
      }
    }
  }
  // Without a staterror in the channel there is nothing to clear, and no constraint may be added
  // for parameters that do not exist.
  if (!any) return;
  std::vector<double> rel(bins, 0.0);
  for (std::size_t k = 0; k < bins; ++k) {
    rel[k] = yields[k] > 0.0 ? std::sqrt(squares[k]) / yields[k] : 0.0;
    // From here on 0 marks a bin without uncertainty, which both loops below test for exactly.
    if (!std::isfinite(rel[k]) || rel[k] < channel.stat_threshold) rel[k] = 0.0;
  }
  for (pyhf::Sample& s : out.samples) {
    for (pyhf::Modifier& m : s.modifiers) {
      auto* stat = m.get_if<pyhf::Modifier::StatError>();
      if (stat == nullptr || stat->name != name) continue;
      for (std::size_t k = 0; k < bins && k < stat->data.size(); ++k) {
        // Bins that pass keep each sample's own absolute error; the pooled value serves as the
        // test and as the Gamma width.
        if (rel[k] == 0.0) stat->data[k] = 0.0;
      }
    }
  }
  if (!builder.poisson_stat_errors) return;
  for (std::size_t k = 0; k < bins; ++k) {
    if (rel[k] == 0.0) continue;
    pyhf::ParameterConfig config;
    // The index counts bins from 0, so the first bin of channel "SR" is "staterror_SR[0]".
    config.name = name + "[" + std::to_string(k) + "]";
    config.constraint = pyhf::ConstraintSpec{"Gamma", rel[k]};
    parameters.push_back(std::move(config));
  }
}

// A value that is not a finite number would be written as null, and no fit
// reads it.
core::CoreResult<void> check_finite(const std::vector<double>& values, const std::string& what) {
  // Stops at the first bad bin and names it counted from 0, unlike the edge messages, which count
  // from 1.
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (std::isfinite(values[k])) continue;
    return core::invalid(what + ": bin " + std::to_string(k) + " holds " + core::format_shortest(values[k]) +
                         "; every weight, selection and variable must give finite numbers for the workspace to be "
                         "fitted");
  }
  return {};
}

// Checks the nominal first, so a bad weight in the sample itself is reported before the
// systematics built on it. Normsys and normfactor modifiers hold no per-bin values and are passed
// over.
core::CoreResult<void> check_sample_finite(const pyhf::Sample& s, const std::string& channel) {
  const std::string where = "channel '" + channel + "' sample '" + s.name + "'";
  if (auto ok = check_finite(s.data, where + " nominal"); !ok) return ok;
  for (const pyhf::Modifier& m : s.modifiers) {
    if (const auto* h = m.get_if<pyhf::Modifier::HistoSys>()) {
      const std::string of = where + " systematic '" + h->name + "'";
      if (auto ok = check_finite(h->data.hi_data, of + " up"); !ok) return ok;
      if (auto ok = check_finite(h->data.lo_data, of + " down"); !ok) return ok;
    } else if (const auto* st = m.get_if<pyhf::Modifier::StatError>()) {
      if (auto ok = check_finite(st->data, where + " staterror"); !ok) return ok;
    } else if (const auto* sh = m.get_if<pyhf::Modifier::ShapeSys>()) {
      if (auto ok = check_finite(sh->data, where + " shapesys '" + sh->name + "'"); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

NtupleWorkspaceBuilder default_ntuple_builder() { return NtupleWorkspaceBuilder{}; }

// Takes the builder by value because its parameters are moved into the result at the end.
core::CoreResult<pyhf::Workspace> build_workspace_from_ntuples(NtupleWorkspaceBuilder builder) {
  // Shared by nominal, variation and data fills of all channels; the sample contexts hold a
  // reference to it, so it must outlive them.
  RootFileCache cache;
  pyhf::Workspace ws;
  // A loop of its own, so that a bad edge list in the last channel is refused before any file of
  // the first is read.
  for (const NtupleChannel& channel : builder.channels) {
    if (auto fault = bin_edges_fault(channel.edges)) {
      return core::invalid("channel '" + channel.name + "' bin edges: " + *fault);
    }
  }
  // Gathered over all channels, since the workspace gets a single measurement that holds every
  // parameter setting.
  std::vector<pyhf::ParameterConfig> gammas;
  for (const NtupleChannel& channel : builder.channels) {
    pyhf::Channel out;
    out.name = channel.name;
    for (const NtupleSample& sample : channel.samples) {
      const std::string& tree = sample.tree_name ? *sample.tree_name : builder.tree_name;
      const SampleContext c{builder, channel, sample, tree, cache};
      auto filled = fill_files(builder, channel, sample.files, tree, selection_of(channel, sample.ignore_selection),
                               sample.weight, cache, sample.origin);
      if (!filled) return std::unexpected(filled.error());
      const std::vector<double> nominal = scaled(std::move(filled->sumw), sample.scale);
      // Variances scale with the square of the factor: a scale of 2 turns squared weights of 9
      // into 36, so the error goes from 3 to 6 along with the yield.
      const std::vector<double> nominal_sumw2 = scaled(std::move(filled->sumw2), sample.scale * sample.scale);
      pyhf::Sample s;
      s.name = sample.name;
      for (const NtupleModifier& request : sample.modifiers) {
        auto modifier = build_modifier(c, request, nominal, nominal_sumw2);
        if (!modifier) return std::unexpected(modifier.error());
        s.modifiers.push_back(std::move(*modifier));
      }
      s.data = nominal;
      // Runs after both the modifiers and the nominal are in place, as it looks at both.
      if (auto ok = check_sample_finite(s, channel.name); !ok) return std::unexpected(ok.error());
      out.samples.push_back(std::move(s));
    }
    // Has to wait until the channel's last sample is added, because it pools the errors over them.
    shape_stat_errors(builder, channel, out, gammas);

    pyhf::Observation observation;
    observation.name = channel.name;
    if (!channel.data_files.empty()) {
      const std::string& tree = channel.data_tree_name ? *channel.data_tree_name : builder.tree_name;
      // A selection given for the data wins. If the data ignores the channel's selection and has
      // none of its own, the empty data_selection is passed and no cut is made; otherwise the
      // channel's applies.
      const std::optional<std::string>& selection =
          channel.data_selection || channel.data_ignores_selection ? channel.data_selection : channel.selection;
      // Data is filled without a weight and is not scaled.
      auto data =
          fill_files(builder, channel, channel.data_files, tree, selection, std::nullopt, cache, channel.data_origin);
      if (!data) return std::unexpected(data.error());
      observation.data = std::move(data->sumw);
    } else {
      const std::size_t bins = bin_count(channel);
      // Without data files the observation is the sum of the scaled nominals, so samples of 60 and
      // 40 in a bin give 100 observed.
      observation.data.assign(bins, 0.0);
      for (const pyhf::Sample& s : out.samples) {
        for (std::size_t i = 0; i < bins && i < s.data.size(); ++i) observation.data[i] += s.data[i];
      }
    }
    if (auto ok = check_finite(observation.data, "channel '" + channel.name + "' observed data"); !ok) {
      return std::unexpected(ok.error());
    }
    ws.channels.push_back(std::move(out));
    // Pushed together with its channel, which keeps the two lists in the same order.
    ws.observations.push_back(std::move(observation));
  }
  pyhf::Measurement measurement;
  measurement.name = builder.measurement_name;
  measurement.config.poi = builder.poi;
  // Moving is fine here because no later step reads the builder's parameters.
  measurement.config.parameters = std::move(builder.parameters);
  // The Gamma settings follow the caller's own parameters; names that occur in both are not
  // merged.
  for (pyhf::ParameterConfig& g : gammas) measurement.config.parameters.push_back(std::move(g));
  ws.measurements.push_back(std::move(measurement));
  ws.version = "1.0.0";
  return ws;
}

}  // namespace qx::translate::ntuple
