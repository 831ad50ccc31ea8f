// The known keys of every place; see known_keys.hpp.
#include "translate/trex/known_keys.hpp"

#include "core/string_table.hpp"

namespace qx::translate::trex {

namespace {

// Per place: the quiet keys (read by the import, or of a later step), then
// the keys of smoothing and pruning, which the import does not apply. The
// lists hold the TREx format's keys this import knows and the import's own
// spellings beside them (File and Path, BinEdges, Cut, Var, Lo and Hi,
// HistPath, ExportDir, CombinationXml, HistFactoryXml, Template, ...). The
// keys this import refuses stand in kRefused below.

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
    // Applied: the luminosity, its uncertainty and the MC weight of every MC
    // sample, where the ntuples lie, the MC statistical uncertainty, and a
    // fit without systematics.
    "Lumi",             "Luminosity",       "MCweight",
    "NtuplePath",       "NtuplePaths",      "MCstatThreshold",
    "StatErrorThreshold", "MCstatConstraint", "LumiRelErr",
    "LumiErr",          "LumiRelativeError", "StatErrThreshold",
    "UseStatErr",       "StatOnly",
};

// A hit here gives NotApplied in NTUP mode and Quiet in HIST mode. Lists are kept per place, so
// SystLarge is known among the job settings but not inside a Systematic block, while
// SmoothingOption has to stand in both lists.
constexpr core::StringTable kJobNotApplied{"SystPruningShape", "SystPruningNorm", "SystLarge", "SmoothingOption"};

// Fit has neither a not-applied list nor a row in kRefused, so a name that a Fit block may hold
// has to stand here. doInjection and DoInjection differ only in letter case: the lookup stops at
// the first, and trex_known_keys returns both.
constexpr core::StringTable kFitQuiet{
    "FitType",     "FitRegion",        "FitBlind",        "NumCPU",
    "POIAsimov",   "UseMinos",         "SaturatedModel",  "doInjection",
    "DoInjection", "InjectSignal",     "InjectionSignal", "BinnedLikelihoodOptimization",
    "FitToys",     "GetGoodnessOfFit", "ConfigFile",      "doLHscan",
    "Label",       "TemplateInterpolationOption",
};

// POI, ParamName, ParamValue and OutputDir are repeated in kSignificanceQuiet because a lookup
// sees only the lists of its own block kind.
constexpr core::StringTable kLimitQuiet{"CL",         "POI",        "LimitType",       "OutputDir",      "ParamName",
                                        "LimitBlind", "ParamValue", "SignalInjection", "ConfidenceLevel"};

constexpr core::StringTable kSignificanceQuiet{"POI", "ParamName", "OutputDir", "ParamValue", "SignificanceBlind"};

// Type VALIDATION leaves the region out of the workspace; Rebin merges its
// bins; NtuplePath(s) give its samples' ntuple paths.
constexpr core::StringTable kRegionQuiet{
    "Variable",   "Var",        "Binning",     "BinEdges",     "Selection",  "Cut",       "Weight",
    "DataFile",   "DataTreeName", "DataTree",  "Type",         "Label",      "ShortLabel", "TexLabel",
    "LogScale",   "YaxisTitle", "Ymin",        "Ymax",         "Xmin",       "Xmax",      "RatioYmin",
    "RatioYmax",  "RatioYtitle", "NumberOfRecoBins", "HistoPath", "HistoFile", "HistoName", "VariableTitle",
    "MigrationFile", "SelectionEffFile", "MCweight", "Rebin",   "Rebinning",  "NtuplePath", "NtuplePaths",
};

// Template is read in HIST mode only.
constexpr core::StringTable kSampleQuiet{
    "Type",       "File",        "Path",       "NtupleFile",  "NtupleFiles",   "NtupleName",     "TreeName",
    "Tree",       "Weight",      "MCweight",   "Regions",     "Selection",     "Cut",            "Variable",
    "Var",        "NormFactor",  "NormSys",    "StatError",   "Title",         "TexTitle",       "Group",
    "Exclude",    "FillColor",   "FillColour", "LineColor",   "LineColour",    "LineStyle",      "HistoPath",
    "HistoFile",  "HistoName",   "BuildPullTable", "HistogramName", "HistoFiles",    "LumiScale",      "UseMCstat",
    "NtuplePath", "NtuplePaths", "IgnoreSelection", "SeparateGammas", "UseSystematic", "UseSystematics",
};

// The forms that name a side, such as NtuplePathUp and HistoPathDown, are quiet. The bare
// NtuplePath and HistoPath are left out on purpose of this list: in a Systematic block they are
// rows of kRefused. A key put in both would still be refused in NTUP mode, since the refusals are
// looked up first, and trex_known_keys would return it twice.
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
    "NtuplePathsDown", "NtupleNameUp", "NtupleNameDown", "TreeNameUp", "TreeNameDown", "SampleUp",
    "SampleDown",  "ScaleUp",       "ScaleDown",     "DropNorm",      "DropShapeIn",  "IsFreeParameter",
    "Decorrelate",
};

