// NTUP-mode assembly and the import's entry point; see assembly.hpp.
#include "translate/trex/assembly.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "core/try.hpp"
#include "core/unicode_space.hpp"
#include "root/expr/compiled_expr.hpp"
#include "translate/trex/fittable.hpp"
#include "translate/trex/hist_mode.hpp"
#include "translate/trex/job_model.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using core::trim_unicode_lenient;

bool is_blank(const std::string& text) { return trim_unicode_lenient(text).empty(); }

struct RegionOverride {
  std::optional<std::string> selection;
  std::optional<std::string> weight;
  std::optional<std::string> variable;
};

// Lookups gathered from the raw blocks before the configuration is built on;
// keyed by block names as written (before any region-name split).
struct PreScan {
  std::map<std::pair<std::string, std::string>, RegionOverride> overrides;  // (region, sample)
  std::map<std::string, std::string> sample_selection;
  std::map<std::string, std::string> sample_variable;
  std::map<std::string, std::string> region_weight;
};

// The last entry of `key`, or when the block has none, of `fallback`.
const std::string* last_or(const TrexBlock& b, std::string_view key, std::string_view fallback) {
  if (const std::string* v = last_value(b.entries, key)) return v;
  return last_value(b.entries, fallback);
}

void set_if_filled(std::optional<std::string>& field, const std::string* value) {
  if (value != nullptr && !is_blank(*value)) field = *value;
}

// The regions a Region block name stands for: one per item of a name with
// ";" (the split of the configuration model), else the name itself.
std::vector<std::string> split_region_names(const std::string& name) {
  if (name.find(';') == std::string::npos) return {name};
  std::vector<std::string> names = split_trex_semicolon_list(name);
  if (names.size() == 1) return {name};
  return names;
}

PreScan pre_scan(const TrexDocument& doc) {
  PreScan p;
  for (const TrexBlock& b : doc.blocks) {
    if (b.kind == TrexBlockKind::Sample) {
      const std::string* selection = last_or(b, "Selection", "Cut");
      const std::string* variable = last_or(b, "Variable", "Var");
      if (!has_trex_file_key(b)) {
        if (!b.parent_region) continue;
        // Keyed by the regions the enclosing block's name stands for, so that
        // an override inside "SR;CR" holds in both.
        for (const std::string& region : split_region_names(*b.parent_region)) {
          RegionOverride& o = p.overrides[{region, b.name}];
          set_if_filled(o.selection, selection);
          set_if_filled(o.weight, last_value(b.entries, "Weight"));
          set_if_filled(o.variable, variable);
        }
      } else {
        if (selection != nullptr && !is_blank(*selection)) p.sample_selection[b.name] = *selection;
        if (variable != nullptr && !is_blank(*variable)) p.sample_variable[b.name] = *variable;
      }
    } else if (b.kind == TrexBlockKind::Region && !b.parent_region && !b.parent_sample) {
      // Weight and MCweight are one setting (the key check refuses both).
      if (const std::string* w = last_or(b, "Weight", "MCweight"); w != nullptr && !is_blank(*w)) {
        for (const std::string& region : split_region_names(b.name)) p.region_weight[region] = *w;
      }
    }
  }
  return p;
}

std::optional<std::string> join(const std::vector<std::optional<std::string>>& parts, std::string_view op) {
  std::optional<std::string> out;
  for (const auto& part : parts) {
    if (!part || is_blank(*part)) continue;
    const std::string_view t = trim_unicode_lenient(*part);
    if (!out) {
      out = "(" + std::string(t) + ")";
    } else {
      *out += " " + std::string(op) + " (" + std::string(t) + ")";
    }
  }
  return out;
}

template <class Map>
std::optional<std::string> lookup(const Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  return it != map.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

// A sample's selection (its own, or of its override in a region) compiles on
// its own: "compiling the selection of sample 'S' in region 'R': {error}".
core::CoreResult<void> check_selection(const std::optional<std::string>& selection, const std::string& region,
                                       const std::string& sample) {
  if (!selection || is_blank(*selection)) return {};
  auto compiled = root::expr::CompiledExpr::compile(*selection);
  if (compiled) return {};
  return core::fail(core::CoreError::root_file("compiling the selection of sample '" + sample + "' in region '" +
                                               region + "': " + compiled.error().to_string()));
}

// A region's variable and selection compile: "compiling the variable of
// region 'R': {error}", naming the region a fault in either comes from.
core::CoreResult<void> check_region_expressions(const TrexRegion& region) {
  const std::pair<std::string_view, const std::optional<std::string>*> expressions[] = {
      {"variable", &region.variable}, {"selection", &region.selection}};
  for (const auto& [what, text] : expressions) {
    if (!*text || is_blank(**text)) continue;
    auto compiled = root::expr::CompiledExpr::compile(**text);
    if (compiled) continue;
    return core::fail(core::CoreError::validation("compiling the " + std::string(what) + " " + trex_quoted(**text) +
                                                  " of region '" + region.name + "': " + compiled.error().to_string()));
  }
  return {};
}

bool holds_or_all(const std::vector<std::string>& items, std::string_view name) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& i) { return i == name || trex_key_equals(i, "all"); });
}

