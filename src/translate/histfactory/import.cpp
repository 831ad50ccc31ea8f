// HistFactory export -> Workspace: the top level and the channels with their
// modifiers and statistical errors; measurements are in measurement.cpp.
#include "translate/histfactory/import.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <type_traits>
#include <variant>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/overloaded.hpp"
#include "translate/pyhf/parameter_kinds.hpp"

namespace qx::translate::histfactory {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;
using pyhf::Modifier;

// An absolute tolerance on the value and the limits of a NormFactor: 1 and 1 + 1e-13 count as the
// same setting, 1 and 1.001 do not.
constexpr double kNormFactorTolerance = 1e-12;
// Used when a channel has no StatErrorConfig or its config gives no threshold; see
// prune_stat_errors.
constexpr double kDefaultRelErrorThreshold = 0.05;

// The result is a reference to one of the arguments, so both must outlive its use. It may itself
// be empty when neither place names a value.
template <class T>
const std::optional<T>& either(const std::optional<T>& own, const std::optional<T>& fallback) {
  return own ? own : fallback;
}

// The working state of one import.
struct ImportState {
  // Borrowed from the caller, who must keep it alive for the whole build.
  HistogramSource& source;
  // Filled by record_norm_factor while the samples are built and read afterwards when the
  // measurements are built.
  NormFactorSettings norm_factors;
  // Relative uncertainty per bin under keys such as "staterror_SR[0]", filled by record_gammas
  // once a channel's samples are complete.
  StatErrorGammaMap gammas;
  bool lumi_wanted = false;  // some measurement has a positive LumiRelErr
  std::string lumi_name = "lumi";
};

// Where the histograms of one sample come from when an element names no
// file or directory of its own.
struct SampleContext {
  // Every member is a reference, so the context must not outlive the sample being built. The file
  // and directory here are already the sample's own or, failing that, the channel's.
  const XmlChannel& channel;
  const XmlSample& sample;
  const std::optional<std::string>& input_file;
  const std::optional<std::string>& histo_path;
  // The yields of the sample under construction. Its length is the bin count that variations and
  // relative uncertainties must match.
  const std::vector<double>& nominal;
  const std::optional<std::vector<double>>& nominal_sumw2;
};

// The first bin of `values` that is NaN or infinite.
std::optional<std::size_t> first_non_finite(const std::vector<double>& values) {
  const auto it = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
  if (it == values.end()) return std::nullopt;
  return static_cast<std::size_t>(it - values.begin());
}

// A histogram whose contents (or, with `sumw2`, squared weights) are not all
// finite is refused: the workspace would hold null there, which no reader
// takes back. `what` says whose histogram it is ("sample 'ttbar' of channel
// 'SR'").
CoreResult<void> require_finite(const std::vector<double>& values, std::string_view what, const std::string& name,
                                const std::optional<std::string>& histo_path,
                                const std::optional<std::string>& input_file, bool sumw2 = false) {
  // Only the first bad bin is reported. An empty list has none and passes.
  const auto bad = first_non_finite(values);
  if (!bad) return {};
  std::string object = name;
  if (histo_path && !histo_path->empty()) object = *histo_path + "/" + name;
  return fail(CoreError::xml(std::string(what) + ": histogram '" + object + "' in '" + input_file.value_or("") +
                             "' has " + (sumw2 ? "the squared weight " : "") + core::format_shortest(values[*bad]) +
                             " in bin " + std::to_string(*bad) + "; bin contents must be finite"));
}

// Checks the bin contents only. The squared weights of the histogram are left to the StatError
// conversion, which tests them when it uses them, so a bad weight does not stop an import that
// never needs it.
CoreResult<root::RootHistogram> load_finite(ImportState& state, std::string_view what, const std::string& name,
                                            const std::optional<std::string>& histo_path,
                                            const std::optional<std::string>& input_file) {
  auto histogram = state.source.load(name, histo_path, input_file);
  if (!histogram) {
    // A file or histogram that does not read is named with the element that
    // asks for it.
    const CoreError& e = histogram.error();
    // Errors of other kinds, such as a missing InputFile, go back unchanged; only a RootFile error
    // is wrapped, and it keeps its kind.
    if (e.kind() != CoreError::Kind::RootFile) return fail(e);
    return fail(CoreError::root_file(std::string(what) + ": " + e.payload_text()));
  }
  if (auto ok = require_finite(histogram->bin_contents, what, name, histo_path, input_file); !ok) {
    return fail(ok.error());
  }
  return histogram;
}

// For callers that need only the yields: the edges and squared weights of the loaded histogram are
// discarded.
CoreResult<std::vector<double>> load_contents(ImportState& state, std::string_view what, const std::string& name,
                                              const std::optional<std::string>& histo_path,
                                              const std::optional<std::string>& input_file) {
  auto histogram = load_finite(state, what, name, histo_path, input_file);
  if (!histogram) return fail(histogram.error());
  return std::move(histogram->bin_contents);
}

// "HistoSys 'jes' of sample 'ttbar' in channel 'SR'" and the like.
std::string element_of(std::string_view element, std::string_view name, const XmlSample& sample,
                       const XmlChannel& channel) {
  // An empty name leaves out the quoted part, which gives "StatError of sample 'ttbar' in channel
  // 'SR'".
  return std::string(element) + (name.empty() ? "" : " '" + std::string(name) + "'") + " of sample '" + sample.name +
         "' in channel '" + channel.name + "'";
}

// A histogram that does not have the bins of the one it goes with (a
// variation and its nominal, a sample and the channel's data) gives a
// workspace whose lists disagree; it is refused, naming both.
CoreResult<void> require_bins(std::size_t got, std::size_t expected, std::string_view what,
                              const std::string& histogram, std::string_view against) {
  if (got == expected) return {};
  return fail(CoreError::xml(std::string(what) + ": histogram '" + histogram + "' has " + std::to_string(got) +
                             " bins, " + std::string(against) + " " + std::to_string(expected)));
}

// The square root of each nominal yield. A negative yield has no square root;
// writing its NaN would leave an unreadable null in the workspace, so the
// import stops there and names the bin.
CoreResult<std::vector<double>> sqrt_of_nominal(const SampleContext& ctx, std::string_view kind,
                                                std::string_view modifier_name) {
  // Nominal yields of 100 and 0 give 10 and 0. The yields are finite here because build_sample
  // loads them through load_finite, so a negative value is the one case left that would produce
  // NaN.
  std::vector<double> out(ctx.nominal.size());
  for (std::size_t k = 0; k < ctx.nominal.size(); ++k) {
    if (ctx.nominal[k] < 0.0) {
      return fail(CoreError::validation(
          std::string(kind) + " '" + std::string(modifier_name) + "' of sample '" + ctx.sample.name + "' in channel '" +
          ctx.channel.name + "': bin " + std::to_string(k) + " has the negative nominal yield " +
          core::format_shortest(ctx.nominal[k]) + ", whose square root (the default uncertainty) is undefined"));
    }
    out[k] = std::sqrt(ctx.nominal[k]);
  }
  return out;
}

// A histogram of relative uncertainties made absolute with the nominal.
CoreResult<std::vector<double>> relative_times_nominal(ImportState& state, const SampleContext& ctx,
                                                       std::string_view kind, const std::string& histo_name,
                                                       const std::optional<std::string>& histo_path,
                                                       const std::optional<std::string>& input_file) {
  // The element's own file and directory each fall back to the sample's, independently. The
  // contents come back already tested for finite values.
  auto relative = load_contents(state, element_of(kind, "", ctx.sample, ctx.channel), histo_name,
                                either(histo_path, ctx.histo_path), either(input_file, ctx.input_file));
  if (!relative) return fail(relative.error());
  // The lengths must agree before the loop below, which indexes the nominal by the bins of the
  // relative histogram. With 0.1 in a bin whose nominal is 50, that loop leaves the absolute
  // uncertainty 5.
  if (relative->size() != ctx.nominal.size()) {
    return fail(CoreError::xml(std::string(kind) + " histogram '" + histo_name + "' bin count mismatch: got=" +
                               std::to_string(relative->size()) + " expected=" + std::to_string(ctx.nominal.size()) +
                               " (channel=" + ctx.channel.name + ")"));
  }
  // A relative uncertainty below 0 is no uncertainty at all.
  for (std::size_t k = 0; k < relative->size(); ++k) {
    if ((*relative)[k] < 0.0) {
      return fail(CoreError::xml(element_of(kind, "", ctx.sample, ctx.channel) + ": histogram '" + histo_name +
                                 "' holds the relative uncertainty " + core::format_shortest((*relative)[k]) +
                                 " in bin " + std::to_string(k) + "; relative uncertainties must not be negative"));
    }
    (*relative)[k] *= ctx.nominal[k];
  }
  return relative;
}

// Turns one XML element into its workspace modifier. The branch is chosen at compile time for each
// alternative of the variant, and uncertainties leave here as absolute numbers per bin. The first
// histogram that fails to load or to match ends the conversion.
CoreResult<Modifier> convert_modifier(ImportState& state, const SampleContext& ctx, const XmlModifier& element) {
  return std::visit(
      [&](const auto& e) -> CoreResult<Modifier> {
        using E = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<E, XmlNormFactor>) {
          // Only the name goes into the modifier. The value, limits and Const flag were collected
          // by record_norm_factor and reach the workspace through the measurements.
          return Modifier{Modifier::NormFactor{e.name}};
        } else if constexpr (std::is_same_v<E, XmlOverallSys>) {
          // High goes before low here and in the HistoSys pair below; swapping them would reverse
          // the direction of the variation.
          return Modifier{Modifier::NormSys{e.name, {e.high, e.low}}};
        } else if constexpr (std::is_same_v<E, XmlHistoSys>) {
          const std::string what = element_of("HistoSys", e.name, ctx.sample, ctx.channel);
          // Each variation resolves its file and directory separately, so the high one may come
          // from another file than the low one.
          auto hi = load_contents(state, what, e.histo_name_high, either(e.histo_path_high, ctx.histo_path),
                                  either(e.input_file_high, ctx.input_file));
          if (!hi) return fail(hi.error());
          auto lo = load_contents(state, what, e.histo_name_low, either(e.histo_path_low, ctx.histo_path),
                                  either(e.input_file_low, ctx.input_file));
          if (!lo) return fail(lo.error());
          // The pairs hold pointers, so going through the two variations copies neither their
          // names nor their contents. Both lengths are checked before either list is moved into
          // the modifier.
          for (const auto& [histogram, contents] : {std::pair{&e.histo_name_high, &*hi}, std::pair{&e.histo_name_low, &*lo}}) {
            if (auto ok = require_bins(contents->size(), ctx.nominal.size(), what, *histogram, "the nominal has");
                !ok) {
              return fail(ok.error());
            }
          }
          return Modifier{Modifier::HistoSys{e.name, {std::move(*hi), std::move(*lo)}}};
        } else if constexpr (std::is_same_v<E, XmlShapeSys>) {
          // A named histogram holds relative uncertainties and is scaled by the nominal; without
          // one the uncertainty is the square root of the yield. Both ways give absolute values.
          auto data = e.histo_name
                          ? relative_times_nominal(state, ctx, "ShapeSys", *e.histo_name, e.histo_path, e.input_file)
                          : sqrt_of_nominal(ctx, "ShapeSys", e.name);
          if (!data) return fail(data.error());
          return Modifier{Modifier::ShapeSys{e.name, std::move(*data)}};
        } else if constexpr (std::is_same_v<E, XmlShapeFactor>) {
          return Modifier{Modifier::ShapeFactor{e.name}};
        } else {
          // The last branch takes exactly this kind: a new kind must get its own.
          static_assert(std::is_same_v<E, XmlStatError>);
          // The name comes from the channel alone, so the samples of one channel share it. Pruning
          // and record_gammas find the modifiers that belong together by this name.
          const std::string name = "staterror_" + ctx.channel.name;
          // The uncertainty is taken from the first source present: the named histogram, then the
          // nominal's squared weights, then the square root of the yield.
          if (e.histo_name) {
            auto data = relative_times_nominal(state, ctx, "StatError", *e.histo_name, e.histo_path, e.input_file);
            if (!data) return fail(data.error());
            return Modifier{Modifier::StatError{name, std::move(*data)}};
          }
          if (ctx.nominal_sumw2) {
            const auto& sumw2 = *ctx.nominal_sumw2;
            // This is the first test of the squared weights. It has to precede the square roots
            // below: std::max(sumw2, 0.0) would pass an infinity through.
            if (auto ok = require_finite(sumw2, element_of("StatError", "", ctx.sample, ctx.channel),
                                         ctx.sample.histo_name, ctx.histo_path, ctx.input_file, /*sumw2=*/true);
                !ok) {
              return fail(ok.error());
            }
            std::vector<double> data(std::min(ctx.nominal.size(), sumw2.size()));
            // A squared weight of 4 gives the uncertainty 2. A negative one is taken as 0, because
            // its root would be NaN.
            for (std::size_t k = 0; k < data.size(); ++k) data[k] = std::sqrt(std::max(sumw2[k], 0.0));
            return Modifier{Modifier::StatError{name, std::move(data)}};
          }
          auto data = sqrt_of_nominal(ctx, "StatError", name);
          if (!data) return fail(data.error());
          return Modifier{Modifier::StatError{name, std::move(*data)}};
        }
      },
      element);
}

