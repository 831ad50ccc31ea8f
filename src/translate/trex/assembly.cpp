// NTUP-mode assembly and the import's entry point; see assembly.hpp.
#include "translate/trex/assembly.hpp"

#include <algorithm>
#include <map>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "core/unicode_space.hpp"
#include "root/expr/compiled_expr.hpp"
#include "translate/trex/hist_mode.hpp"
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
      if (const std::string* w = last_value(b.entries, "Weight"); w != nullptr && !is_blank(*w)) {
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

core::CoreResult<ntuple::NtupleModifier> systematic_request(const TrexSystematic& s, const TrexSample& sample,
                                                            const std::optional<std::string>& base_weight) {
  const std::string name = s.nuisance_parameter.value_or(s.name);
  switch (s.kind) {
    case TrexSystematicKind::Norm:
      return ntuple::NormSysRequest{name, s.lo.value_or(1.0), s.hi.value_or(1.0)};
    case TrexSystematicKind::Weight: {
      if (s.weight_suf_up && s.weight_suf_down) {
        // The suffix weights multiply the whole nominal weight.
        auto up = join_weight_factors({base_weight, sample.weight, s.weight_suf_up});
        if (!up) return core::fail(empty_weight(s, "WeightSufUp"));
        auto down = join_weight_factors({base_weight, sample.weight, s.weight_suf_down});
        if (!down) return core::fail(empty_weight(s, "WeightSufDown"));
        return ntuple::WeightSysRequest{name, std::move(*up), std::move(*down)};
      }
      // Up and down weights take the place of the sample's own weight.
      auto up = join_weight_factors({base_weight, s.weight_up});
      if (!up) return core::fail(empty_weight(s, "WeightUp"));
      auto down = join_weight_factors({base_weight, s.weight_down});
      if (!down) return core::fail(empty_weight(s, "WeightDown"));
      return ntuple::WeightSysRequest{name, std::move(*up), std::move(*down)};
    }
    case TrexSystematicKind::Tree:
      return ntuple::TreeSysRequest{name, s.file_up.value_or(""), s.file_down.value_or(""), s.tree_name};
    case TrexSystematicKind::Histo:
    case TrexSystematicKind::Shape:
      return ntuple::HistoSysRequest{name, s.histo_name_up.value_or(""), s.histo_name_down.value_or(""),
                                     s.histo_file_up, s.histo_file_down};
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
        } else if constexpr (std::is_same_v<R, ntuple::WeightSysRequest> || std::is_same_v<R, ntuple::TreeSysRequest> ||
                             std::is_same_v<R, ntuple::HistoSysRequest>) {
          return {"histosys", r.name};
        } else if constexpr (std::is_same_v<R, ntuple::StatErrorRequest>) {
          return {"staterror", ""};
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

// The data source of one channel: the region's DataFile, or its only data sample.
core::CoreResult<void> set_data_source(const TrexRegion& region, const std::vector<const TrexSample*>& data_samples,
                                       ntuple::NtupleChannel& channel) {
  if (region.data_file) {
    channel.data_file = region.data_file;
    channel.data_tree_name = region.data_tree_name;
    return {};
  }
  std::vector<const TrexSample*> applying;
  for (const TrexSample* d : data_samples) {
    if (sample_applies_to_region(*d, region.name)) applying.push_back(d);
  }
  if (applying.size() == 1) {
    channel.data_file = applying.front()->file;
    channel.data_tree_name = applying.front()->tree_name;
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

}  // namespace

std::optional<std::string> join_weight_factors(const std::vector<std::optional<std::string>>& parts) {
  return join(parts, "*");
}

std::optional<std::string> join_selections(const std::vector<std::optional<std::string>>& parts) {
  return join(parts, "&&");
}

std::string negate_twice_wrap(std::string_view expression) { return "!!(" + std::string(expression) + ")"; }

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

  std::vector<const TrexSample*> data_samples;
  for (const TrexSample& s : config.samples) {
    if (s.kind == TrexSampleKind::Data) data_samples.push_back(&s);
  }

  for (const TrexRegion& region : config.regions) {
    if (!region.variable || !region.edges) {
      return core::fail(core::CoreError::validation("Region '" + region.name + "' has no Variable or binning"));
    }
    if (auto ok = check_region_expressions(region); !ok) return std::unexpected(ok.error());
    ntuple::NtupleChannel channel;
    channel.name = region.name;
    channel.set_variable(*region.variable);
    channel.set_edges(*region.edges);
    if (region.selection) channel.set_selection(*region.selection);
    if (auto ok = set_data_source(region, data_samples, channel); !ok) return std::unexpected(ok.error());

    for (const TrexSample& sample : config.samples) {
      if (sample.kind != TrexSampleKind::Mc || !sample_applies_to_region(sample, region.name)) continue;
      const auto it = tables.overrides.find({region.name, sample.name});
      const RegionOverride none;
      const RegionOverride& o = it != tables.overrides.end() ? it->second : none;

      if (const auto v = lookup(tables.sample_variable, sample.name); v && !is_blank(*v) && *v != *region.variable) {
        return core::fail(variable_override_error(region.name, sample.name, "Sample", *v, *region.variable));
      }
      if (o.variable && *o.variable != *region.variable) {
        return core::fail(variable_override_error(region.name, sample.name, "Override", *o.variable, *region.variable));
      }

      // A selection is folded into the sample's weight: a fault in it is
      // named here, as the selection it is, not later as the weight's.
      const std::optional<std::string> sample_selection = lookup(tables.sample_selection, sample.name);
      if (auto ok = check_selection(sample_selection, region.name, sample.name); !ok)
        return std::unexpected(ok.error());
      if (auto ok = check_selection(o.selection, region.name, sample.name); !ok) return std::unexpected(ok.error());
      std::optional<std::string> selection_factor = join_selections({sample_selection, o.selection});
      if (selection_factor) selection_factor = negate_twice_wrap(*selection_factor);
      const std::optional<std::string> base =
          join_weight_factors({lookup(tables.region_weight, region.name), o.weight, selection_factor});

      ntuple::NtupleSample out;
      out.name = sample.name;
      out.file = sample.file.value_or("");
      out.tree_name = sample.tree_name;
      out.weight = join_weight_factors({base, sample.weight});
      out.modifiers = sample.modifiers;
      for (const TrexSystematic& s : config.systematics) {
        if (!systematic_applies(s, sample.name, region.name)) continue;
        auto request = systematic_request(s, sample, base);
        if (!request) return std::unexpected(request.error());
        out.modifiers.push_back(std::move(*request));
      }
      if (auto ok = check_modifiers_once(out, region.name); !ok) return std::unexpected(ok.error());
      channel.samples.push_back(std::move(out));
    }
    builder.add_channel(std::move(channel));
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
  if (mode == "HIST") {
    auto workspace = trex_hist_mode_to_workspace(*config, std::filesystem::path(base_dir));
    if (!workspace) return std::unexpected(trex_error_in(source, workspace.error()));
    return workspace;
  }
  if (mode != "NTUP") {
    return core::fail(trex_error_in(
        source, core::CoreError::not_implemented("TREx config ReadFrom=" + mode + " is not supported yet (only NTUP)")));
  }
  auto builder = build_trex_ntuple_builder(scan_copy, *config, base_dir);
  if (!builder) return std::unexpected(trex_error_in(source, builder.error()));
  return ntuple::build_workspace_from_ntuples(std::move(*builder));
}

}  // namespace qx::translate::trex