bool holds(const std::vector<std::string>& items, std::string_view name) {
  return std::find(items.begin(), items.end(), name) != items.end();
}

// A NormFactor block's Regions leave its factor out of the other regions,
// as TRExFitter does; a factor that no block restricts applies everywhere.
bool norm_factor_applies(const TrexConfig& config, std::string_view factor, std::string_view region) {
  for (const TrexNormFactor& f : config.norm_factors) {
    if (f.name == factor && f.regions && !holds_or_all(*f.regions, region)) return false;
  }
  return true;
}

bool systematic_applies(const TrexSystematic& s, const std::string& sample, const std::string& region) {
  if (!s.samples.empty() && !holds_or_all(s.samples, sample)) return false;
  if (s.regions && !holds_or_all(*s.regions, region)) return false;
  if (s.exclude && (holds(*s.exclude, sample) || holds(*s.exclude, region))) return false;
  if (s.exclude_regions && holds(*s.exclude_regions, region)) return false;
  return true;
}

core::CoreError empty_weight(const TrexSystematic& s, std::string_view which) {
  return core::CoreError::validation("Systematic '" + s.name + "' empty " + std::string(which));
}

// Where a sample's ntuples lie in a region: its own NtuplePath(s), else the
// region's, else the job's.
const std::optional<std::vector<std::string>>& paths_of(const TrexSample& sample, const TrexRegion& region,
                                                        const TrexConfig& config) {
  if (sample.ntuple_paths) return sample.ntuple_paths;
  return region.ntuple_paths ? region.ntuple_paths : config.ntuple_paths;
}

// The files of a sample: its File or Path as written, or its NtupleFile(s)
// names under its ntuple paths.
std::vector<std::filesystem::path> files_of(const TrexSample& sample, const TrexRegion& region,
                                            const TrexConfig& config) {
  if (sample.file) return {*sample.file};
  if (sample.ntuple_files) return trex_ntuple_file_paths(*sample.ntuple_files, paths_of(sample, region, config));
  return {};
}

// "line 80: Sample 'ttlight' NtupleFile, in region 'SR'": where a fill's
// files are given.
std::string origin_in(const std::string& place, const std::string& region) {
  return place.empty() ? std::string() : place + ", in region '" + region + "'";
}

// What one sample, in one region, is built from; `nominal_of` gives the
// nominal of another sample there as a variation side (SampleUp).
struct SampleBasis {
  const TrexSample& sample;
  const TrexConfig& config;
  const TrexRegion& region;
  std::optional<std::string> base_weight;  // the job's, the region's, the override's weight and the selection factor
  std::function<core::CoreResult<ntuple::VariationSide>(const TrexSystematic&, const std::string&)> nominal_of;
};

std::vector<std::string> blank_weight_keys(const TrexSystematic& s) {
  std::vector<std::string> out;
  const std::pair<std::string_view, const std::optional<std::string>*> weights[] = {
      {"WeightUp", &s.weight_up},
      {"WeightDown", &s.weight_down},
      {"WeightSufUp", &s.weight_suf_up},
      {"WeightSufDown", &s.weight_suf_down},
  };
  for (const auto& [key, value] : weights) {
    if (*value && is_blank(**value)) out.emplace_back(key);
  }
  return out;
}

// One side of a histo systematic in ntuple form: other files (names under
// the side's paths, else the sample's), the sample's names under other
// paths, or the sample's own files; its weight is WeightUp in place of the
// sample's, times WeightSufUp.
core::CoreResult<std::optional<ntuple::VariationSide>> ntuple_side(const TrexSystematic& s, const SampleBasis& b,
                                                                   const std::optional<std::vector<std::string>>& files,
                                                                   const std::optional<std::vector<std::string>>& paths,
                                                                   const std::optional<std::string>& tree,
                                                                   const std::optional<std::string>& weight,
                                                                   const std::optional<std::string>& suffix) {
  if (!files && !paths && !tree && !weight && !suffix) return std::nullopt;
  ntuple::VariationSide side;
  if (files || paths) side.origin = origin_in(s.place + " (sample '" + b.sample.name + "')", b.region.name);
  if (files) {
    side.files = trex_ntuple_file_paths(*files, paths ? paths : paths_of(b.sample, b.region, b.config));
  } else if (paths) {
    if (!b.sample.ntuple_files) {
      return core::fail(core::CoreError::validation(
          "Systematic '" + s.name + "' gives other ntuple paths for sample '" + b.sample.name +
          "', whose file is named by File or Path, not by NtupleFile(s) names under paths"));
    }
    side.files = trex_ntuple_file_paths(*b.sample.ntuple_files, paths);
  }
  side.tree_name = tree;
  side.weight = join_weight_factors({b.base_weight, weight ? weight : b.sample.weight, suffix});
  return side;
}

