// A TREx Sample block: its kind, where its events come from (ntuple file,
// tree, weight), the regions it enters, the modifier requests written inside
// it (NormFactor, NormSys, StatError), the histogram settings of HIST mode
// and the template-morphing anchor, plus settings stored for later use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "translate/ntuple/modifier.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

using ntuple::NtupleModifier;

enum class TrexSampleKind : std::uint8_t {
  Data = 0,
  Mc = 1,     // any Type other than data and ghost, or none
  Ghost = 2,  // a template-morphing anchor of HIST mode
};

struct TrexTemplate {
  std::string parameter;  // may be empty
  double value = 0.0;     // the anchor value
  bool operator==(const TrexTemplate&) const = default;
};

// A NormFactor line's `name,nominal,min,max[,constant]`: the settings of
// its parameter.
struct TrexNormFactorLine {
  std::string name;
  double nominal = 1.0;
  double min = 0.0;
  double max = 10.0;
  bool constant = false;
  std::uint64_t line = 0;
  bool operator==(const TrexNormFactorLine&) const = default;
};

struct TrexSample {
  std::string name;
  TrexSampleKind kind = TrexSampleKind::Mc;
  std::optional<std::filesystem::path> file;             // File or Path: one file, as written
  std::optional<std::vector<std::string>> ntuple_files;  // NtupleFile(s): names under the ntuple paths
  std::optional<std::vector<std::string>> ntuple_paths;  // NtuplePath(s): in place of the region's and the job's
  std::string place;        // of the header, "line 75: Sample 'ttc'"
  std::string files_place;  // of the file entry, "line 80: Sample 'ttlight' NtupleFile"; empty without one
  std::optional<std::string> tree_name;
  std::optional<std::string> weight;                // Weight or MCweight
  std::optional<std::vector<std::string>> regions;  // never empty when present
  // NormFactor, then NormSys requests, then (an MC sample, unless UseMCstat
  // or StatError is false) one StatError request.
  std::vector<NtupleModifier> modifiers;
  std::vector<TrexNormFactorLine> norm_factor_settings;  // of the range-form NormFactor lines
  std::optional<bool> use_mc_stat;                       // UseMCstat or StatError
  std::optional<std::string> title;
  std::optional<std::string> tex_title;
  std::optional<std::string> group;
  std::optional<bool> normalized_by_theory;  // false is refused in NTUP mode (key_check)
  std::optional<double> lumi_scale;
  std::optional<std::vector<std::string>> exclude;
  std::optional<bool> ignore_selection;  // the region's selection is not applied to the sample
  std::optional<std::int32_t> fill_color;
  std::optional<std::int32_t> line_color;
  std::optional<bool> separate_gammas;          // MC statistical parameters of its own, outside the region's
  std::optional<bool> use_systematics;          // false: no Systematic block applies to the sample
  std::optional<TrexTemplate> template_anchor;  // Template: name:value
  std::optional<std::string> histo_name;
  std::optional<std::vector<std::string>> histo_files;

  bool operator==(const TrexSample&) const = default;

  // Whether a file key names the sample's ntuples.
  bool has_file() const { return file.has_value() || ntuple_files.has_value(); }

  // Reads the block's name, entries and enclosing Region. Outside HIST mode a
  // Data or Mc sample needs its files, by one of File, Path (one file as
  // written), NtupleFile and NtupleFiles (names, each file summed). Every
  // value is read whole as its type: a Type other than signal, background,
  // data, ghost or mc, a boolean, number or colour that does not read, a
  // Template other than `parameter:value`, a NormSys other than `name lo hi`
  // with factors above 0, a NormFactor line other than names or
  // `name,nominal,min,max[,constant]`, and a Regions list without items are
  // refused (Validation), and so are, on a data sample outside HIST mode, a
  // weight or a modifier (data are counted, not weighted). Of two keys of one
  // setting (refused by the configuration's key check) the first listed wins.
  static core::CoreResult<TrexSample> from_block(const TrexBlock& block, bool hist_mode);
};

// Whether the items of a NormFactor line hold a number after the first (the
// TREx form name,nominal,min,max[,constant]) rather than names only.
bool is_trex_norm_factor_range_form(const std::vector<std::string>& items);

// The file keys that tell a sample from a per-region override block.
bool has_trex_file_key(const TrexBlock& block);

}  // namespace qx::translate::trex