// Collects the settings of one NormFactor across the import. The first occurrence is stored, and
// later ones must agree with it, since one name is one parameter with a single value, range and
// Const flag.
CoreResult<void> record_norm_factor(ImportState& state, const XmlNormFactor& nf) {
  const NormFactorSetting incoming{nf.val, nf.low, nf.high, nf.constant};
  // An existing entry is left as it is by emplace, so the comparisons below are always against the
  // first occurrence.
  const auto [it, inserted] = state.norm_factors.emplace(nf.name, incoming);
  if (inserted) return {};
  const NormFactorSetting& first = it->second;
  const auto differs = [](double a, double b) { return std::abs(a - b) > kNormFactorTolerance; };
  if (differs(first.val, incoming.val) || differs(first.low, incoming.low) || differs(first.high, incoming.high)) {
    const auto triple = [](const NormFactorSetting& s) {
      return core::format_shortest(s.val) + "/" + core::format_shortest(s.low) + "/" + core::format_shortest(s.high);
    };
    return fail(CoreError::validation("NormFactor '" + nf.name +
                                      "' has inconsistent settings across channels/samples (existing val/lo/hi = " +
                                      triple(first) + "; new = " + triple(incoming) + ")"));
  }
  // Reached only when the numbers agree, so the message can speak of the Const flag alone.
  if (first.constant != incoming.constant) {
    const auto word = [](bool c) { return std::string(c ? "True" : "False"); };
    return fail(CoreError::validation("NormFactor '" + nf.name + "' is Const=" + word(first.constant) +
                                      " in one place and Const=" + word(incoming.constant) + " in another"));
  }
  return {};
}

