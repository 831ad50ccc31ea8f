// The conversion of a cabinetry configuration into a workspace; see
// convert.hpp.
#include "translate/cabinetry/convert.hpp"

#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"

namespace qx::translate::cabinetry {

namespace {

using pyhf::Modifier;

// Assembles a pyhf workspace from a configuration and histograms made beforehand.
// cabinetry_to_workspace first refuses blocks that would take no effect, then makes one channel
// per region and, in it, one sample for each block that is not data and admits the region.
// build_sample attaches the modifiers: normalisation factors, then systematics, then the
// staterror. build_measurement adds the POI and the settings of the parameters, tied to the
// modifiers by name alone. The first error ends the conversion, and no partial workspace is
// returned.
const PrebuiltHistograms* find_histograms(const std::vector<PrebuiltHistograms>& histograms, const std::string& region,
                                          const std::string& sample) {
  for (const auto& h : histograms) {
    if (h.region == region && h.sample == sample) return &h;
  }
  return nullptr;
}

// The name to pass is the modifier name, as systematic_modifiers does. The first match wins, and
// the pointer is good only as long as `h` is.
const PrebuiltVariation* find_variation(const PrebuiltHistograms& h, const std::string& name) {
  for (const auto& v : h.systematics) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// The normsys factors 1 + Normalization of each direction (1 when absent).
Modifier::NormSys norm_sys(const std::string& name, const SystematicBlock& s) {
  // Shifts of 0.1 up and -0.05 down give the factors 1.1 and 0.95, up first.
  return Modifier::NormSys{name, {1.0 + s.up.normalization.value_or(0.0), 1.0 + s.down.normalization.value_or(0.0)}};
}

// No values sum to 0, which norm_plus_shape refuses like any other sum that is not above 0.
double sum_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

// cabinetry's modifiers of a NormPlusShape systematic with templates: the
// normalisation effect of each template (its sum over the nominal's) as a
// normsys, and the templates scaled to the nominal's sum as a histosys. With
// Symmetrize, the up template is normalised first and then mirrored: down =
// 2 nominal - up, its factor 2 - hi.
CabinetryResult<std::vector<Modifier>> norm_plus_shape(const std::string& name, const SystematicBlock& s,
                                                       const RegionBlock& region, const SampleBlock& sample,
                                                       const PrebuiltHistograms& h, const PrebuiltVariation& v) {
  const auto undefined = [&](std::string reason) {
    return std::unexpected(CabinetryError(CabinetryError::UndefinedSplit{region.name, sample.name, name, reason}));
  };
  const double nominal = sum_of(h.nominal);
  // The nominal sum divides each template's sum below. Writing the test as a negation also catches
  // NaN, which a plain <= 0 would miss.
  if (!(nominal > 0.0)) return undefined("the nominal sums to " + core::format_shortest(nominal));
  const auto normalised = [&](const std::vector<double>& t, std::string_view which,
                              double& factor) -> CabinetryResult<std::vector<double>> {
    const double sum = sum_of(t);
    if (!(sum > 0.0)) return undefined("the " + std::string(which) + " template sums to " + core::format_shortest(sum));
    // Dividing by the factor brings the template to the nominal's sum. For a nominal {10, 30} and
    // a template {12, 36} the factor is 48 / 40 = 1.2 and the result {10, 30}: the whole effect
    // goes to the normsys and no change of shape is left.
    factor = sum / nominal;
    std::vector<double> out = t;
    for (double& x : out) x /= factor;
    return out;
  };
  double hi = 1.0;
  double lo = 1.0;
  auto up = normalised(v.up, "up", hi);
  if (!up) return std::unexpected(std::move(up.error()));
  std::vector<double> down;
  if (s.down.symmetrize) {
    // A factor of 1.2 mirrors to 0.8; one of 2 or more would mirror to 0 or below and is refused.
    lo = 2.0 - hi;
    if (!(lo > 0.0)) {
      return undefined("the up template's factor " + core::format_shortest(hi) + " mirrors to " +
                       core::format_shortest(lo) + ", no factor above 0");
    }
    down.resize(h.nominal.size());
    // Since `up` already has the nominal's sum, the mirrored template has it too: nominal {10, 30}
    // and scaled up {12, 28} give {8, 32}, again 40. Mirroring the unscaled template would count
    // the normalisation twice, here and in the normsys.
    for (std::size_t k = 0; k < down.size() && k < up->size(); ++k) down[k] = 2.0 * h.nominal[k] - (*up)[k];
  } else {
    auto scaled = normalised(v.down, "down", lo);
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    down = std::move(*scaled);
  }
  std::vector<Modifier> out;
  // The normsys and the histosys share one name, and so in pyhf one parameter moves normalisation
  // and shape together.
  out.emplace_back(Modifier::NormSys{name, {hi, lo}});
  out.emplace_back(Modifier::HistoSys{name, {std::move(*up), std::move(down)}});
  return out;
}

// The systematic's modifiers for one sample. A shape systematic without
// templates falls back on its normalisation when both directions give one;
// with neither it would leave the sample in silence, so it is refused.
CabinetryResult<std::vector<Modifier>> systematic_modifiers(const SystematicBlock& s, const RegionBlock& region,
                                                            const SampleBlock& sample, const PrebuiltHistograms& h) {
  const std::string& name = s.modifier_name ? *s.modifier_name : s.name;
  if (s.type == SystematicType::Normalization) return std::vector<Modifier>{norm_sys(name, s)};
  // Templates take precedence: when they are found, Up.Normalization and Down.Normalization of a
  // shape systematic are not used.
  if (const PrebuiltVariation* v = find_variation(h, name)) return norm_plus_shape(name, s, region, sample, h, *v);
  if (s.up.normalization && s.down.normalization) return std::vector<Modifier>{norm_sys(name, s)};
  return std::unexpected(CabinetryError(CabinetryError::MissingVariation{region.name, sample.name, s.name, name}));
}

CabinetryResult<std::vector<double>> staterror_data(const RegionBlock& region, const SampleBlock& sample,
                                                    const PrebuiltHistograms& h) {
  // Uncertainties that come with the histograms are taken as they are. Otherwise each bin gets the
  // Poisson error, the root of its content: 100 gives 10, an empty bin 0.
  if (!h.stat_uncertainties.empty()) return h.stat_uncertainties;
  std::vector<double> out(h.nominal.size());
  for (std::size_t k = 0; k < h.nominal.size(); ++k) {
    // The root of a negative content would be NaN, so the bin is reported with its index and
    // value.
    if (h.nominal[k] < 0.0) {
      return std::unexpected(
          CabinetryError(CabinetryError::NegativeNominal{region.name, sample.name, k, h.nominal[k]}));
    }
    out[k] = std::sqrt(h.nominal[k]);
  }
  return out;
}

CabinetryResult<pyhf::Sample> build_sample(const CabinetryConfig& config, const RegionBlock& region,
                                           const SampleBlock& block, const PrebuiltHistograms& h) {
  pyhf::Sample sample{block.name, h.nominal, {}};
  for (const auto& nf : config.norm_factors) {
    if (filter_matches(nf.samples, block.name) && filter_matches(nf.regions, region.name)) {
      // Only the name goes into the modifier; the nominal value and the bounds belong to the
      // parameter and are set once in build_measurement.
      sample.modifiers.emplace_back(Modifier::NormFactor{nf.name, std::nullopt});
    }
  }
  for (const auto& s : config.systematics) {
    if (!filter_matches(s.samples, block.name) || !filter_matches(s.regions, region.name)) continue;
    auto m = systematic_modifiers(s, region, block, h);
    // One systematic that cannot be built fails the whole sample; it is not left out.
    if (!m) return std::unexpected(std::move(m.error()));
    for (Modifier& one : *m) sample.modifiers.push_back(std::move(one));
  }
  if (!block.disable_staterror) {
    auto data = staterror_data(region, block, h);
    if (!data) return std::unexpected(std::move(data.error()));
    // The name depends on the region alone, so all samples of a channel share one staterror, as
    // pyhf expects. General.Fixed refers to it by this same spelling.
    sample.modifiers.emplace_back(Modifier::StatError{"staterror_" + region.name, std::move(*data)});
  }
  return sample;
}

pyhf::Measurement build_measurement(const CabinetryConfig& config) {
  pyhf::Measurement m;
  m.name = config.general.measurement;
  // A POI that is given wins, then the first normalisation factor as written; with neither, the
  // field is left as constructed.
  if (!config.general.poi.empty()) {
    m.config.poi = config.general.poi;
  } else if (!config.norm_factors.empty()) {
    m.config.poi = config.norm_factors.front().name;
  }
  auto& parameters = m.config.parameters;
  for (const auto& nf : config.norm_factors) {
    pyhf::ParameterConfig p;
    p.name = nf.name;
    if (nf.nominal) p.inits = {*nf.nominal};
    if (nf.bounds) p.bounds = {{nf.bounds->lower, nf.bounds->upper}};
    parameters.push_back(std::move(p));
  }
  for (const auto& fixed : config.general.fixed) {
    // Runs after the normalisation factors so that fixing one of them changes the entry made
    // above: its bounds stay, and the fixed value replaces its nominal. Other parameters, such as
    // a systematic's modifier, have no entry yet and get one here.
    auto it = std::find_if(parameters.begin(), parameters.end(),
                           [&](const pyhf::ParameterConfig& p) { return p.name == fixed.name; });
    if (it == parameters.end()) {
      pyhf::ParameterConfig p;
      p.name = fixed.name;
      parameters.push_back(std::move(p));
      // push_back invalidates the end iterator held in `it`, so the position of the new entry is
      // taken afresh.
      it = parameters.end() - 1;
    }
    it->fixed = true;
    it->inits = {fixed.value};
  }
  return m;
}

// Whether a filter is an empty list: the block is kept off every sample on
// purpose.
bool names_nothing(const std::optional<StringOrArray>& filter) {
  // An absent filter and a single string both yield a null pointer, so only an explicit `[]`
  // counts.
  const auto* list = filter ? std::get_if<std::vector<std::string>>(&filter->value) : nullptr;
  return list != nullptr && list->empty();
}

// A NormFactor or systematic whose Samples and Regions leave it no sample of
// any region but data samples would take no effect (a POI so left would give
// a workspace no fit reads); `Samples: []` keeps a block off on purpose.
CabinetryResult<void> check_blocks_apply(const CabinetryConfig& config) {
  const auto reaches = [&](const std::optional<StringOrArray>& samples, const std::optional<StringOrArray>& regions) {
    for (const auto& region : config.regions) {
      for (const auto& sample : config.samples) {
        // These are the conditions by which cabinetry_to_workspace admits a sample and
        // build_sample attaches a modifier. They have to change together, or a block without
        // effect would pass, or a working one be refused.
        if (!sample.data && filter_matches(sample.regions, region.name) && filter_matches(samples, sample.name) &&
            filter_matches(regions, region.name)) {
          return true;
        }
      }
    }
    return false;
  };
  const std::string tail =
      " applies to no sample of any region (its Samples and Regions, and the samples' Regions, leave none, or only "
      "data samples): it would take no effect; give it `Samples: []` to keep it off every sample on purpose";
  for (std::size_t i = 0; i < config.norm_factors.size(); ++i) {
    const NormFactorBlock& nf = config.norm_factors[i];
    // The deliberate `Samples: []` is tested first, because it reaches no sample either. An empty
    // Regions list is not excused in this way.
    if (names_nothing(nf.samples) || reaches(nf.samples, nf.regions)) continue;
    return std::unexpected(CabinetryError(
        CabinetryError::NoEffect{"NormFactors[" + std::to_string(i) + "] '" + nf.name + "'" + tail}));
  }
  for (std::size_t i = 0; i < config.systematics.size(); ++i) {
    const SystematicBlock& s = config.systematics[i];
    if (names_nothing(s.samples) || reaches(s.samples, s.regions)) continue;
    return std::unexpected(CabinetryError(
        CabinetryError::NoEffect{"Systematics[" + std::to_string(i) + "] '" + s.name + "'" + tail}));
  }
  return {};
}

}  // namespace

CabinetryResult<pyhf::Workspace> cabinetry_to_workspace(const CabinetryConfig& config,
                                                        const std::vector<PrebuiltHistograms>& histograms,
                                                        const std::vector<pyhf::Observation>& observations) {
  if (auto ok = check_blocks_apply(config); !ok) return std::unexpected(std::move(ok.error()));
  pyhf::Workspace ws;
  ws.channels.reserve(config.regions.size());
  for (const auto& region : config.regions) {
    pyhf::Channel channel{region.name, {}};
    for (const auto& block : config.samples) {
      // Data samples contribute only the observations the caller hands in.
      if (block.data || !filter_matches(block.regions, region.name)) continue;
      const PrebuiltHistograms* h = find_histograms(histograms, region.name, block.name);
      // A sample admitted to a region must have its histogram; skipping it would quietly drop its
      // yield from the channel.
      if (h == nullptr) {
        return std::unexpected(CabinetryError(CabinetryError::MissingHistogram{region.name, block.name}));
      }
      auto sample = build_sample(config, region, block, *h);
      if (!sample) return std::unexpected(std::move(sample.error()));
      channel.samples.push_back(std::move(*sample));
    }
    // A region that admits no sample still becomes a channel, with an empty list of samples.
    ws.channels.push_back(std::move(channel));
  }
  ws.observations = observations;
  ws.measurements.push_back(build_measurement(config));
  // The version of the pyhf workspace schema, not of the analysis.
  ws.version = "1.0.0";
  return ws;
}

}  // namespace qx::translate::cabinetry