bool lists(const std::optional<std::vector<std::string>>& items, const std::string& sample, const std::string& region) {
  return items && (holds_or_all(*items, sample) || holds(*items, region));
}

// The part of a variation kept in one sample and region: DropNorm keeps its
// shape, DropShapeIn its normalisation, where their lists name the region,
// the sample or all.
core::CoreResult<ntuple::TemplatePart> part_of(const TrexSystematic& s, const SampleBasis& b) {
  const bool shape = lists(s.drop_norm, b.sample.name, b.region.name);
  const bool norm = lists(s.drop_shape_in, b.sample.name, b.region.name);
  if (shape && norm) {
    return core::invalid(s.place + ": DropNorm and DropShapeIn both name sample '" + b.sample.name + "' or region '" +
                         b.region.name + "': the variation would keep neither its normalisation nor its shape there");
  }
  if (shape) return ntuple::TemplatePart::ShapeOnly;
  return norm ? ntuple::TemplatePart::NormOnly : ntuple::TemplatePart::Whole;
}

// The parameter's name: NuisanceParameter (else the block's), per region or
// per sample where the systematic is decorrelated.
std::string parameter_name(const TrexSystematic& s, const SampleBasis& b) {
  std::string name = s.nuisance_parameter.value_or(s.name);
  if (s.decorrelate == TrexDecorrelation::Region) name += "_" + b.region.name;
  if (s.decorrelate == TrexDecorrelation::Sample) name += "_" + b.sample.name;
  return name;
}

core::CoreResult<ntuple::NtupleModifier> systematic_request(const TrexSystematic& s, const SampleBasis& b) {
  const std::string name = parameter_name(s, b);
  const TrexSample& sample = b.sample;
  const std::optional<std::string>& base_weight = b.base_weight;
  const double scale_up = s.scale_up.value_or(1.0);
  const double scale_down = s.scale_down.value_or(1.0);
  QX_TRY_ASSIGN(part, part_of(s, b));
  const auto variation = [&] {
    ntuple::VariationRequest r;
    r.name = name;
    r.symmetrisation = s.symmetrise;
    r.scale_up = scale_up;
    r.scale_down = scale_down;
    r.part = part;
    return r;
  };
  switch (s.kind) {
    case TrexSystematicKind::Norm:
      // Its factors hold the scales; it has nothing but its normalisation.
      return ntuple::NormSysRequest{name, s.lo.value_or(1.0), s.hi.value_or(1.0)};
    case TrexSystematicKind::Weight: {
      ntuple::VariationRequest r = variation();
      r.up = ntuple::VariationSide{};
      r.down = ntuple::VariationSide{};
      if (s.weight_suf_up && s.weight_suf_down) {
        // The suffix weights multiply the whole nominal weight.
        r.up->weight = join_weight_factors({base_weight, sample.weight, s.weight_suf_up});
        if (!r.up->weight) return core::fail(empty_weight(s, "WeightSufUp"));
        r.down->weight = join_weight_factors({base_weight, sample.weight, s.weight_suf_down});
        if (!r.down->weight) return core::fail(empty_weight(s, "WeightSufDown"));
        return r;
      }
      // Up and down weights take the place of the sample's own weight.
      r.up->weight = join_weight_factors({base_weight, s.weight_up});
      if (!r.up->weight) return core::fail(empty_weight(s, "WeightUp"));
      r.down->weight = join_weight_factors({base_weight, s.weight_down});
      if (!r.down->weight) return core::fail(empty_weight(s, "WeightDown"));
      return r;
    }
    case TrexSystematicKind::Tree: {
      const std::optional<std::string> weight = join_weight_factors({base_weight, sample.weight});
      ntuple::VariationRequest r = variation();
      const std::string origin = origin_in(s.place + " (sample '" + sample.name + "')", b.region.name);
      for (auto [side, file] : {std::pair{&r.up, &s.file_up}, std::pair{&r.down, &s.file_down}}) {
        *side = ntuple::VariationSide{};
        (*side)->files = {file->value_or("")};
        (*side)->tree_name = s.tree_name;
        (*side)->weight = weight;
        (*side)->origin = origin;
      }
      return r;
    }
    case TrexSystematicKind::Histo:
    case TrexSystematicKind::Shape: {
      if (s.histo_name_up) {
        ntuple::HistoSysRequest r;
        r.name = name;
        r.histo_name_up = s.histo_name_up.value_or("");
        r.histo_name_down = s.histo_name_down.value_or("");
        r.histo_file_up = s.histo_file_up;
        r.histo_file_down = s.histo_file_down;
        r.symmetrisation = s.symmetrise;
        r.scale_up = scale_up;
        r.scale_down = scale_down;
        r.part = part;
        return r;
      }
      if (const std::vector<std::string> blank = blank_weight_keys(s); !blank.empty()) {
        return core::fail(empty_weight(s, blank.front()));
      }
      ntuple::VariationRequest r = variation();
      if (s.sample_up) {
        QX_TRY_SET(r.up, b.nominal_of(s, *s.sample_up));
      } else {
        QX_TRY_SET(r.up, ntuple_side(s, b, s.ntuple_files_up, s.ntuple_paths_up, s.ntuple_name_up, s.weight_up,
                                     s.weight_suf_up));
      }
      if (s.sample_down) {
        QX_TRY_SET(r.down, b.nominal_of(s, *s.sample_down));
      } else {
        QX_TRY_SET(r.down, ntuple_side(s, b, s.ntuple_files_down, s.ntuple_paths_down, s.ntuple_name_down,
                                       s.weight_down, s.weight_suf_down));
      }
      return r;
    }
  }
  return core::fail(core::CoreError::validation("Systematic '" + s.name + "' has no kind"));
}