// Every staterror modifier of `samples` named `name`, with its sample.
template <class Fn>
void for_each_stat_error(std::vector<pyhf::Sample>& samples, const std::string& name, Fn fn) {
  for (auto& sample : samples) {
    for (auto& modifier : sample.modifiers) {
      auto* stat = modifier.get_if<Modifier::StatError>();
      if (stat != nullptr && stat->name == name) fn(sample, *stat);
    }
  }
}

// Per-bin sums of nominal yields and squared uncertainties over the
// staterror modifiers of one name. The yield sums take the length of the
// first contributing nominal, the squares that of `squares_from_data` ? the
// first modifier's data : the same nominal. A later contribution adds over
// the bins that it and the sums all have.
struct StatSums {
  // Sum of the nominal yields in each bin, taken only from samples that carry the modifier.
  std::vector<double> yields;
  // Sum of the squared absolute uncertainties in each bin; its square root is the combined
  // uncertainty.
  std::vector<double> squares;
  // Set by the first contribution, which fixes both lengths for the rest.
  bool seen = false;
};

// Two samples with yields 100 and 50 and uncertainties 3 and 4 in a bin give the sums 150 and 9 +
// 16 = 25, a combined uncertainty of 5.
StatSums sum_stat_errors(std::vector<pyhf::Sample>& samples, const std::string& name, bool squares_from_data) {
  StatSums sums;
  for_each_stat_error(samples, name, [&](const pyhf::Sample& sample, const Modifier::StatError& stat) {
    if (!sums.seen) {
      sums.seen = true;
      sums.yields.assign(sample.data.size(), 0.0);
      sums.squares.assign(squares_from_data ? stat.data.size() : sample.data.size(), 0.0);
    }
    // A bin counts only where the sample has both a yield and an uncertainty; the loops below also
    // stop at the end of the sums.
    const std::size_t n = std::min(sample.data.size(), stat.data.size());
    for (std::size_t k = 0; k < n && k < sums.yields.size(); ++k) sums.yields[k] += sample.data[k];
    for (std::size_t k = 0; k < n && k < sums.squares.size(); ++k) sums.squares[k] += stat.data[k] * stat.data[k];
  });
  return sums;
}