// PreSmoothing smooths when TRUE (key_check.cpp).
constexpr core::StringTable kSystematicNotApplied{
    "Smoothing", "Pruning", "PreSmoothing", "SmoothingOption", "ReferencePruning",
};

// Tau and Expression are known NormFactor keys too, but through kRefused.
constexpr core::StringTable kNormFactorQuiet{"Title",   "Samples", "Regions", "Category",
                                             "Nominal", "Min",     "Max",     "Constant"};

// The keys the import refuses, with what TRExFitter would do with them.
// Most are refused in NTUP mode only: in HIST mode the HistFactory export
// TRExFitter wrote holds what they did.
enum class Modes : std::uint8_t { Ntup, Both };

// One refusal, found by kind and key together. The modes field decides the answer of trex_key_use,
// while harmless and effect leave through trex_refused_key, which does not look at modes. Both
// strings are views, so a row must be built from text that lives as long as the program, as the
// literals below do.
struct RefusedKey {
  TrexBlockKind kind;
  std::string_view key;
  Modes modes;
  TrexHarmlessValue harmless;
  std::string_view effect;
};

// Shared by the HistoPath row and the four HistoPathSuf and HistoNameSuf rows of Systematic. Like
// the other effect texts it has no subject of its own, so it reads as a sentence only after the
// name of the key.
constexpr std::string_view kHistInputs =
    "names histogram inputs of TRExFitter's HIST mode, which an NTUP job does not read; give the variation from "
    "ntuples (WeightSufUp, NtupleFilesUp, ...) or as HistoNameUp/HistoNameDown templates";
// Shared by the three Transfo rows of Region, so that they give the same reason.
constexpr std::string_view kAutoBin =
    "is a setting of TRExFitter's automatic binning (AutoBin), which this import does not build; beside the edges "
    "given it takes no effect";
// Shared by CombinationType and CombineName, which describe one combination between them.
constexpr std::string_view kCombination =
    "combines the systematics of one CombineName into one in TRExFitter (an envelope, a sum in quadrature, ...); "
    "this import does not";