// The modifier type and name a request gives the workspace; a StatError
// request has the channel's name, and no second one is made.
std::pair<std::string_view, std::string_view> modifier_key(const ntuple::NtupleModifier& m) {
  return std::visit(
      [](const auto& r) -> std::pair<std::string_view, std::string_view> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ntuple::NormFactorRequest>) {
          return {"normfactor", r.name};
        } else if constexpr (std::is_same_v<R, ntuple::NormSysRequest>) {
          return {"normsys", r.name};
        } else if constexpr (std::is_same_v<R, ntuple::VariationRequest> ||
                             std::is_same_v<R, ntuple::HistoSysRequest>) {
          return {"histosys", r.name};
        } else if constexpr (std::is_same_v<R, ntuple::StatErrorRequest>) {
          return {"staterror", ""};
        } else if constexpr (std::is_same_v<R, ntuple::ShapeStatRequest>) {
          return {"shapesys", r.name};
        } else {
          return {"", ""};
        }
      },
      m);
}

// One modifier of a type and name per sample: a second (a NormSys line and a
// Systematic of one name, two Systematic blocks of one name, a factor given
// twice) would apply the same parameter twice.
core::CoreResult<void> check_modifiers_once(const ntuple::NtupleSample& sample, const std::string& region) {
  for (std::size_t i = 0; i < sample.modifiers.size(); ++i) {
    const auto key = modifier_key(sample.modifiers[i]);
    if (key.first.empty()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (modifier_key(sample.modifiers[j]) != key) continue;
      return core::fail(core::CoreError::validation(
          "sample '" + sample.name + "' in region '" + region + "' is given the " + std::string(key.first) +
          " modifier '" + std::string(key.second) +
          "' twice (by its own lines, NormFactor or Systematic blocks of that name); a modifier applies once"));
    }
  }
  return {};
}

core::CoreError variable_override_error(const std::string& region, const std::string& sample, std::string_view who,
                                        const std::string& value, const std::string& region_variable) {
  return core::CoreError::validation(
      "per-sample variable override is not supported (variable is channel-scoped): region='" + region + "' sample='" +
      sample + "' " + std::string(who) + ".Variable='" + value + "' != Region.Variable='" + region_variable +
      "'. Split into separate Regions if you need different variables.");
}

// A selection folded into a weight or a data selection: its fault is named
// as the selection it is.
core::CoreResult<std::optional<std::string>> sample_selection_of(const PreScan& tables, const TrexSample& sample,
                                                                 const RegionOverride& o, const std::string& region) {
  const std::optional<std::string> own = lookup(tables.sample_selection, sample.name);
  QX_TRY(check_selection(own, region, sample.name));
  QX_TRY(check_selection(o.selection, region, sample.name));
  return join_selections({own, o.selection});
}

const RegionOverride& override_of(const PreScan& tables, const std::string& region, const std::string& sample) {
  static const RegionOverride kNone;
  const auto it = tables.overrides.find({region, sample});
  return it != tables.overrides.end() ? it->second : kNone;
}

// The data source of one channel: the region's DataFile, or its only data
// sample, its files summed and its selection applied beside the region's.
core::CoreResult<void> set_data_source(const TrexRegion& region, const std::vector<const TrexSample*>& data_samples,
                                       const TrexConfig& config, const PreScan& tables,
                                       ntuple::NtupleChannel& channel) {
  if (region.data_file) {
    channel.data_files = {*region.data_file};
    channel.data_tree_name = region.data_tree_name;
    channel.data_origin = "Region '" + region.name + "' DataFile";
    return {};
  }
  std::vector<const TrexSample*> applying;
  for (const TrexSample* d : data_samples) {
    if (sample_applies_to_region(*d, region.name)) applying.push_back(d);
  }
  if (applying.size() == 1) {
    const TrexSample& data = *applying.front();
    channel.data_files = files_of(data, region, config);
    channel.data_tree_name = data.tree_name;
    channel.data_origin = origin_in(data.files_place, region.name);
    QX_TRY_ASSIGN(selection,
                  sample_selection_of(tables, data, override_of(tables, region.name, data.name), region.name));
    // IgnoreSelection: the region's selection is not the data's.
    channel.data_ignores_selection = data.ignore_selection == true;
    if (channel.data_ignores_selection) {
      channel.data_selection = selection;
    } else if (selection) {
      channel.data_selection = join_selections({region.selection, selection});
    }
  } else if (applying.size() > 1) {
    std::vector<std::string> names;
    for (const TrexSample* d : applying) names.push_back(d->name);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
    return core::fail(core::CoreError::validation(
        "Region '" + region.name + "' has multiple DATA samples (specify DataFile in Region): " + joined));
  }
  return {};
}