// Zeroes the statistical uncertainty of bins where it is small for the channel's total. With the
// sums 150 and 25 the relative error is 5 / 150, about 0.033, which is below 0.05, so the bin is
// set to 0 in every sample with that modifier. The decision rests on the sum, not on each sample
// alone.
void prune_stat_errors(const XmlChannel& channel, std::vector<pyhf::Sample>& samples) {
  double threshold = kDefaultRelErrorThreshold;
  if (channel.stat_error_config && channel.stat_error_config->rel_error_threshold) {
    threshold = *channel.stat_error_config->rel_error_threshold;
  }
  // A threshold of 0 or below turns pruning off. The negated comparison sends NaN the same way.
  if (!(threshold > 0.0)) return;

  // Each name once, in the order first met, since the samples of a channel repeat the same name.
  std::vector<std::string> names;
  for (const auto& sample : samples) {
    for (const auto& modifier : sample.modifiers) {
      const auto* stat = modifier.get_if<Modifier::StatError>();
      if (stat != nullptr && std::find(names.begin(), names.end(), stat->name) == names.end()) {
        names.push_back(stat->name);
      }
    }
  }
  for (const auto& name : names) {
    // With false, both sums take the length of the first nominal, so one index k is valid for both
    // in the loop below.
    const StatSums sums = sum_stat_errors(samples, name, /*squares_from_data=*/false);
    std::vector<bool> pruned(sums.yields.size(), false);
    for (std::size_t k = 0; k < sums.yields.size(); ++k) {
      // A bin without a positive total yield has no meaningful ratio. It gets 0, which the next
      // line does not prune.
      const double rel = sums.yields[k] > 0.0 ? std::sqrt(sums.squares[k]) / sums.yields[k] : 0.0;
      // The comparison is strict: a bin exactly at the threshold keeps its uncertainty.
      pruned[k] = rel > 0.0 && std::isfinite(rel) && rel < threshold;
    }
    for_each_stat_error(samples, name, [&](const pyhf::Sample&, Modifier::StatError& stat) {
      for (std::size_t k = 0; k < stat.data.size() && k < pruned.size(); ++k) {
        if (pruned[k]) stat.data[k] = 0.0;
      }
    });
  }
}

