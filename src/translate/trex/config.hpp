// TrexConfig: a tokenized TREx text read into its job-wide settings (from the
// global entries and the Job blocks), the last Fit, Limit and Significance
// settings, and its regions, samples, systematics and normalisation factors.
// Holds strings, numbers and lists only: no file is opened and no default is
// filled in here; the workspace assembly does both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "translate/trex/key_check.hpp"
#include "translate/trex/region.hpp"
#include "translate/trex/sample.hpp"
#include "translate/trex/systematic.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

// The log target of the TREx import.
inline constexpr std::string_view kTrexLogTarget = "qx_translate::trex";

struct TrexFitSettings {
  std::string name;
  std::optional<std::string> fit_type;
  std::optional<std::string> fit_region;
  std::optional<bool> fit_blind;
  std::optional<std::uint32_t> num_cpu;
  std::optional<double> poi_asimov;
  std::optional<std::vector<std::string>> use_minos;  // present (maybe empty) when the key is given
  std::optional<bool> saturated_model;
  std::optional<bool> do_injection;
  std::optional<double> inject_signal;
  bool operator==(const TrexFitSettings&) const = default;
};

struct TrexLimitSettings {
  std::string name;
  std::optional<std::string> limit_type;
  std::optional<bool> limit_blind;
  std::optional<std::string> poi;
  std::optional<std::string> output_dir;
  std::optional<double> confidence_level;
  bool operator==(const TrexLimitSettings&) const = default;
};

struct TrexSignificanceSettings {
  std::string name;
  std::optional<bool> significance_blind;
  std::optional<std::string> poi;
  std::optional<std::string> output_dir;
  bool operator==(const TrexSignificanceSettings&) const = default;
};

// A NormFactor's start and bounds where its block gives none.
inline constexpr double kTrexNormFactorNominal = 1.0;
inline constexpr double kTrexNormFactorMin = 0.0;
inline constexpr double kTrexNormFactorMax = 10.0;

struct TrexNormFactor {
  std::string name;
  std::uint64_t line = 0;            // of the header
  std::vector<std::string> samples;  // "all" when Samples is not given
  std::optional<std::string> title;
  std::optional<double> nominal;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::vector<std::string>> regions;
  std::optional<bool> constant;
  std::optional<std::string> expression;
  std::optional<std::string> category;
  bool operator==(const TrexNormFactor&) const = default;
};

struct TrexConfig {
  std::optional<std::string> read_from;
  std::optional<std::filesystem::path> histo_path;
  std::optional<std::filesystem::path> combination_xml;
  std::optional<std::string> tree_name;
  std::optional<std::string> measurement;
  std::optional<std::string> poi;
  std::optional<double> lumi;  // multiplies every MC sample
  std::optional<double> lumi_rel_err;                    // NTUP: a lumi modifier of this width on every MC sample
  std::optional<bool> stat_only;                         // true: no systematics and no MC statistical uncertainty
  std::optional<bool> use_stat_err;                      // false: no MC statistical uncertainty
  std::optional<double> mc_stat_threshold;               // NONE: 0 (every bin keeps its uncertainty)
  std::optional<bool> mc_stat_poisson;                   // MCstatConstraint: POISSON (true) or GAUSSIAN
  std::optional<std::string> mc_weight;                  // the Job's MCweight: multiplies every MC sample's weight
  std::optional<std::vector<std::string>> ntuple_paths;  // NtuplePath(s): where NtupleFile(s) names lie
  std::optional<double> syst_pruning_shape;
  std::optional<double> syst_pruning_norm;
  std::optional<std::uint32_t> debug_level;
  std::optional<std::string> blinding_type;
  std::optional<double> blinding_threshold;
  std::optional<TrexFitSettings> fit;
  std::optional<TrexLimitSettings> limit;
  std::optional<TrexSignificanceSettings> significance;
  std::vector<TrexRegion> regions;
  std::vector<TrexSample> samples;
  std::vector<TrexSystematic> systematics;
  std::vector<TrexNormFactor> norm_factors;
  // The known keys of the text this import does not apply (key_check.hpp),
  // for the import to name on standard error.
  std::vector<TrexUnappliedKeys> unapplied;

  bool operator==(const TrexConfig&) const = default;

  // Reads the document. A key its place does not know is refused first (all
  // such keys in one message), then every value is read whole as its type;
  // the first failure ends the read. A Systematic block this import cannot
  // build (the reader's NotImplemented) is refused in NTUP mode and left out
  // in HIST mode, where the export holds the model.
  static core::CoreResult<TrexConfig> from_entries(std::vector<TrexEntry> globals, std::vector<TrexBlock> blocks);
};

// True when the ReadFrom value (absent: NTUP) is HIST, trimmed, in any case.
bool is_trex_hist_mode(const std::optional<std::string>& read_from);

// The names a configuration gives are those of its blocks: a Region name
// declared twice, an item of a Regions, Samples, Exclude or ExcludeRegion(s)
// list that names no region or sample of `config` (nor `all` or `none`,
// where the list reads them), and a per-region Sample block naming no sample are refused
// (Validation), naming the line. `blocks` are those `config` was read from.
core::CoreResult<void> check_trex_names(const std::vector<TrexBlock>& blocks, const TrexConfig& config);

// A job-wide setting: the globals, then every Job block in block order, each
// searched alias by alias; every hit replaces the result, so a Job block
// beats the globals and a later alias beats an earlier one.
std::optional<std::string> find_trex_setting(const std::vector<TrexEntry>& globals,
                                             const std::vector<TrexBlock>& blocks,
                                             std::initializer_list<std::string_view> aliases);

// The entry find_trex_setting takes its value from, and its Job block (null
// for a global entry); both null when the setting is not given.
struct TrexSettingEntry {
  const TrexEntry* entry = nullptr;
  const TrexBlock* block = nullptr;
};
TrexSettingEntry find_trex_setting_entry(const std::vector<TrexEntry>& globals, const std::vector<TrexBlock>& blocks,
                                         std::initializer_list<std::string_view> aliases);

}  // namespace qx::translate::trex