// The settings of one normalisation factor and where they are given.
struct FactorSettings {
  double nominal = kTrexNormFactorNominal;
  double min = kTrexNormFactorMin;
  double max = kTrexNormFactorMax;
  bool constant = false;
  std::string place;  // "line 12: NormFactor 'mu'"
};

bool same_settings(const FactorSettings& a, const FactorSettings& b) {
  return a.nominal == b.nominal && a.min == b.min && a.max == b.max && a.constant == b.constant;
}

// The start, bounds and fixed flag of every normalisation factor that sets
// any: from NormFactor blocks and from `name,nominal,min,max[,constant]`
// lines. Two places that set one factor differently are refused.
core::CoreResult<std::map<std::string, FactorSettings>> factor_settings(const TrexConfig& config) {
  std::map<std::string, FactorSettings> out;
  const auto add = [&](const std::string& name, FactorSettings s) -> core::CoreResult<void> {
    const auto [it, inserted] = out.emplace(name, s);
    if (inserted || same_settings(it->second, s)) return {};
    return core::invalid(s.place + ": sets the normalisation factor '" + name + "' otherwise than " + it->second.place +
                         "; a factor has one start, range and fixed flag");
  };
  for (const TrexNormFactor& f : config.norm_factors) {
    if (!f.nominal && !f.min && !f.max && !f.constant) continue;
    FactorSettings s{f.nominal.value_or(kTrexNormFactorNominal), f.min.value_or(kTrexNormFactorMin),
                     f.max.value_or(kTrexNormFactorMax), f.constant.value_or(false),
                     "line " + std::to_string(f.line) + ": NormFactor '" + f.name + "'"};
    QX_TRY(add(f.name, std::move(s)));
  }
  for (const TrexSample& sample : config.samples) {
    for (const TrexNormFactorLine& l : sample.norm_factor_settings) {
      QX_TRY(add(l.name, {l.nominal, l.min, l.max, l.constant,
                          "line " + std::to_string(l.line) + ": Sample '" + sample.name + "' NormFactor"}));
    }
  }
  return out;
}

// The parameter settings of the factors the channels use.
std::vector<pyhf::ParameterConfig> factor_parameters(const std::map<std::string, FactorSettings>& settings,
                                                     const ntuple::NtupleWorkspaceBuilder& builder) {
  std::vector<pyhf::ParameterConfig> out;
  for (const auto& [name, s] : settings) {
    bool used = false;
    for (const auto& channel : builder.channels) {
      for (const auto& sample : channel.samples) {
        for (const auto& m : sample.modifiers) {
          const auto* f = std::get_if<ntuple::NormFactorRequest>(&m);
          used |= f != nullptr && f->name == name;
        }
      }
    }
    if (!used) continue;
    pyhf::ParameterConfig config;
    config.name = name;
    config.inits = {s.nominal};
    config.bounds = {{s.min, s.max}};
    config.fixed = s.constant;
    out.push_back(std::move(config));
  }
  return out;
}

// Whether a sample takes a normalisation factor of this name.
bool takes_factor(const TrexSample& sample, const std::string& name) {
  return std::any_of(sample.modifiers.begin(), sample.modifiers.end(), [&](const ntuple::NtupleModifier& m) {
    const auto* f = std::get_if<ntuple::NormFactorRequest>(&m);
    return f != nullptr && f->name == name;
  });
}

