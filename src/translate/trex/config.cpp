// The configuration model; see config.hpp.
#include "translate/trex/config.hpp"

#include <algorithm>
#include <cctype>

#include "core/log.hpp"
#include "core/unicode_space.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using Entries = std::vector<TrexEntry>;

std::optional<bool> bool_of(const Entries& e, std::string_view key) {
  const std::string* v = last_value(e, key);
  return v != nullptr ? parse_trex_bool(*v) : std::nullopt;
}

std::optional<double> f64_of(const std::string* v) { return v != nullptr ? read_trex_f64(*v) : std::nullopt; }

TrexFitSettings read_fit(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexFitSettings s;
  s.name = b.name;
  s.fit_type = first_present_copy(e, {"FitType"});
  s.fit_region = first_present_copy(e, {"FitRegion"});
  s.fit_blind = bool_of(e, "FitBlind");
  if (const std::string* v = last_value(e, "NumCPU")) s.num_cpu = read_trex_u32(*v);
  s.poi_asimov = f64_of(last_value(e, "POIAsimov"));
  if (const std::string* v = last_value(e, "UseMinos")) s.use_minos = split_trex_list(*v);
  s.saturated_model = bool_of(e, "SaturatedModel");
  s.do_injection = bool_of(e, "DoInjection");
  s.inject_signal = f64_of(first_present(e, {"InjectSignal", "InjectionSignal"}));
  return s;
}

TrexLimitSettings read_limit(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexLimitSettings s;
  s.name = b.name;
  s.limit_type = first_present_copy(e, {"LimitType"});
  s.limit_blind = bool_of(e, "LimitBlind");
  s.poi = first_present_copy(e, {"POI"});
  s.output_dir = first_present_copy(e, {"OutputDir"});
  s.confidence_level = f64_of(first_present(e, {"ConfidenceLevel", "CL"}));
  return s;
}

TrexSignificanceSettings read_significance(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexSignificanceSettings s;
  s.name = b.name;
  s.significance_blind = bool_of(e, "SignificanceBlind");
  s.poi = first_present_copy(e, {"POI"});
  s.output_dir = first_present_copy(e, {"OutputDir"});
  return s;
}

TrexNormFactor read_norm_factor(const TrexBlock& b) {
  const Entries& e = b.entries;
  TrexNormFactor f;
  f.name = b.name;
  const std::string* samples = last_value(e, "Samples");
  f.samples = split_trex_list(samples != nullptr ? std::string_view(*samples) : std::string_view("all"));
  f.title = first_present_copy(e, {"Title"});
  f.nominal = f64_of(last_value(e, "Nominal"));
  f.min = f64_of(last_value(e, "Min"));
  f.max = f64_of(last_value(e, "Max"));
  if (const std::string* v = last_value(e, "Regions")) {
    auto items = split_trex_list(*v);
    if (!items.empty()) f.regions = std::move(items);
  }
  f.constant = bool_of(e, "Constant");
  f.expression = first_present_copy(e, {"Expression"});
  f.category = first_present_copy(e, {"Category"});
  return f;
}

// A Region name with ";" stands for several regions with equal settings.
void append_split_region(TrexRegion region, std::vector<TrexRegion>& out) {
  if (region.name.find(';') == std::string::npos) {
    out.push_back(std::move(region));
    return;
  }
  std::vector<std::string> names = split_trex_semicolon_list(region.name);
  if (names.size() == 1) {
    out.push_back(std::move(region));
    return;
  }
  for (std::string& name : names) {
    TrexRegion copy = region;
    copy.name = std::move(name);
    out.push_back(std::move(copy));
  }
}

bool names_sample(const std::vector<std::string>& items, const std::string& sample) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item == sample || trex_key_equals(item, "all"); });
}

}  // namespace

bool is_trex_hist_mode(const std::optional<std::string>& read_from) {
  std::string mode(core::trim_unicode_lenient(read_from ? std::string_view(*read_from) : std::string_view("NTUP")));
  return trex_key_equals(mode, "HIST");
}

std::optional<std::string> find_trex_setting(const std::vector<TrexEntry>& globals,
                                             const std::vector<TrexBlock>& blocks,
                                             std::initializer_list<std::string_view> aliases) {
  std::optional<std::string> result;
  for (std::string_view alias : aliases) {
    if (const std::string* v = last_value(globals, alias)) result = *v;
  }
  for (const TrexBlock& block : blocks) {
    if (block.kind != TrexBlockKind::Job) continue;
    for (std::string_view alias : aliases) {
      if (const std::string* v = last_value(block.entries, alias)) result = *v;
    }
  }
  return result;
}