// A channel without a StatErrorConfig counts as Poisson. Otherwise the type is compared without
// regard to case, so "POISSON" and "Poisson" both match.
bool uses_poisson_constraint(const XmlChannel& channel) {
  if (!channel.stat_error_config) return true;
  const std::string& type = channel.stat_error_config->constraint_type;
  std::string lower(type.size(), '\0');
  // Only the ASCII letters A to Z are changed, so the result does not depend on the locale: 'P' is
  // 80, and 80 + 32 is 112, 'p'.
  std::transform(type.begin(), type.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower == "poisson";
}

// Stores the combined relative uncertainty of each bin for the measurements. With a yield sum of
// 150 and a square sum of 225 in bin 0 of channel "SR", "staterror_SR[0]" gets 15 / 150 = 0.1.
// Channels with another constraint type add nothing.
void record_gammas(ImportState& state, const XmlChannel& channel, std::vector<pyhf::Sample>& samples) {
  if (!uses_poisson_constraint(channel)) return;
  const std::string name = "staterror_" + channel.name;
  const StatSums sums = sum_stat_errors(samples, name, /*squares_from_data=*/true);
  // The two sums may differ in length here, since the squares follow the first modifier's data;
  // only bins present in both are used.
  const std::size_t n = std::min(sums.yields.size(), sums.squares.size());
  for (std::size_t k = 0; k < n; ++k) {
    // Skips bins with no positive yield, where the ratio is undefined, and bins whose uncertainty
    // is zero, which includes the pruned ones.
    if (!(sums.yields[k] > 0.0 && sums.squares[k] > 0.0)) continue;
    const double rel = std::sqrt(sums.squares[k]) / sums.yields[k];
    if (std::isfinite(rel)) state.gammas.insert_or_assign(name + "[" + std::to_string(k) + "]", rel);
  }
}

// Builds one sample: the nominal is loaded and matched to the data's bins first, because the
// modifiers are checked against it and scaled by it.
CoreResult<pyhf::Sample> build_sample(ImportState& state, const XmlChannel& channel, const XmlSample& sample,
                                      std::size_t data_bins) {
  // References into the sample or the channel, both of which outlive this call; the context below
  // keeps them without copying.
  const auto& input_file = either(sample.input_file, channel.input_file);
  const auto& histo_path = either(sample.histo_path, channel.histo_path);
  auto nominal = load_finite(state, "sample '" + sample.name + "' in channel '" + channel.name + "'", sample.histo_name,
                             histo_path, input_file);
  if (!nominal) return fail(nominal.error());
  // The data histogram sets the bin count for the channel, so two samples that both pass also
  // agree with each other.
  if (auto ok = require_bins(nominal->bin_contents.size(), data_bins,
                             "sample '" + sample.name + "' in channel '" + channel.name + "'", sample.histo_name,
                             "the channel's data histogram '" + channel.data.histo_name + "' has");
      !ok) {
    return fail(ok.error());
  }

  // A separate pass before any modifier is converted, so conflicting NormFactor settings are
  // reported before the sample's modifier histograms are read.
  for (const auto& element : sample.modifiers) {
    if (const auto* nf = std::get_if<XmlNormFactor>(&element)) {
      if (auto ok = record_norm_factor(state, *nf); !ok) return fail(ok.error());
    }
  }

  pyhf::Sample out{sample.name, nominal->bin_contents, {}};
  // The modifier needs both conditions: the sample is normalized by theory, and some measurement
  // gives luminosity an uncertainty. Otherwise the sample has no luminosity parameter.
  if (sample.normalize_by_theory && state.lumi_wanted) out.modifiers.push_back(Modifier::Lumi{state.lumi_name});
  // The context refers to out.data, so that list must stay unchanged while modifiers are added.
  // The loaded histogram must stay alive too, for its squared weights.
  const SampleContext ctx{channel, sample, input_file, histo_path, out.data, nominal->sumw2};
  for (const auto& element : sample.modifiers) {
    auto modifier = convert_modifier(state, ctx, element);
    if (!modifier) return fail(modifier.error());
    out.modifiers.push_back(std::move(*modifier));
  }
  return out;
}

// Loads the observed data first, as its length is what each sample is checked against. The channel
// reaches the workspace only after all its samples are built, so a failure adds neither the
// channel nor its observation.
CoreResult<void> build_channel(ImportState& state, const XmlChannel& channel, pyhf::Workspace& ws) {
  auto observed = load_contents(state, "data of channel '" + channel.name + "'", channel.data.histo_name,
                                either(channel.data.histo_path, channel.histo_path),
                                either(channel.data.input_file, channel.input_file));
  if (!observed) return fail(observed.error());
  std::vector<pyhf::Sample> samples;
  samples.reserve(channel.samples.size());
  for (const auto& sample : channel.samples) {
    auto built = build_sample(state, channel, sample, observed->size());
    if (!built) return fail(built.error());
    samples.push_back(std::move(*built));
  }
  // Pruning must come before the gammas are recorded: they are computed from the uncertainties it
  // leaves, and a pruned bin must not get one.
  prune_stat_errors(channel, samples);
  record_gammas(state, channel, samples);
  // The channel and its observation are added together under one name, which is what ties them in
  // the workspace.
  ws.channels.push_back({channel.name, std::move(samples)});
  ws.observations.push_back({channel.name, std::move(*observed)});
  return {};
}

// Two channel documents declaring one channel would give a workspace with
// the channel twice, which no reader takes back.
CoreResult<void> require_distinct_channels(const XmlCombination& combination, const std::vector<XmlChannel>& channels) {
  // Channel name to the index of the document that declared it first, so that the message can name
  // both documents.
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto [it, fresh] = first.emplace(channels[i].name, i);
    if (fresh) continue;
    const auto document = [&](std::size_t k) {
      // The channels are passed separately from the combination, so there may be fewer inputs than
      // channels; the index then stands in for the path.
      return k < combination.inputs.size() ? "'" + combination.inputs[k].string() + "'"
                                           : "channel document " + std::to_string(k);
    };
    return fail(CoreError::xml("channel '" + channels[i].name + "' is declared by both " + document(it->second) +
                               " and " + document(i)));
  }
  return {};
}

