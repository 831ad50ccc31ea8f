// The known keys of every place; see known_keys.hpp.
#include "translate/trex/known_keys.hpp"

#include "core/string_table.hpp"

namespace qx::translate::trex {

namespace {

// Per place: the quiet keys, then the keys that are not applied in NTUP mode.
// The lists hold the TREx format's keys this import knows and the import's
// own spellings beside them (File and Path, BinEdges, Cut, Var, Lo and Hi,
// HistPath, ExportDir, CombinationXml, HistFactoryXml, Template, ...).

constexpr core::StringTable kJobQuiet{
    "ReadFrom",         "HistoPath",        "HistPath",
    "ExportDir",        "CombinationXml",   "CombinationXML",
    "HistFactoryXml",   "TreeName",         "Tree",
    "NtupleName",       "Measurement",      "POI",
    "Poi",              "DebugLevel",       "BlindingType",
    "BlindingThreshold", "LumiLabel",       "ImageFormat",
    "AtlasLabel",       "CmeLabel",         "Label",
    "SystControlPlots", "SystDataPlots",    "CorrelationThreshold",
    "HistoChecks",      "SplitHistoFiles",  "RankingMaxNP",
    "RankingOnly",      "RankingPlot",      "DoSummaryPlot",
    "DoTables",         "DoSignalRegionsPlot", "DoPieChartPlot",
    "SummaryPlotRegions", "OutputDir",      "InputFolder",
    "PlotOptions",      "TableOptions",     "GetChi2",
    // Plot, ranking and unfolding-step settings of the TREx format.
    "AcceptanceFile",   "AcceptancePath",   "KeepPruning",
    "LegendNColumns",   "LegendX1",         "MigrationPath",
    "POIPrecision",     "RankingPOIName",   "RatioYmax",
    "RatioYmin",        "ResponseMatrixFile", "ResponseMatrixPath",
    "SelectionEffPath", "SystErrorBars",    "UseGammaPulls",
    // Applied: the luminosity and MC weight of every MC sample, where the
    // ntuples lie, and the MC statistical uncertainty.
    "Lumi",             "Luminosity",       "MCweight",
    "NtuplePath",       "NtuplePaths",      "MCstatThreshold",
    "StatErrorThreshold", "MCstatConstraint",
};

constexpr core::StringTable kJobNotApplied{
    "LumiRelErr",      "LumiErr",   "LumiRelativeError", "StatErrThreshold", "UseStatErr",
    "SystPruningShape", "SystPruningNorm", "SystLarge",  "StatOnly",         "SmoothingOption",
};

// TemplateInterpolationOption is not applied in either mode (the template
// morphing of HIST mode interpolates with the polynomial through its anchors;
// trex_key_use).
constexpr core::StringTable kFitQuiet{
    "FitType",     "FitRegion",        "FitBlind",        "NumCPU",
    "POIAsimov",   "UseMinos",         "SaturatedModel",  "doInjection",
    "DoInjection", "InjectSignal",     "InjectionSignal", "BinnedLikelihoodOptimization",
    "FitToys",     "GetGoodnessOfFit", "ConfigFile",      "doLHscan",
    "Label",       "TemplateInterpolationOption",
};

constexpr core::StringTable kLimitQuiet{"CL",         "POI",        "LimitType",       "OutputDir",      "ParamName",
                                        "LimitBlind", "ParamValue", "SignalInjection", "ConfidenceLevel"};

constexpr core::StringTable kSignificanceQuiet{"POI", "ParamName", "OutputDir", "ParamValue", "SignificanceBlind"};

// AutomaticDropBins TRUE and Type VALIDATION are not applied (key_check.cpp).
constexpr core::StringTable kRegionQuiet{
    "Variable",   "Var",        "Binning",     "BinEdges",     "Selection",  "Cut",       "Weight",
    "DataFile",   "DataTreeName", "DataTree",  "Type",         "Label",      "ShortLabel", "TexLabel",
    "LogScale",   "AutomaticDropBins", "YaxisTitle", "Ymin",   "Ymax",       "Xmin",      "Xmax",
    "RatioYmin",  "RatioYmax",  "RatioYtitle", "NumberOfRecoBins", "HistoPath", "HistoFile",
    "HistoName",  "VariableTitle", "MigrationFile", "SelectionEffFile", "MCweight",
};

constexpr core::StringTable kRegionNotApplied{
    "Rebin", "Rebinning", "DropBins", "TransfoD", "TransfoF", "TransfoJ", "NtuplePath", "NtuplePaths",
};

constexpr core::StringTable kSampleQuiet{
    "Type",       "File",        "Path",       "NtupleFile",  "NtupleFiles",   "NtupleName",     "TreeName",
    "Tree",       "Weight",      "MCweight",   "Regions",     "Selection",     "Cut",            "Variable",
    "Var",        "NormFactor",  "NormSys",    "StatError",   "Title",         "TexTitle",       "Group",
    "Exclude",    "FillColor",   "FillColour", "LineColor",   "LineColour",    "LineStyle",      "HistoPath",
    "HistoFile",  "HistoName",   "BuildPullTable", "HistogramName", "HistoFiles",    "LumiScale",      "UseMCstat",
    "NtuplePath", "NtuplePaths",
};

// Template is read in HIST mode only; Morphing is not applied in either mode.
constexpr core::StringTable kSampleNotApplied{
    "NormalizedByTheory", "NormByTheory",   "IgnoreSelection",      "SeparateGammas", "UseSystematic",
    "UseSystematics",     "Morphing",       "AsimovReplacementFor", "AddSample",      "Template",
};

constexpr core::StringTable kSystematicQuiet{
    "Type",        "Samples",       "Regions",       "Lo",            "Down",         "Hi",
    "Up",          "OverallUp",     "OverallDown",   "WeightUp",      "WeightDown",   "WeightSufUp",
    "WeightSufDown", "WeightBase",  "WeightUpSuffix", "WeightDownSuffix", "UpSuffix", "DownSuffix",
    "SuffixUp",    "SuffixDown",    "FileUp",        "UpFile",        "FileDown",     "DownFile",
    "TreeName",    "Tree",          "HistoNameUp",   "HistoNameDown", "HistoUp",      "HistoDown",
    "NameUp",      "NameDown",      "HistoFileUp",   "HistoFileDown", "HistoPathUp",  "HistoPathDown",
    "NuisanceParameter", "Exclude", "ExcludeRegion", "ExcludeRegions", "Category",    "SubCategory",
    "Title",       "TexTitle",      "Weight",        "Symmetrisation", "Symmetrization", "NtupleFileUp",
    "NtupleFilesUp", "NtupleFileDown", "NtupleFilesDown", "NtuplePathUp", "NtuplePathsUp", "NtuplePathDown",
    "NtuplePathsDown", "NtupleNameUp", "NtupleNameDown",
};

constexpr core::StringTable kSystematicNotApplied{
    "Smoothing",      "DropNorm",        "Pruning",          "IsFreeParameter", "Decorrelate",
    "ReferenceSample", "ScaleUp",        "ScaleDown",        "PreSmoothing",    "SmoothingOption",
    "CombinationType", "CombineName",    "DropShapeIn",      "SampleUp",        "SampleDown",
    "TreeNameUp",     "TreeNameDown",    "NtuplePath",       "HistoPath",       "HistoPathSufUp",
    "HistoPathSufDown", "HistoNameSufUp", "HistoNameSufDown", "ReferencePruning",
};

constexpr core::StringTable kNormFactorQuiet{"Title",   "Samples", "Regions", "Category", "Tau",
                                             "Nominal", "Min",     "Max",     "Constant"};

constexpr core::StringTable kNormFactorNotApplied{"Expression"};

bool same_key(std::string_view a, std::string_view b) { return trex_key_equals(a, b); }

template <class List>
bool listed(const List& list, std::string_view key) {
  for (std::string_view k : list) {
    if (same_key(k, key)) return true;
  }
  return false;
}

template <class Quiet, class NotApplied>
std::optional<TrexKeyUse> use_in(const Quiet& quiet, const NotApplied& not_applied, std::string_view key) {
  if (listed(quiet, key)) return TrexKeyUse::Quiet;
  if (listed(not_applied, key)) return TrexKeyUse::NotApplied;
  return std::nullopt;
}

std::optional<TrexKeyUse> ntup_use(TrexBlockKind kind, std::string_view key) {
  static constexpr core::StringTable kNone{""};
  switch (kind) {
    case TrexBlockKind::Job:
      return use_in(kJobQuiet, kJobNotApplied, key);
    case TrexBlockKind::Fit:
      return use_in(kFitQuiet, kNone, key);
    case TrexBlockKind::Limit:
      return use_in(kLimitQuiet, kNone, key);
    case TrexBlockKind::Significance:
      return use_in(kSignificanceQuiet, kNone, key);
    case TrexBlockKind::Region:
      return use_in(kRegionQuiet, kRegionNotApplied, key);
    case TrexBlockKind::Sample:
      return use_in(kSampleQuiet, kSampleNotApplied, key);
    case TrexBlockKind::Systematic:
      return use_in(kSystematicQuiet, kSystematicNotApplied, key);
    case TrexBlockKind::NormFactor:
      return use_in(kNormFactorQuiet, kNormFactorNotApplied, key);
    case TrexBlockKind::Unsupported:
      return std::nullopt;
  }
  return std::nullopt;
}

template <class List>
void append(const List& list, std::vector<std::string_view>& out) {
  for (std::string_view k : list) {
    if (!k.empty()) out.push_back(k);
  }
}

}  // namespace

std::optional<TrexKeyUse> trex_key_use(TrexBlockKind kind, std::string_view key, bool hist_mode) {
  const std::optional<TrexKeyUse> use = ntup_use(kind, key);
  if (!use) return use;
  // Template morphing is built in HIST mode only, from Template, and with
  // its own interpolation.
  const bool morphing = (kind == TrexBlockKind::Sample && same_key(key, "Morphing")) ||
                        (kind == TrexBlockKind::Fit && same_key(key, "TemplateInterpolationOption"));
  if (morphing) return TrexKeyUse::NotApplied;
  // In HIST mode the export holds the model.
  if (hist_mode) return TrexKeyUse::Quiet;
  return use;
}

std::vector<std::string_view> trex_known_keys(TrexBlockKind kind) {
  std::vector<std::string_view> out;
  switch (kind) {
    case TrexBlockKind::Job:
      append(kJobQuiet, out);
      append(kJobNotApplied, out);
      break;
    case TrexBlockKind::Fit:
      append(kFitQuiet, out);
      break;
    case TrexBlockKind::Limit:
      append(kLimitQuiet, out);
      break;
    case TrexBlockKind::Significance:
      append(kSignificanceQuiet, out);
      break;
    case TrexBlockKind::Region:
      append(kRegionQuiet, out);
      append(kRegionNotApplied, out);
      break;
    case TrexBlockKind::Sample:
      append(kSampleQuiet, out);
      append(kSampleNotApplied, out);
      break;
    case TrexBlockKind::Systematic:
      append(kSystematicQuiet, out);
      append(kSystematicNotApplied, out);
      break;
    case TrexBlockKind::NormFactor:
      append(kNormFactorQuiet, out);
      append(kNormFactorNotApplied, out);
      break;
    case TrexBlockKind::Unsupported:
      break;
  }
  return out;
}

}  // namespace qx::translate::trex