std::optional<double> find_trex_setting_f64(const std::vector<TrexEntry>& globals, const std::vector<TrexBlock>& blocks,
                                            std::initializer_list<std::string_view> aliases) {
  const auto v = find_trex_setting(globals, blocks, aliases);
  return v ? read_trex_f64(*v) : std::nullopt;
}

core::CoreResult<TrexConfig> TrexConfig::from_entries(std::vector<TrexEntry> globals, std::vector<TrexBlock> blocks,
                                                      bool warn_skipped) {
  TrexConfig c;
  const auto setting = [&](std::initializer_list<std::string_view> aliases) {
    return find_trex_setting(globals, blocks, aliases);
  };
  const auto setting_f64 = [&](std::initializer_list<std::string_view> aliases) {
    return find_trex_setting_f64(globals, blocks, aliases);
  };
  const auto as_path = [](std::optional<std::string> v) {
    return v ? std::optional<std::filesystem::path>(*v) : std::nullopt;
  };

  c.read_from = setting({"ReadFrom"});
  c.histo_path = as_path(setting({"HistoPath", "HistPath", "ExportDir"}));
  c.combination_xml = as_path(setting({"CombinationXml", "HistFactoryXml", "CombinationXML"}));
  c.tree_name = setting({"TreeName", "Tree", "NtupleName"});
  c.measurement = setting({"Measurement"});
  c.poi = setting({"POI", "Poi"});
  c.lumi = setting_f64({"Lumi", "Luminosity"});
  c.lumi_rel_err = setting_f64({"LumiRelErr", "LumiErr", "LumiRelativeError"});
  c.mc_stat_threshold = setting_f64({"MCstatThreshold", "StatErrorThreshold"});
  c.syst_pruning_shape = setting_f64({"SystPruningShape"});
  c.syst_pruning_norm = setting_f64({"SystPruningNorm"});
  if (const auto v = setting({"DebugLevel"})) c.debug_level = read_trex_u32(*v);
  c.blinding_type = setting({"BlindingType"});
  c.blinding_threshold = setting_f64({"BlindingThreshold"});

  const bool hist_mode = is_trex_hist_mode(c.read_from);

  for (TrexBlock& block : blocks) {
    switch (block.kind) {
      case TrexBlockKind::Job:
        break;
      case TrexBlockKind::Fit:
        c.fit = read_fit(block);
        break;
      case TrexBlockKind::Limit:
        c.limit = read_limit(block);
        break;
      case TrexBlockKind::Significance:
        c.significance = read_significance(block);
        break;
      case TrexBlockKind::Region: {
        auto region = TrexRegion::from_block(block, hist_mode);
        if (!region) return std::unexpected(region.error());
        append_split_region(std::move(*region), c.regions);
        break;
      }
      case TrexBlockKind::Sample: {
        // Inside a Region and without a file, a Sample block only overrides
        // that sample's selection, weight or variable in the region.
        if (!hist_mode && block.parent_region && !has_trex_file_key(block)) break;
        auto sample = TrexSample::from_block(block, hist_mode);
        if (!sample) return std::unexpected(sample.error());
        c.samples.push_back(std::move(*sample));
        break;
      }
      case TrexBlockKind::Systematic: {
        auto systematic = read_trex_systematic(block);
        if (systematic) {
          c.systematics.push_back(std::move(*systematic));
          break;
        }
        const auto kind = systematic.error().kind();
        if (kind != core::CoreError::Kind::Validation && kind != core::CoreError::Kind::NotImplemented) {
          return std::unexpected(systematic.error());
        }
        // The fit would silently lose a systematic the user wrote: say so.
        if (warn_skipped) {
          core::log::warn(kTrexLogTarget,
                          "skipping Systematic block '" + block.name + "': " + systematic.error().to_string());
        }
        break;
      }
      case TrexBlockKind::NormFactor:
        c.norm_factors.push_back(read_norm_factor(block));
        break;
    }
  }

  if (!hist_mode) {
    for (const TrexNormFactor& factor : c.norm_factors) {
      for (TrexSample& sample : c.samples) {
        if (sample.kind != TrexSampleKind::Mc) continue;
        if (names_sample(factor.samples, sample.name)) {
          sample.modifiers.emplace_back(ntuple::NormFactorRequest{factor.name});
        }
      }
    }
  }
  return c;
}

}  // namespace qx::translate::trex