// The search takes the first row that matches, so a kind and key pair should stand here once.
// Morphing is the only row with Modes::Both and so the only key still refused in HIST mode;
// Template, for instance, is refused in NTUP mode and quiet in HIST mode. Four rows name a
// harmless value: FALSE for AutomaticDropBins, TRUE for NormalizedByTheory and NormByTheory, and 0
// for Tau. With None, no value makes the key acceptable.
constexpr RefusedKey kRefused[] = {
    {TrexBlockKind::Region, "DropBins", Modes::Ntup, TrexHarmlessValue::None,
     "sets the listed bins to 0 in data and prediction in TRExFitter, taking them out of the fit; this import "
     "keeps every bin of the binning"},
    {TrexBlockKind::Region, "AutomaticDropBins", Modes::Ntup, TrexHarmlessValue::False,
     "TRUE takes the bins without prediction out of the fit in TRExFitter; this import keeps every bin of the "
     "binning"},
    {TrexBlockKind::Region, "TransfoD", Modes::Ntup, TrexHarmlessValue::None, kAutoBin},
    {TrexBlockKind::Region, "TransfoF", Modes::Ntup, TrexHarmlessValue::None, kAutoBin},
    {TrexBlockKind::Region, "TransfoJ", Modes::Ntup, TrexHarmlessValue::None, kAutoBin},
    {TrexBlockKind::Sample, "NormalizedByTheory", Modes::Ntup, TrexHarmlessValue::True,
     "FALSE takes the sample as data-driven in TRExFitter, outside the job's luminosity and its uncertainty; this "
     "import normalises every MC sample by theory"},
    {TrexBlockKind::Sample, "NormByTheory", Modes::Ntup, TrexHarmlessValue::True,
     "FALSE takes the sample as data-driven in TRExFitter, outside the job's luminosity and its uncertainty; this "
     "import normalises every MC sample by theory"},
    {TrexBlockKind::Sample, "AddSample", Modes::Ntup, TrexHarmlessValue::None,
     "adds the named samples' histograms, with their variations, to this sample's in TRExFitter; this import does "
     "not build sums of samples"},
    {TrexBlockKind::Sample, "AsimovReplacementFor", Modes::Ntup, TrexHarmlessValue::None,
     "builds a custom Asimov data set from this sample for TRExFitter's fit; this import writes the observed data "
     "only"},
    {TrexBlockKind::Sample, "Template", Modes::Ntup, TrexHarmlessValue::None,
     "is an anchor of template morphing, which this import builds in HIST mode only"},
    {TrexBlockKind::Sample, "Morphing", Modes::Both, TrexHarmlessValue::None,
     "is TRExFitter's template morphing, which this import does not build (in HIST mode it morphs between samples "
     "that give `Template: parameter:value`)"},
    {TrexBlockKind::Systematic, "ReferenceSample", Modes::Ntup, TrexHarmlessValue::None,
     "takes the variation of the named sample against its own nominal in TRExFitter and carries it over to the "
     "samples of this systematic; this import does not"},
    {TrexBlockKind::Systematic, "CombinationType", Modes::Ntup, TrexHarmlessValue::None, kCombination},
    {TrexBlockKind::Systematic, "CombineName", Modes::Ntup, TrexHarmlessValue::None, kCombination},
    {TrexBlockKind::Systematic, "NtuplePath", Modes::Ntup, TrexHarmlessValue::None,
     "names no side of the variation; give NtuplePathsUp (and NtuplePathsDown) for the paths of its ntuples"},
    {TrexBlockKind::Systematic, "HistoPath", Modes::Ntup, TrexHarmlessValue::None, kHistInputs},
    {TrexBlockKind::Systematic, "HistoPathSufUp", Modes::Ntup, TrexHarmlessValue::None, kHistInputs},
    {TrexBlockKind::Systematic, "HistoPathSufDown", Modes::Ntup, TrexHarmlessValue::None, kHistInputs},
    {TrexBlockKind::Systematic, "HistoNameSufUp", Modes::Ntup, TrexHarmlessValue::None, kHistInputs},
    {TrexBlockKind::Systematic, "HistoNameSufDown", Modes::Ntup, TrexHarmlessValue::None, kHistInputs},
    {TrexBlockKind::NormFactor, "Tau", Modes::Ntup, TrexHarmlessValue::Zero,
     "adds a Tikhonov regularisation term of this strength on the factor to TRExFitter's likelihood; this import "
     "builds none"},
    {TrexBlockKind::NormFactor, "Expression", Modes::Ntup, TrexHarmlessValue::None,
     "makes the factor a function of other parameters in TRExFitter; this import builds free normalisation factors "
     "only"},
};

// The lists and the refusals both compare through this one function, so they cannot disagree about
// letter case: poi finds POI in either.
bool same_key(std::string_view a, std::string_view b) { return trex_key_equals(a, b); }

// A linear search that needs nothing of the list but iteration over string views, so one template
// serves the tables of every place. Table order does not affect the result.
template <class List>
bool listed(const List& list, std::string_view key) {
  for (std::string_view k : list) {
    if (same_key(k, key)) return true;
  }
  return false;
}

// Returns a pointer into the static table, which stays valid, or null when the key is not refused
// in this place. The kind matters as much as the name: NtuplePath is refused in a Systematic
// block, yet quiet in Region and Sample blocks.
const RefusedKey* refused_key(TrexBlockKind kind, std::string_view key) {
  for (const RefusedKey& r : kRefused) {
    if (r.kind == kind && same_key(r.key, key)) return &r;
  }
  return nullptr;
}