// A Systematic or NormFactor block whose lists leave it no MC sample of any
// region (validation regions count) would take no effect; `Samples: none`
// says so on purpose. (The POI's factor is checked on the workspace.)
core::CoreResult<void> check_blocks_apply(const TrexConfig& config) {
  const auto reaches = [&](const std::function<bool(const TrexSample&, const std::string&)>& applies) {
    for (const TrexRegion& region : config.regions) {
      for (const TrexSample& sample : config.samples) {
        if (sample.kind == TrexSampleKind::Mc && sample_applies_to_region(sample, region.name) &&
            applies(sample, region.name)) {
          return true;
        }
      }
    }
    return false;
  };
  const auto none = [](const std::vector<std::string>& samples) {
    return samples.size() == 1 && trex_key_equals(samples.front(), "none");
  };
  const std::string_view tail =
      " applies to no MC sample of any region (its Samples, Regions and Exclude leave none, or only GHOST and DATA "
      "samples): the block would take no effect; give it `Samples: none` to keep it out of the model on purpose";
  // An MC sample whose Regions and Exclude leave it no region.
  for (const TrexSample& sample : config.samples) {
    if (sample.kind != TrexSampleKind::Mc) continue;
    if (std::any_of(config.regions.begin(), config.regions.end(),
                    [&](const TrexRegion& region) { return sample_applies_to_region(sample, region.name); })) {
      continue;
    }
    return core::invalid(sample.place +
                         " enters no region (its Regions and Exclude leave none): the block would take no effect");
  }
  for (const TrexSystematic& s : config.systematics) {
    if (none(s.samples) || reaches([&](const TrexSample& sample, const std::string& region) {
          return systematic_applies(s, sample.name, region);
        })) {
      continue;
    }
    return core::invalid(s.place + std::string(tail));
  }
  for (const TrexNormFactor& f : config.norm_factors) {
    if (none(f.samples) || f.name == config.poi.value_or("mu") ||
        reaches([&](const TrexSample& sample, const std::string& region) {
          return takes_factor(sample, f.name) && norm_factor_applies(config, f.name, region);
        })) {
      continue;
    }
    return core::invalid("line " + std::to_string(f.line) + ": NormFactor '" + f.name + "'" + std::string(tail));
  }
  return {};
}