// Numbers derived from finite histograms can still overflow (a relative
// uncertainty times a huge nominal); nothing non-finite leaves the import.
CoreResult<void> require_finite_workspace(const pyhf::Workspace& ws) {
  const auto check = [](const std::vector<double>& values, const std::string& what) -> CoreResult<void> {
    if (const auto bad = first_non_finite(values)) {
      return fail(CoreError::validation(what + ": bin " + std::to_string(*bad) + " is " +
                                        core::format_shortest(values[*bad]) + "; the values must be finite"));
    }
    return {};
  };
  // Only the modifiers are walked. The nominal yields and the observed data were tested when they
  // were loaded and are copied or moved unchanged since then.
  for (const auto& channel : ws.channels) {
    for (const auto& sample : channel.samples) {
      for (const auto& modifier : sample.modifiers) {
        const std::string what = std::string(modifier.type_text()) + " '" + std::string(modifier.name()) +
                                 "' of sample '" + sample.name + "' in channel '" + channel.name + "'";
        using Lists = std::vector<const std::vector<double>*>;
        // The numbers of each kind; a new kind does not build until it is listed.
        const Lists lists = std::visit(
            core::Overloaded{
                [](const Modifier::NormFactor&) { return Lists{}; },
                [](const Modifier::NormSys&) { return Lists{}; },  // factors read as finite numbers
                [](const Modifier::HistoSys& m) { return Lists{&m.data.hi_data, &m.data.lo_data}; },
                [](const Modifier::ShapeSys& m) { return Lists{&m.data}; },
                [](const Modifier::ShapeFactor&) { return Lists{}; },
                [](const Modifier::StatError& m) { return Lists{&m.data}; },
                [](const Modifier::Lumi&) { return Lists{}; },
                [](const Modifier::TemplateMorphing& m) {
                  // The list holds pointers into the modifier, one for each bin's coefficients.
                  // They stay valid because the workspace is const and outlives the loop.
                  Lists out;
                  for (const auto& bin : m.data.coefficients) out.push_back(&bin);
                  return out;
                },
                [](const Modifier::Unknown&) { return Lists{}; },
            },
            modifier.value);
        for (const auto* list : lists) {
          if (auto ok = check(*list, what); !ok) return ok;
        }

      }
    }
  }
  return {};
}