// Turns membership in the two lists of a place into a use. The quiet list is asked first, so a key
// entered in both by mistake would count as Quiet and no longer be reported as not applied.
template <class Quiet, class NotApplied>
std::optional<TrexKeyUse> use_in(const Quiet& quiet, const NotApplied& not_applied, std::string_view key) {
  if (listed(quiet, key)) return TrexKeyUse::Quiet;
  if (listed(not_applied, key)) return TrexKeyUse::NotApplied;
  return std::nullopt;
}

// Knows nothing of modes or refusals, which trex_key_use adds around it. Asked for Tau in a
// NormFactor block it returns nullopt, so calling it alone would make a refused key look unknown.
std::optional<TrexKeyUse> listed_use(TrexBlockKind kind, std::string_view key) {
  // Fills the second argument of use_in for the kinds that have no smoothing or pruning keys.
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
      return use_in(kRegionQuiet, kNone, key);
    case TrexBlockKind::Sample:
      return use_in(kSampleQuiet, kNone, key);
    case TrexBlockKind::Systematic:
      return use_in(kSystematicQuiet, kSystematicNotApplied, key);
    case TrexBlockKind::NormFactor:
      return use_in(kNormFactorQuiet, kNone, key);
    // No list means no use, the same answer as for an unknown key. A caller that does not want the
    // entries of such blocks taken for unknown has to test the kind itself, as the coverage report
    // does.
    case TrexBlockKind::Unsupported:
      return std::nullopt;
  }
  // Every kind returns inside the switch. It has no default case, so a compiler that checks enum
  // switches can point out a kind added later without a list.
  return std::nullopt;
}

// Adds the names in table order, without removing duplicates or case variants, so Job yields both
// CombinationXml and CombinationXML. Empty names are skipped, since they would be useless as
// suggestions.
template <class List>
void append(const List& list, std::vector<std::string_view>& out) {
  for (std::string_view k : list) {
    if (!k.empty()) out.push_back(k);
  }
}

}  // namespace

// Looks in the refusals first, then in the lists of the place, and lets the mode soften the
// result. In NTUP mode Tau of a NormFactor is Refused and Smoothing of a Systematic is NotApplied;
// in HIST mode both are Quiet. A misspelt DropBin in a Region is nullopt in both modes.
std::optional<TrexKeyUse> trex_key_use(TrexBlockKind kind, std::string_view key, bool hist_mode) {
  if (const RefusedKey* r = refused_key(kind, key)) {
    // In HIST mode the export holds the model.
    return r->modes == Modes::Both || !hist_mode ? TrexKeyUse::Refused : TrexKeyUse::Quiet;
  }
  const std::optional<TrexKeyUse> use = listed_use(kind, key);
  // Only a key that was found becomes Quiet. Without the test of use, HIST mode would accept every
  // misspelt name as known.
  if (use && hist_mode) return TrexKeyUse::Quiet;
  return use;
}

// Gives the reason for a refusal, not the decision: Tau has a result here even for a HIST job,
// where trex_key_use calls it Quiet. Ask trex_key_use first whether the key is refused in the mode
// at hand. The effect text is a view of a literal and stays valid after the call.
std::optional<TrexRefusedKey> trex_refused_key(TrexBlockKind kind, std::string_view key) {
  const RefusedKey* r = refused_key(kind, key);
  if (r == nullptr) return std::nullopt;
  return TrexRefusedKey{r->harmless, r->effect};
}

// This switch repeats the choice of lists made in listed_use, and the two must be changed
// together. A list added only there would be accepted but never suggested; one added only here
// would suggest names that are then unknown.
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
      break;
    case TrexBlockKind::Sample:
      append(kSampleQuiet, out);
      break;
    case TrexBlockKind::Systematic:
      append(kSystematicQuiet, out);
      append(kSystematicNotApplied, out);
      break;
    case TrexBlockKind::NormFactor:
      append(kNormFactorQuiet, out);
      break;
    case TrexBlockKind::Unsupported:
      break;
  }
  // The refused names come last and whatever their mode, because the function is not told the
  // mode. NormFactor thus returns ten names, eight from its list followed by Tau and Expression,
  // while Unsupported has no rows and returns an empty vector.
  for (const RefusedKey& r : kRefused) {
    if (r.kind == kind) out.push_back(r.key);
  }
  return out;
}

}  // namespace qx::translate::trex
