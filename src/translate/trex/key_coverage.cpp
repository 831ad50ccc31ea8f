// The key coverage report; see coverage.hpp.
#include <string_view>

#include "core/json/value_builders.hpp"

#include "core/string_table.hpp"
#include "translate/trex/coverage.hpp"

namespace qx::translate::trex {

namespace {

// Keys known in the global section and in Job blocks (HistoPath stands twice).
constexpr core::StringTable kJobKeys{
    "ReadFrom",
    "HistoPath",
    "HistPath",
    "ExportDir",
    "CombinationXml",
    "CombinationXML",
    "HistFactoryXml",
    "TreeName",
    "Tree",
    "NtupleName",
    "Measurement",
    "POI",
    "Poi",
    "Lumi",
    "Luminosity",
    "LumiRelErr",
    "LumiErr",
    "LumiRelativeError",
    "MCstatThreshold",
    "StatErrorThreshold",
    "SystPruningShape",
    "SystPruningNorm",
    "DebugLevel",
    "BlindingType",
    "BlindingThreshold",
    "LumiLabel",
    "ImageFormat",
    "AtlasLabel",
    "CmeLabel",
    "Label",
    "MCweight",
    "SystControlPlots",
    "SystDataPlots",
    "SystLarge",
    "CorrelationThreshold",
    "HistoChecks",
    "SplitHistoFiles",
    "RankingMaxNP",
    "RankingOnly",
    "RankingPlot",
    "DoSummaryPlot",
    "DoTables",
    "DoSignalRegionsPlot",
    "DoPieChartPlot",
    "SummaryPlotRegions",
    "OutputDir",
    "InputFolder",
    "HistoPath",
    "NtuplePath",
    "NtuplePaths",
    "PlotOptions",
    "TableOptions",
    "GetChi2",
    "UseStatErr",
    "StatErrThreshold",
};

constexpr core::StringTable kFitKeys{
    "FitType",     "FitRegion",        "FitBlind",        "NumCPU",
    "POIAsimov",   "UseMinos",         "SaturatedModel",  "doInjection",
    "DoInjection", "InjectSignal",     "InjectionSignal", "BinnedLikelihoodOptimization",
    "FitToys",     "GetGoodnessOfFit",
};

constexpr core::StringTable kLimitKeys{"CL",         "POI",        "LimitType",       "OutputDir",      "ParamName",
                                       "LimitBlind", "ParamValue", "SignalInjection", "ConfidenceLevel"};

constexpr core::StringTable kSignificanceKeys{"POI", "ParamName", "OutputDir", "ParamValue", "SignificanceBlind"};

constexpr core::StringTable kRegionKeys{
    "Variable",
    "Var",
    "Binning",
    "BinEdges",
    "Selection",
    "Cut",
    "Weight",
    "DataFile",
    "DataTreeName",
    "DataTree",
    "Type",
    "Label",
    "ShortLabel",
    "TexLabel",
    "LogScale",
    "Rebin",
    "Rebinning",
    "MCweight",
    "AutomaticDropBins",
    "YaxisTitle",
    "Ymin",
    "Ymax",
    "Xmin",
    "Xmax",
    "RatioYmin",
    "RatioYmax",
    "RatioYtitle",
    "DropBins",
    "TransfoD",
    "TransfoF",
    "TransfoJ",
    "NumberOfRecoBins",
    "NtuplePath",
    "NtuplePaths",
    "HistoPath",
    "HistoFile",
};

constexpr core::StringTable kSampleKeys{
    "Type",
    "File",
    "Path",
    "NtupleFile",
    "NtupleFiles",
    "NtupleName",
    "TreeName",
    "Tree",
    "Weight",
    "MCweight",
    "Regions",
    "Selection",
    "Cut",
    "Variable",
    "Var",
    "NormFactor",
    "NormSys",
    "StatError",
    "Title",
    "TexTitle",
    "Group",
    "NormalizedByTheory",
    "NormByTheory",
    "LumiScale",
    "Exclude",
    "IgnoreSelection",
    "FillColor",
    "FillColour",
    "LineColor",
    "LineColour",
    "LineStyle",
    "SeparateGammas",
    "UseSystematic",
    "NtuplePath",
    "NtuplePaths",
    "HistoPath",
    "HistoFile",
    "HistoName",
    "BuildPullTable",
    "Morphing",
    "AsimovReplacementFor",
};

constexpr core::StringTable kSystematicKeys{
    "Type",
    "Samples",
    "Regions",
    "Lo",
    "Down",
    "Hi",
    "Up",
    "OverallUp",
    "OverallDown",
    "WeightUp",
    "WeightDown",
    "WeightSufUp",
    "WeightSufDown",
    "WeightBase",
    "WeightUpSuffix",
    "WeightDownSuffix",
    "UpSuffix",
    "DownSuffix",
    "SuffixUp",
    "SuffixDown",
    "FileUp",
    "UpFile",
    "FileDown",
    "DownFile",
    "TreeName",
    "Tree",
    "HistoNameUp",
    "HistoNameDown",
    "HistoUp",
    "HistoDown",
    "NameUp",
    "NameDown",
    "HistoFileUp",
    "HistoFileDown",
    "HistoPathUp",
    "HistoPathDown",
    "Smoothing",
    "DropNorm",
    "Pruning",
    "NuisanceParameter",
    "Symmetrisation",
    "Symmetrization",
    "IsFreeParameter",
    "Decorrelate",
    "Exclude",
    "ExcludeRegion",
    "ExcludeRegions",
    "Category",
    "SubCategory",
    "Title",
    "TexTitle",
    "ReferenceSample",
    "ScaleUp",
    "ScaleDown",
    "PreSmoothing",
    "SmoothingOption",
    "CombinationType",
    "CombineName",
    "DropShapeIn",
    "SampleUp",
    "SampleDown",
    "TreeNameUp",
    "TreeNameDown",
    "NtuplePath",
    "NtuplePathUp",
    "NtuplePathDown",
    "HistoPath",
    "HistoPathSufUp",
    "HistoPathSufDown",
};

constexpr core::StringTable kNormFactorKeys{"Tau",     "Min",     "Max",      "Title",    "Samples",
                                            "Regions", "Nominal", "Category", "Constant", "Expression"};

// The lists are string tables: no addresses for the loader to fix up.
template <class List>
bool in(const List& list, std::string_view key) {
  for (std::string_view k : list) {
    if (trex_key_equals(k, key)) return true;
  }
  return false;
}

bool is_known(TrexBlockKind kind, std::string_view key) {
  switch (kind) {
    case TrexBlockKind::Job:
      return in(kJobKeys, key);
    case TrexBlockKind::Fit:
      return in(kFitKeys, key);
    case TrexBlockKind::Limit:
      return in(kLimitKeys, key);
    case TrexBlockKind::Significance:
      return in(kSignificanceKeys, key);
    case TrexBlockKind::Region:
      return in(kRegionKeys, key);
    case TrexBlockKind::Sample:
      return in(kSampleKeys, key);
    case TrexBlockKind::Systematic:
      return in(kSystematicKeys, key);
    case TrexBlockKind::NormFactor:
      return in(kNormFactorKeys, key);
  }
  return false;
}

}  // namespace

core::CoreResult<std::pair<TrexConfig, TrexConfigCoverageReport>> trex_config_coverage_report(std::string_view text) {
  auto document = tokenize_trex_config(text);
  if (!document) return std::unexpected(document.error());
  // The import reads the text again and warns about skipped blocks there.
  auto config = TrexConfig::from_entries(document->globals, document->blocks, /*warn_skipped=*/false);
  if (!config) return std::unexpected(config.error());

  TrexConfigCoverageReport report;
  report.n_globals = document->globals.size();
  report.n_blocks = document->blocks.size();
  for (const TrexEntry& e : document->globals) {
    if (!is_known(TrexBlockKind::Job, e.key)) {
      report.unknown.push_back({"global", std::nullopt, std::nullopt, e.line, e.key, e.value});
    }
  }
  for (const TrexBlock& b : document->blocks) {
    for (const TrexEntry& e : b.entries) {
      ++report.n_block_attrs;
      if (!is_known(b.kind, e.key)) {
        report.unknown.push_back({"block", std::string(trex_block_kind_text(b.kind)), b.name, e.line, e.key, e.value});
      }
    }
  }
  return std::pair{std::move(*config), std::move(report)};
}

core::json::Value TrexConfigCoverageReport::to_json_value() const {
  core::json::Value items = core::json::Value::array();
  for (const TrexConfigCoverageItem& item : unknown) {
    items.push_back(core::json::Value::object({{"scope", item.scope},
                                               {"block_kind", core::json::optional_string_value(item.block_kind)},
                                               {"block_name", core::json::optional_string_value(item.block_name)},
                                               {"line", item.line},
                                               {"key", item.key},
                                               {"value", item.value}}));
  }
  return core::json::Value::object({{"schema_version", schema_version},
                                    {"n_globals", n_globals},
                                    {"n_blocks", n_blocks},
                                    {"n_block_attrs", n_block_attrs},
                                    {"unknown", std::move(items)}});
}

}  // namespace qx::translate::trex