// The HistFactory element a workspace modifier kind comes from.
std::string_view element_of(Modifier::Kind kind) {
  // The two kinds without an element of their own break out to the workspace's type text. There is
  // no default label, so a compiler that warns about unhandled enumerators can point out a new
  // kind.
  switch (kind) {
    case Modifier::Kind::NormFactor:
      return "NormFactor";
    case Modifier::Kind::NormSys:
      return "OverallSys";
    case Modifier::Kind::HistoSys:
      return "HistoSys";
    case Modifier::Kind::ShapeSys:
      return "ShapeSys";
    case Modifier::Kind::ShapeFactor:
      return "ShapeFactor";
    case Modifier::Kind::StatError:
      return "StatError";
    case Modifier::Kind::Lumi:
      return "luminosity (NormalizeByTheory)";
    case Modifier::Kind::TemplateMorphing:
    case Modifier::Kind::Unknown:
      break;
  }
  return Modifier::kind_type_text(kind);
}

// ROOT names the parameters of the elements apart (a NormFactor `x`, an
// OverallSys or HistoSys `alpha_x`, a ShapeSys bin `gamma_x_bin_0`); the
// workspace names each by its element's Name, as pyhf's import does, so one
// Name on elements of two kinds would be one parameter there. Refused, as is
// a ShapeSys Name on samples of two channels or two samples of one channel.
CoreResult<void> require_one_kind_per_name(const pyhf::Workspace& ws) {
  // The function name is overloaded in this file; the parameter type of the callee selects the
  // version that takes a kind.
  if (auto ok = pyhf::check_per_bin_places(ws, element_of); !ok) return ok;
  // Measurements often share a parameter of interest, and the set checks each one once. The views
  // point into the workspace's measurements, which do not change here.
  std::set<std::string_view> pois;
  for (const auto& m : ws.measurements) pois.insert(m.config.poi);
  for (std::string_view poi : pois) {
    auto ok = pyhf::check_parameter_kinds(ws, poi, element_of);
    if (ok) continue;
    // The original message is kept and extended, because a name clash that is legal in ROOT would
    // otherwise be hard to understand.
    return fail(CoreError::validation(
        ok.error().payload_text() +
        " (ROOT keeps such parameters apart by its prefixes alpha_ and gamma_, but the workspace names each by the "
        "element's Name, and would make them one)"));
  }
  return {};
}