// UseSystematics FALSE keeps the Systematic blocks off the sample: one that
// names it, or a NormSys line of its own, would not take effect.
core::CoreResult<void> check_use_systematics(const TrexConfig& config, const TrexSample& sample) {
  if (sample.use_systematics != false) return {};
  for (const TrexSystematic& s : config.systematics) {
    if (holds(s.samples, sample.name)) {
      return core::invalid(s.place + " names sample '" + sample.name +
                           "', whose UseSystematics is FALSE: no systematic applies to it");
    }
  }
  for (const ntuple::NtupleModifier& m : sample.modifiers) {
    if (const auto* n = std::get_if<ntuple::NormSysRequest>(&m)) {
      return core::invalid("Sample '" + sample.name + "' gives the NormSys '" + n->name +
                           "', and its UseSystematics is FALSE: no systematic applies to it");
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> join_weight_factors(const std::vector<std::optional<std::string>>& parts) {
  return join(parts, "*");
}

std::optional<std::string> join_selections(const std::vector<std::optional<std::string>>& parts) {
  return join(parts, "&&");
}

std::string negate_twice_wrap(std::string_view expression) { return "!!(" + std::string(expression) + ")"; }

std::vector<std::filesystem::path> trex_ntuple_file_paths(const std::vector<std::string>& names,
                                                          const std::optional<std::vector<std::string>>& paths) {
  std::vector<std::filesystem::path> out;
  const std::vector<std::string> none{""};
  for (const std::string& dir : paths ? *paths : none) {
    for (const std::string& name : names) {
      const std::string file = name.ends_with(".root") ? name : name + ".root";
      out.push_back(dir.empty() ? std::filesystem::path(file) : std::filesystem::path(dir) / file);
    }
  }
  return out;
}

bool sample_applies_to_region(const TrexSample& sample, std::string_view region) {
  if (sample.exclude && holds(*sample.exclude, region)) return false;
  return !sample.regions || holds_or_all(*sample.regions, region);
}

core::CoreResult<ntuple::NtupleWorkspaceBuilder> build_trex_ntuple_builder(const TrexDocument& document,
                                                                           const TrexConfig& config,
                                                                           std::string_view base_dir) {
  const PreScan tables = pre_scan(document);

  if (config.regions.empty()) return core::fail(core::CoreError::validation("TREx config has no Region blocks"));
  if (config.samples.empty()) return core::fail(core::CoreError::validation("TREx config has no Sample blocks"));
  for (std::size_t i = 0; i < config.samples.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (config.samples[j].name == config.samples[i].name) {
        return core::fail(core::CoreError::validation("duplicate Sample name: " + config.samples[i].name));
      }
    }
  }

  ntuple::NtupleWorkspaceBuilder builder = ntuple::default_ntuple_builder();
  builder.base_dir = std::filesystem::path(base_dir);
  builder.tree_name = config.tree_name.value_or("events");
  builder.set_measurement(config.measurement.value_or("meas"), config.poi.value_or("mu"));

  // What TREx builds where a configuration says nothing: every bin keeps its
  // MC statistical uncertainty above 5 %, constrained by a Poisson term.
  builder.poisson_stat_errors = config.mc_stat_poisson.value_or(true);
  const double stat_threshold = config.mc_stat_threshold.value_or(kTrexDefaultStatThreshold);
  QX_TRY_ASSIGN(settings, factor_settings(config));
  QX_TRY(check_blocks_apply(config));

  std::vector<const TrexSample*> data_samples;
  for (const TrexSample& s : config.samples) {
    if (s.kind == TrexSampleKind::Data) data_samples.push_back(&s);
  }

  // Separate gammas are a shapesys, which pyhf constrains by a Poisson term.
  if (config.mc_stat_poisson == false) {
    for (const TrexSample& s : config.samples) {
      if (s.separate_gammas != true || s.use_mc_stat == false) continue;
      return core::invalid("Sample '" + s.name +
                           "' SeparateGammas: the sample's own MC statistical parameters are a shapesys, constrained "
                           "by a Poisson term; the job's MCstatConstraint GAUSSIAN cannot be applied to them");
    }
  }
  const bool stat_only = config.stat_only == true;
  const bool mc_stat = !stat_only && config.use_stat_err != false;
  std::set<std::string> free_parameters;

  for (const TrexRegion& region : config.regions) {
    if (!region.variable || !region.edges) {
      return core::fail(core::CoreError::validation("Region '" + region.name + "' has no Variable or binning"));
    }
    if (auto ok = check_region_expressions(region); !ok) return std::unexpected(ok.error());
    // Outside the fit, as TRExFitter's workspace leaves it (its plots are
    // another step's).
    if (region.validation) continue;
    ntuple::NtupleChannel channel;
    channel.name = region.name;
    channel.set_variable(*region.variable);
    channel.set_edges(*region.edges);
    if (region.selection) channel.set_selection(*region.selection);
    channel.stat_threshold = stat_threshold;
    if (auto ok = set_data_source(region, data_samples, config, tables, channel); !ok)
      return std::unexpected(ok.error());

    // The pieces of one sample's templates in this region.
    const auto basis_weight = [&](const TrexSample& sample) -> core::CoreResult<std::optional<std::string>> {
      const RegionOverride& o = override_of(tables, region.name, sample.name);
      // A selection is folded into the sample's weight: a fault in it is
      // named here, as the selection it is, not later as the weight's.
      QX_TRY_ASSIGN(selection_factor, sample_selection_of(tables, sample, o, region.name));
      if (selection_factor) selection_factor = negate_twice_wrap(*selection_factor);
      // The job's MCweight and the region's weight multiply every MC sample.
      return join_weight_factors(
          {config.mc_weight, lookup(tables.region_weight, region.name), o.weight, selection_factor});
    };
    const auto scale_of = [&](const TrexSample& sample) {
      return config.lumi.value_or(1.0) * sample.lumi_scale.value_or(1.0);
    };
    // SampleUp/SampleDown: the nominal of another sample in this region.
    const auto nominal_of = [&](const TrexSystematic& s,
                                const std::string& name) -> core::CoreResult<ntuple::VariationSide> {
      const auto other = std::find_if(config.samples.begin(), config.samples.end(),
                                      [&](const TrexSample& x) { return x.name == name; });
      const std::string what = s.place + " takes the variation from sample '" + name + "'";
      if (other == config.samples.end() || other->kind == TrexSampleKind::Data) {
        return core::invalid(what + ", which is no MC or GHOST sample");
      }
      if (!other->has_file()) return core::invalid(what + ", which names no ntuple files");
      if (!sample_applies_to_region(*other, region.name)) {
        return core::invalid(what + ", which does not enter region '" + region.name + "'");
      }
      QX_TRY_ASSIGN(weight, basis_weight(*other));
      ntuple::VariationSide side;
      side.files = files_of(*other, region, config);
      side.tree_name = other->tree_name.value_or(builder.tree_name);
      side.weight = join_weight_factors({weight, other->weight});
      side.scale = scale_of(*other);
      side.ignore_selection = other->ignore_selection == true;
      side.origin = origin_in(other->files_place, region.name);
      return side;
    };

    for (const TrexSample& sample : config.samples) {
      if (sample.kind != TrexSampleKind::Mc || !sample_applies_to_region(sample, region.name)) continue;
      const RegionOverride& o = override_of(tables, region.name, sample.name);

      if (const auto v = lookup(tables.sample_variable, sample.name); v && !is_blank(*v) && *v != *region.variable) {
        return core::fail(variable_override_error(region.name, sample.name, "Sample", *v, *region.variable));
      }
      if (o.variable && *o.variable != *region.variable) {
        return core::fail(variable_override_error(region.name, sample.name, "Override", *o.variable, *region.variable));
      }

      QX_TRY_ASSIGN(base_weight, basis_weight(sample));
      const SampleBasis basis{sample, config, region, base_weight, nominal_of};

      ntuple::NtupleSample out;
      out.name = sample.name;
      out.files = files_of(sample, region, config);
      out.tree_name = sample.tree_name;
      out.weight = join_weight_factors({basis.base_weight, sample.weight});
      out.scale = scale_of(sample);
      out.ignore_selection = sample.ignore_selection == true;
      out.origin = origin_in(sample.files_place, region.name);
      out.modifiers = sample.modifiers;
      QX_TRY(check_use_systematics(config, sample));
      std::erase_if(out.modifiers, [&](const ntuple::NtupleModifier& m) {
        if (const auto* factor = std::get_if<ntuple::NormFactorRequest>(&m)) {
          return !norm_factor_applies(config, factor->name, region.name);
        }
        // StatOnly: no systematic and no MC statistical uncertainty.
        if (std::holds_alternative<ntuple::NormSysRequest>(m)) return stat_only;
        return std::holds_alternative<ntuple::StatErrorRequest>(m) && !mc_stat;
      });
      if (sample.separate_gammas == true) {
        for (ntuple::NtupleModifier& m : out.modifiers) {
          if (std::holds_alternative<ntuple::StatErrorRequest>(m)) {
            m = ntuple::ShapeStatRequest{"shape_stat_" + sample.name + "_" + region.name};
          }
        }
      }
      for (const TrexSystematic& s : config.systematics) {
        if (stat_only || sample.use_systematics == false || !systematic_applies(s, sample.name, region.name)) continue;
        auto request = systematic_request(s, basis);
        if (!request) return std::unexpected(request.error());
        if (s.is_free_parameter == true) free_parameters.insert(parameter_name(s, basis));
        out.modifiers.push_back(std::move(*request));
      }
      if (auto ok = check_modifiers_once(out, region.name); !ok) return std::unexpected(ok.error());
      channel.samples.push_back(std::move(out));
    }
    builder.add_channel(std::move(channel));
  }
  if (builder.channels.empty()) {
    return core::invalid(
        "every Region of the job is of Type VALIDATION, outside the fit: the workspace would have "
        "no channel");
  }
  builder.parameters = factor_parameters(settings, builder);
  // IsFreeParameter: a flat constraint in place of the unit Gaussian, as
  // ROOT builds TRExFitter's free systematics.
  for (const std::string& name : free_parameters) {
    pyhf::ParameterConfig free;
    free.name = name;
    free.constraint = pyhf::ConstraintSpec{"Uniform", std::nullopt};
    builder.parameters.push_back(std::move(free));
  }
  return builder;
}

core::CoreResult<pyhf::Workspace> trex_config_to_workspace(std::string_view text, std::string_view base_dir,
                                                           std::string_view source) {
  auto document = tokenize_trex_config(text);
  if (!document) return std::unexpected(trex_error_in(source, document.error()));
  const TrexDocument scan_copy = *document;
  auto config = TrexConfig::from_entries(std::move(document->globals), std::move(document->blocks));
  if (!config) return std::unexpected(trex_error_in(source, config.error()));
  if (auto ok = check_trex_names(scan_copy.blocks, *config); !ok) return std::unexpected(trex_error_in(source, ok.error()));
  // The keys the import reads past: the user sees each, named, before the
  // workspace is written.
  for (const TrexUnappliedKeys& keys : config->unapplied) {
    core::log::warn(kTrexLogTarget, (source.empty() ? "" : std::string(source) + ": ") + trex_unapplied_message(keys));
  }

  std::string mode(trim_unicode_lenient(config->read_from ? std::string_view(*config->read_from) : std::string_view("NTUP")));
  std::transform(mode.begin(), mode.end(), mode.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // A validation region is outside the fit, and so outside the workspace,
  // as TRExFitter's workspace leaves it.
  for (const TrexRegion& region : config->regions) {
    if (!region.validation) continue;
    core::log::warn(kTrexLogTarget, (source.empty() ? "" : std::string(source) + ": ") + "line " +
                                        std::to_string(region.line) + ": Region '" + region.name +
                                        "' is of Type VALIDATION: not part of the fit, it is left out of the "
                                        "workspace");
  }
  if (mode == "HIST") {
    auto workspace = trex_hist_mode_to_workspace(*config, std::filesystem::path(base_dir));
    if (!workspace) return std::unexpected(trex_error_in(source, workspace.error()));
    // The export TRExFitter writes for a StatOnly job holds no systematics;
    // one written otherwise loses them here, as that job's fit does.
    if (config->stat_only == true) drop_trex_systematics(*workspace);
    if (auto ok = check_trex_hist_workspace_poi(*workspace); !ok) {
      return std::unexpected(trex_error_in(source, ok.error()));
    }
    return workspace;
  }
  if (mode != "NTUP") {
    return core::fail(trex_error_in(
        source, core::CoreError::not_implemented("TREx config ReadFrom=" + mode + " is not supported yet (only NTUP)")));
  }
  auto builder = build_trex_ntuple_builder(scan_copy, *config, base_dir);
  if (!builder) return std::unexpected(trex_error_in(source, builder.error()));
  auto workspace = ntuple::build_workspace_from_ntuples(std::move(*builder));
  if (!workspace) return std::unexpected(trex_error_in(source, workspace.error()));
  if (config->lumi_rel_err.value_or(0.0) > 0.0 && config->stat_only != true) {
    add_trex_luminosity(*workspace, *config->lumi_rel_err);
  }
  if (auto ok = check_trex_workspace_fittable(*workspace, scan_copy, *config); !ok) {
    return std::unexpected(trex_error_in(source, ok.error()));
  }
  return workspace;
}

}  // namespace qx::translate::trex