void put_in_canonical_order(pyhf::Workspace& ws) {
  // Channels and observations are sorted by the same key, and channel names are distinct by now,
  // so entry i of one list still belongs to entry i of the other.
  const auto by_name = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::stable_sort(ws.channels.begin(), ws.channels.end(), by_name);
  std::stable_sort(ws.observations.begin(), ws.observations.end(), by_name);
  // The measurements keep the XML's order: the first one is the one every
  // command fits when none is chosen, as the XML's first is for other tools.
  for (auto& measurement : ws.measurements) {
    auto& params = measurement.config.parameters;
    std::stable_sort(params.begin(), params.end(), by_name);
  }
  for (auto& channel : ws.channels) {
    for (auto& sample : channel.samples) {
      // The sort is stable: modifiers that the ordering treats as equal keep the order in which
      // build_sample added them.
      std::stable_sort(sample.modifiers.begin(), sample.modifiers.end(), pyhf::modifier_order);
    }
  }
}

}  // namespace

// Builds the workspace from parsed documents and any histogram source, without touching files
// itself. The channels come first because they fill the NormFactor settings and gammas that the
// measurements read. The first error ends the build.
CoreResult<pyhf::Workspace> build_histfactory_workspace(const XmlCombination& combination,
                                                        const std::vector<XmlChannel>& channels,
                                                        HistogramSource& source) {
  ImportState state{source, {}, {}, false, luminosity_name(combination)};
  // Must be settled before the channels are built, since build_sample reads it. One measurement
  // with a positive LumiRelErr is enough, as all measurements share the same samples.
  state.lumi_wanted = std::any_of(combination.measurements.begin(), combination.measurements.end(),
                                  [](const XmlMeasurement& m) { return m.lumi_rel_err > 0.0; });
  // Runs before any histogram is loaded, so a duplicate channel is reported without reading its
  // data.
  if (auto ok = require_distinct_channels(combination, channels); !ok) return fail(ok.error());
  pyhf::Workspace ws;
  for (const auto& channel : channels) {
    if (auto ok = build_channel(state, channel, ws); !ok) return fail(ok.error());
  }
  // Stops non-finite numbers before anything is derived from the finished channels.
  if (auto ok = require_finite_workspace(ws); !ok) return fail(ok.error());
  ModifierNames modifier_names = collect_modifier_names(ws);
  // The luminosity name is set explicitly, so the measurements know it even when no sample carries
  // the modifier.
  modifier_names.lumi = state.lumi_name;
  for (const auto& measurement : combination.measurements) {
    ws.measurements.push_back(
        build_workspace_measurement(measurement, state.norm_factors, state.gammas, modifier_names));
  }
  ws.version = "1.0.0";
  // Placed after the measurements are built, because the check takes the parameters of interest
  // from them.
  if (auto ok = require_one_kind_per_name(ws); !ok) return fail(ok.error());
  put_in_canonical_order(ws);
  return ws;
}

// The entry point for an export on disk: it parses the documents, builds the workspace through a
// RootHistogramSource, then warns about settings that bind to nothing. The warnings do not change
// the result.
CoreResult<pyhf::Workspace> histfactory_xml_to_workspace(const std::filesystem::path& combination_path,
                                                         const std::optional<std::filesystem::path>& base_dir) {
  const std::filesystem::path base = base_dir ? *base_dir : default_base_dir(combination_path);
  auto combination = parse_combination_xml(combination_path);
  if (!combination) return fail(combination.error());
  auto channels = parse_channel_files(base, combination->inputs);
  if (!channels) return fail(channels.error());
  // One source for the whole import, so its cache opens a ROOT file once even when many samples
  // and variations use it.
  RootHistogramSource source(base);
  auto ws = build_histfactory_workspace(*combination, *channels, source);
  if (!ws) return ws;
  // A setting naming no parameter is kept, as pyhf keeps it; a misspelt
  // name would leave the parameter it meant as it is, so each is named.
  ModifierNames names = collect_modifier_names(*ws);
  // The same luminosity name as the build used; with another one, a setting for luminosity could
  // be judged by the wrong name.
  names.lumi = luminosity_name(*combination);
  for (const auto& measurement : combination->measurements) {
    for (const std::string& entry : unbound_measurement_entries(measurement, names)) {
      core::log::warn("qx_translate::histfactory::import",
                      combination_path.string() + ": Measurement '" + measurement.name + "': " + entry +
                          "; the setting changes nothing",
                      {{"file", combination_path.string()}, {"measurement", measurement.name}});
    }
  }
  return ws;
}

}  // namespace qx::translate::histfactory
