// Systematic blocks; see systematic.hpp.
#include "translate/trex/systematic.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/try.hpp"
#include "core/unicode_space.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using Entries = std::vector<TrexEntry>;

bool any_present(const Entries& e, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return has_key(e, k); });
}

// The Type spellings, for suggestions.
constexpr std::array<std::string_view, 12> kTypeSpellings = {
    "norm", "normsys", "overall", "overallsys", "weight", "weightsys",
    "tree", "treesys", "histo",   "histosys",   "shape",  "shapesys",
};

core::CoreResult<TrexSystematicKind> systematic_read_kind(const TrexBlock& block) {
  const Entries& e = block.entries;
  // A written Type decides alone, and the keys below are consulted only without one. Shape is
  // recognised just to be refused with its own message, so this function does not return it.
  if (const TrexEntry* type = last_entry(e, "Type")) {
    if (auto kind = parse_trex_systematic_kind(type->value)) {
      if (*kind != TrexSystematicKind::Shape) return *kind;
      // NotImplemented: in HIST mode the export holds what TRExFitter built.
      return core::fail(core::CoreError::not_implemented(
          trex_entry_place(*type, &block) + ": " + type->value +
          " is TRExFitter's shape systematic uncorrelated bin by bin (a ShapeSys, one parameter per bin), which this "
          "import does not build; Type HISTO gives the variation one parameter over all bins"));
    }
    // The suggestion table is in lower case, so the search uses a lowered copy while the message
    // quotes the value as written.
    std::string lowered(core::trim_unicode_lenient(type->value));
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // NotImplemented: the TREx format has types this import does not build.
    std::string message = trex_entry_place(*type, &block) + ": unsupported systematic type `" + type->value + "`";
    if (const auto near = core::nearest_name(lowered, kTypeSpellings)) message += " (did you mean `" + *near + "`?)";
    return core::fail(core::CoreError::not_implemented(message));
  }
  // The order of these tests settles mixed blocks. Weight keys come first, so WeightDown beside a
  // plain Up makes a weight systematic, whose reader takes Up as an alias of WeightUp.
  if (any_present(e, {"WeightUp", "WeightDown", "WeightBase", "WeightSufUp", "WeightSufDown", "WeightUpSuffix",
                      "WeightDownSuffix", "UpSuffix", "DownSuffix", "SuffixUp", "SuffixDown"})) {
    return TrexSystematicKind::Weight;
  }
  // Up and Down by themselves mean a norm systematic. The weight and tree readers accept them too,
  // but without another of their keys such a block has to state its Type.
  if (any_present(e, {"OverallUp", "OverallDown", "Lo", "Hi", "Up", "Down"})) return TrexSystematicKind::Norm;
  // Histogram names are tested before files because a histo systematic may also carry FileUp and
  // FileDown, there naming the files of its histograms; the other order would read it as a tree
  // systematic.
  if (any_present(e, {"HistoNameUp", "HistoNameDown", "HistoUp", "HistoDown"})) return TrexSystematicKind::Histo;
  if (any_present(e, {"FileUp", "UpFile", "FileDown", "DownFile"})) return TrexSystematicKind::Tree;
  // Keys of the ntuple form such as NtupleFilesUp or SampleUp infer nothing, so a histo systematic
  // given by them alone needs its Type written out.
  return core::fail(
      core::CoreError::not_implemented(trex_header_place(block) + " missing Type and cannot be inferred"));
}

// The kinds as messages call them.
std::string_view kind_words(TrexSystematicKind kind) {
  switch (kind) {
    case TrexSystematicKind::Norm:
      return "norm/overall";
    case TrexSystematicKind::Weight:
      return "weight";
    case TrexSystematicKind::Tree:
      return "tree";
    case TrexSystematicKind::Histo:
    case TrexSystematicKind::Shape:
      return "histo";
  }
  return "histo";
}

std::optional<std::vector<std::string>> non_empty_names(const std::string* value) {
  // An absent entry and a list without items give the same nullopt, so a caller that wants to
  // refuse the empty list must check the entry, as is done for Regions.
  if (value == nullptr) return std::nullopt;
  auto items = split_trex_list(*value);
  if (items.empty()) return std::nullopt;
  return items;
}

core::CoreResult<std::optional<TrexDecorrelation>> read_decorrelation(const TrexBlock& b) {
  const TrexEntry* e = last_entry(b.entries, "Decorrelate");
  if (e == nullptr) return std::nullopt;
  const std::string_view value = core::trim_unicode_lenient(e->value);
  // The comparison is by trex_key_equals on the trimmed value. Any value but these two is refused,
  // so a decorrelation is not silently dropped.
  if (trex_key_equals(value, "REGION")) return TrexDecorrelation::Region;
  if (trex_key_equals(value, "SAMPLE")) return TrexDecorrelation::Sample;
  return core::fail(trex_entry_error(*e, &b,
                                     "expected REGION (a parameter of its own per region) or SAMPLE (one per "
                                     "sample), got " +
                                         trex_quoted(e->value) +
                                         "; TRExFitter's SHAPEACC, which splits the variation into shape and "
                                         "acceptance parameters, is not built by this import"));
}

core::CoreResult<std::optional<double>> read_scale(const TrexBlock& b, std::string_view key) {
  const TrexEntry* e = last_entry(b.entries, key);
  QX_TRY_ASSIGN(value, trex_f64_of(e, &b));
  // The entry is dereferenced only when a value was read, which needs an entry. Zero and negative
  // scales pass: 0 turns a norm factor into 1, and -1 mirrors 1.1 to 0.9.
  if (value && !std::isfinite(*value)) {
    return core::fail(trex_entry_error(*e, &b, "the scale must be a finite number, got " + trex_quoted(e->value)));
  }
  return value;
}

core::CoreResult<void> read_options(const TrexBlock& b, TrexSystematic& s) {
  const Entries& e = b.entries;
  // The option is kept as text; the next statement parses it only to refuse a value that is no
  // number and discards the result.
  s.smoothing = first_present_copy(e, {"Smoothing"});
  QX_TRY(trex_u32_of(last_entry(e, "Smoothing"), &b));  // a smoothing option is a number
  s.drop_norm = non_empty_names(last_value(e, "DropNorm"));
  s.drop_shape_in = non_empty_names(last_value(e, "DropShapeIn"));
  s.pruning = first_present_copy(e, {"Pruning"});
  s.nuisance_parameter = first_present_copy(e, {"NuisanceParameter"});
  // Only the text is stored here. read_symmetrisation interprets the entry later, once it is known
  // which sides the block gives.
  s.symmetrisation = first_present_copy(e, {"Symmetrisation", "Symmetrization"});
  QX_TRY_SET(s.is_free_parameter, trex_bool_of(last_entry(e, "IsFreeParameter"), &b));
  QX_TRY_SET(s.decorrelate, read_decorrelation(b));
  s.exclude = non_empty_names(last_value(e, "Exclude"));
  s.exclude_regions = non_empty_names(first_present(e, {"ExcludeRegion", "ExcludeRegions"}));
  s.category = first_present_copy(e, {"Category"});
  s.subcategory = first_present_copy(e, {"SubCategory"});
  s.title = first_present_copy(e, {"Title"});
  s.reference_sample = first_present_copy(e, {"ReferenceSample"});
  // Both scales must be in place before the variations are read, because read_norm applies them to
  // its factors.
  QX_TRY_SET(s.scale_up, read_scale(b, "ScaleUp"));
  QX_TRY_SET(s.scale_down, read_scale(b, "ScaleDown"));
  QX_TRY_SET(s.pre_smoothing, trex_bool_of(last_entry(e, "PreSmoothing"), &b));
  s.smoothing_option = first_present_copy(e, {"SmoothingOption"});
  return {};
}

// A factor of a normalisation systematic: finite and above 0.
core::CoreResult<double> norm_factor(const TrexBlock& b, const TrexEntry& e, double value) {
  // Returning the value lets read_norm use this both as a bare check and as the source of an
  // assignment.
  if (std::isfinite(value) && value > 0.0) return value;
  // The message shows the computed factor beside the text it came from, since they can differ:
  // OverallDown -1.2 is a factor of -0.2.
  return core::fail(trex_entry_error(
      e, &b, "the factor " + core::format_shortest(value) + " must be finite and above 0, from " + trex_quoted(e.value)));
}

// The variation entries of a block: looked up by alias lists, with the keys
// whose values were used kept, so that any other variation entry can be
// refused as one that would take no effect.
class Variations {
 public:
  // Keeps a reference, so the block must outlive this object.
  explicit Variations(const TrexBlock& block) : block_(block) {}

  // The entry of the first alias present, or null; nothing is marked used.
  const TrexEntry* find(std::initializer_list<std::string_view> aliases) const {
    // Since looking up marks nothing, a reader must pass what it consumed to use(), or unused()
    // will report that entry as having no effect.
    return first_present_entry(block_.entries, aliases);
  }
  // Marks entries as used (null ones are skipped).
  void use(std::initializer_list<const TrexEntry*> entries) {
    for (const TrexEntry* e : entries) {
      // The key is stored as the block writes it, not the alias list that found it. With both Hi
      // and Up present, Hi is used and Up stays unused, so it gets refused.
      if (e != nullptr) used_.push_back(e->key);
    }
  }
  // The first variation entry that was not used, or null.
  const TrexEntry* unused() const {
    for (const TrexEntry& e : block_.entries) {
      // Keys outside the table, such as Title or Regions, are not judged here.
      if (!is_variation_key(e.key)) continue;
      const bool was_used =
          std::any_of(used_.begin(), used_.end(), [&](const std::string& k) { return trex_key_equals(k, e.key); });
      if (!was_used) return &e;
    }
    return nullptr;
  }

 private:
  static bool is_variation_key(std::string_view key) {
    // A variation key that a reader learns must be added here as well; otherwise an entry of it
    // left unread would pass without an error. The array's size is written out and has to grow
    // with the list.
    static constexpr std::array<std::string_view, 50> kKeys = {
        "Lo",
        "Hi",
        "Up",
        "Down",
        "OverallUp",
        "OverallDown",
        "WeightUp",
        "WeightDown",
        "WeightSufUp",
        "WeightSufDown",
        "WeightBase",
        "Weight",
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
        "NtupleFileUp",
        "NtupleFilesUp",
        "NtupleFileDown",
        "NtupleFilesDown",
        "NtuplePathUp",
        "NtuplePathsUp",
        "NtuplePathDown",
        "NtuplePathsDown",
        "NtupleNameUp",
        "NtupleNameDown",
        "TreeNameUp",
        "TreeNameDown",
        "SampleUp",
        "SampleDown",
        "Symmetrisation",
        "Symmetrization",
    };
    return std::any_of(kKeys.begin(), kKeys.end(), [&](std::string_view k) { return trex_key_equals(k, key); });
  }

  // Entries returned by find() and unused() point into this block.
  const TrexBlock& block_;
  std::vector<std::string> used_;
};

// An Exclude or ExcludeRegion(s) item that the block's own Samples or
// Regions name: the list would take back what the other gives, a slip
// either way; `all` there would leave the block nothing.
core::CoreResult<void> check_exclusions(const TrexBlock& b, const TrexSystematic& s) {
  const auto named = [](const std::optional<std::vector<std::string>>& list, const std::string& item) {
    return list && std::find(list->begin(), list->end(), item) != list->end();
  };
  // Wrapped in an optional only so that the same lambda serves both lists. The default "all" is
  // compared as a plain name, so Exclude "ttbar" beside it is no contradiction.
  const std::optional<std::vector<std::string>> samples(s.samples);
  // The first pass takes Exclude, the second ExcludeRegion or ExcludeRegions.
  for (const bool regions_only : {false, true}) {
    const auto& items = regions_only ? s.exclude_regions : s.exclude;
    if (!items) continue;
    // Not null when dereferenced below, because the items being checked were read from this entry.
    const TrexEntry* e = regions_only ? first_present_entry(b.entries, {"ExcludeRegion", "ExcludeRegions"})
                                      : last_entry(b.entries, "Exclude");
    for (const std::string& item : *items) {
      if (trex_key_equals(item, "all")) {
        return core::fail(
            trex_entry_error(*e, &b, "`all` would exclude every " + std::string(regions_only ? "region" : "sample") +
                                         ": the block would take no effect"));
      }
      // An Exclude item may name a sample or a region, so it is compared with both lists, samples
      // first. An ExcludeRegion item is compared with the regions only.
      const bool sample = !regions_only && named(samples, item);
      if (!sample && !named(s.regions, item)) continue;
      return core::fail(trex_entry_error(
          *e, &b,
          "excludes " + std::string(sample ? "sample" : "region") + " " + trex_quoted(item) + ", which the block's " +
              (sample ? "Samples" : "Regions") + " names: one list would take back what the other gives"));
    }
  }
  return {};
}

// The factor of one side with its ScaleUp or ScaleDown: the shift from 1
// scaled.
double scaled_factor(double factor, const std::optional<double>& scale) {
  // A factor of 1.1 with scale 2 becomes 1.2, and 0.9 with scale 0.5 becomes 0.95. Without a scale
  // the factor is returned untouched, with no rounding from the arithmetic.
  return scale ? 1.0 + *scale * (factor - 1.0) : factor;
}

core::CoreResult<void> read_norm(const TrexBlock& block, Variations& v, TrexSystematic& s) {
  const TrexEntry* down = v.find({"Lo", "Down"});
  const TrexEntry* up = v.find({"Hi", "Up"});
  // The direct form needs both sides. A lone Lo or Hi falls through to the Overall form, where it
  // is either reported as an incomplete block or, beside a full Overall pair, left unused and
  // refused at the end.
  if (down != nullptr && up != nullptr) {
    QX_TRY_ASSIGN(lo, trex_f64_of(down, &block));
    QX_TRY_ASSIGN(hi, trex_f64_of(up, &block));
    // The factors are checked before scaling because a scale can hide a bad one: Lo -0.5 with
    // ScaleDown 0.5 would come out as 0.25 and pass.
    QX_TRY(norm_factor(block, *down, *lo));
    QX_TRY(norm_factor(block, *up, *hi));
    // Checked again after scaling, which can push a good factor out of range: Lo 0.5 with
    // ScaleDown 3 gives 1 + 3 * (-0.5) = -0.5 and is refused.
    QX_TRY_SET(s.lo, norm_factor(block, *down, scaled_factor(*lo, s.scale_down)));
    QX_TRY_SET(s.hi, norm_factor(block, *up, scaled_factor(*hi, s.scale_up)));
    v.use({down, up});
    return {};
  }
  const TrexEntry* overall_up = v.find({"OverallUp"});
  const TrexEntry* overall_down = v.find({"OverallDown"});
  if (overall_up == nullptr && overall_down == nullptr) {
    return core::fail(core::CoreError::not_implemented(trex_header_place(block) +
                                                       " (norm/overall) requires Lo/Hi (or OverallUp/OverallDown)"));
  }
  // Exactly one shift is present at this point. The error is placed at that entry and names its
  // counterpart; no symmetric value is assumed for the side left out.
  if (overall_up == nullptr || overall_down == nullptr) {
    const TrexEntry& given = overall_up != nullptr ? *overall_up : *overall_down;
    const std::string_view missing = overall_up != nullptr ? "OverallDown" : "OverallUp";
    return core::fail(trex_entry_error(given, &block,
                                       "is given without `" + std::string(missing) +
                                           "`: a norm systematic takes both relative shifts (OverallUp 0.1 with "
                                           "OverallDown -0.1 for a symmetric 10%); give `" +
                                           std::string(missing) + "`"));
  }
  QX_TRY_ASSIGN(up_shift, trex_f64_of(overall_up, &block));
  QX_TRY_ASSIGN(down_shift, trex_f64_of(overall_down, &block));
  // Relative shifts whatever their size, as TREx configurations write them:
  // OverallUp 0.5 is a factor of 1.5.
  QX_TRY(norm_factor(block, *overall_up, 1.0 + *up_shift));
  // A shift of -0.1 is the factor 0.9; a shift of -1 gives 0 and is refused.
  QX_TRY(norm_factor(block, *overall_down, 1.0 + *down_shift));
  // The scale acts on the shift: OverallUp 0.1 with ScaleUp 2 gives the factor 1.2. The unscaled
  // factors were checked just above for the same reason as in the Lo/Hi form.
  QX_TRY_SET(s.hi, norm_factor(block, *overall_up, scaled_factor(1.0 + *up_shift, s.scale_up)));
  QX_TRY_SET(s.lo, norm_factor(block, *overall_down, scaled_factor(1.0 + *down_shift, s.scale_down)));
  v.use({overall_up, overall_down});
  return {};
}

core::CoreResult<void> read_weight(const TrexBlock& block, Variations& v, TrexSystematic& s) {
  const auto fail = [&](std::string_view what) {
    return core::fail(
        core::CoreError::not_implemented(trex_header_place(block) + " (weight) requires " + std::string(what)));
  };
  // Three forms are tried in turn: full weights, WeightSuf pairs, then a base with suffixes. The
  // first form with any entry present is chosen and must be complete; entries of a later form stay
  // unmarked and are refused as unused.
  const TrexEntry* up = v.find({"WeightUp", "Up"});
  const TrexEntry* down = v.find({"WeightDown", "Down"});
  if (up != nullptr || down != nullptr) {
    // A weight systematic always gives both sides. A single WeightUp is accepted only by the
    // ntuple form of a histo systematic.
    if (up == nullptr || down == nullptr) return fail("both WeightUp and WeightDown");
    s.weight_up = up->value;
    s.weight_down = down->value;
    v.use({up, down});
    return {};
  }
  // This pair goes into fields of its own and is not joined to anything here, unlike the base and
  // suffix form below, which also fills weight_up and weight_down.
  const TrexEntry* suf_up = v.find({"WeightSufUp"});
  const TrexEntry* suf_down = v.find({"WeightSufDown"});
  if (suf_up != nullptr || suf_down != nullptr) {
    if (suf_up == nullptr || suf_down == nullptr) return fail("both WeightSufUp and WeightSufDown");
    s.weight_suf_up = suf_up->value;
    s.weight_suf_down = suf_down->value;
    v.use({suf_up, suf_down});
    return {};
  }
  const TrexEntry* base = v.find({"WeightBase", "Weight"});
  const TrexEntry* up_suffix = v.find({"WeightUpSuffix", "UpSuffix", "SuffixUp"});
  const TrexEntry* down_suffix = v.find({"WeightDownSuffix", "DownSuffix", "SuffixDown"});
  if (base != nullptr || up_suffix != nullptr || down_suffix != nullptr) {
    // All three parts are needed; a base with only one suffix would give one side.
    if (base == nullptr || up_suffix == nullptr || down_suffix == nullptr) {
      return fail("WeightBase/WeightUpSuffix/WeightDownSuffix (or WeightUp/WeightDown)");
    }
    s.weight_base = base->value;
    s.weight_up_suffix = up_suffix->value;
    s.weight_down_suffix = down_suffix->value;
    // Plain joining with no separator: base "w_jes" and suffix "_up" give "w_jes_up". The parts
    // are kept as well as the joined weights.
    s.weight_up = base->value + up_suffix->value;
    s.weight_down = base->value + down_suffix->value;
    v.use({base, up_suffix, down_suffix});
    return {};
  }
  return fail("WeightUp/WeightDown, WeightSufUp/WeightSufDown, or suffix expansion fields");
}

core::CoreResult<void> read_tree(const TrexBlock& block, Variations& v, TrexSystematic& s) {
  const TrexEntry* up = v.find({"FileUp", "UpFile", "Up"});
  const TrexEntry* down = v.find({"FileDown", "DownFile", "Down"});
  // Both sides are required, so the one-sided case that read_symmetrisation handles does not arise
  // for a tree systematic.
  if (up == nullptr || down == nullptr) {
    return core::fail(
        core::CoreError::not_implemented(trex_header_place(block) + " (tree) requires FileUp/FileDown"));
  }
  s.file_up = std::filesystem::path(up->value);
  s.file_down = std::filesystem::path(down->value);
  // The tree name is optional and shared by both sides. When absent it is a null pointer, which
  // use() skips.
  const TrexEntry* tree = v.find({"TreeName", "Tree"});
  if (tree != nullptr) s.tree_name = tree->value;
  v.use({up, down, tree});
  return {};
}

// The template form of a histo systematic: ready-made histograms.
core::CoreResult<bool> read_histo_templates(Variations& v, TrexSystematic& s) {
  const TrexEntry* up = v.find({"HistoNameUp", "HistoUp", "NameUp"});
  const TrexEntry* down = v.find({"HistoNameDown", "HistoDown", "NameDown"});
  // The result tells whether the template form was chosen, not whether it is complete. False sends
  // read_histo on to the ntuple form; true with the names unset means that only one side was
  // written.
  if (up == nullptr && down == nullptr) return false;
  if (up == nullptr || down == nullptr) return true;  // refused by the caller
  s.histo_name_up = up->value;
  s.histo_name_down = down->value;
  // Each file is optional by itself, so one side may name its file and the other not. FileUp and
  // FileDown serve as aliases here, while in a tree systematic they are the variation.
  const TrexEntry* file_up = v.find({"HistoFileUp", "HistoPathUp", "FileUp"});
  const TrexEntry* file_down = v.find({"HistoFileDown", "HistoPathDown", "FileDown"});
  if (file_up != nullptr) s.histo_file_up = std::filesystem::path(file_up->value);
  if (file_down != nullptr) s.histo_file_down = std::filesystem::path(file_down->value);
  v.use({up, down, file_up, file_down});
  return true;
}

// A list of file or path names; present, it names one at least.
core::CoreResult<std::optional<std::vector<std::string>>> names_of(const TrexBlock& block, Variations& v,
                                                                   std::initializer_list<std::string_view> aliases) {
  const TrexEntry* e = v.find(aliases);
  // An absent entry is fine and leaves the field unset; only an entry that is present without
  // items is an error.
  if (e == nullptr) return std::nullopt;
  v.use({e});
  auto items = split_trex_list(e->value);
  if (items.empty()) return core::fail(trex_entry_error(*e, &block, "the list names nothing"));
  return items;
}

// Whether the ntuple form of a histo systematic says anything of one side.
bool ntuple_side_given(const TrexSystematic& s, bool up) {
  // Looks at the fields already filled in, so it means something only after read_histo_ntuples has
  // stored them.
  if (up) {
    return s.weight_up || s.weight_suf_up || s.ntuple_name_up || s.ntuple_files_up || s.ntuple_paths_up || s.sample_up;
  }
  return s.weight_down || s.weight_suf_down || s.ntuple_name_down || s.ntuple_files_down || s.ntuple_paths_down ||
         s.sample_down;
}

// The ntuple form of a histo systematic, side by side; true when either
// side says anything.
core::CoreResult<bool> read_histo_ntuples(const TrexBlock& block, Variations& v, TrexSystematic& s) {
  const auto text = [&](std::initializer_list<std::string_view> aliases, std::optional<std::string>& field) {
    // The entry is marked as soon as its text is stored, so every entry this form understands
    // counts as used even if a later check refuses the block.
    if (const TrexEntry* e = v.find(aliases)) {
      field = e->value;
      v.use({e});
    }
  };
  // Here each field is read by itself: WeightUp and WeightSufUp may stand together, and one side
  // may be missing, neither of which read_weight allows.
  text({"WeightUp"}, s.weight_up);
  text({"WeightDown"}, s.weight_down);
  text({"WeightSufUp"}, s.weight_suf_up);
  text({"WeightSufDown"}, s.weight_suf_down);
  text({"NtupleNameUp", "TreeNameUp"}, s.ntuple_name_up);
  text({"NtupleNameDown", "TreeNameDown"}, s.ntuple_name_down);
  text({"SampleUp"}, s.sample_up);
  text({"SampleDown"}, s.sample_down);
  QX_TRY_SET(s.ntuple_files_up, names_of(block, v, {"NtupleFilesUp", "NtupleFileUp"}));
  QX_TRY_SET(s.ntuple_files_down, names_of(block, v, {"NtupleFilesDown", "NtupleFileDown"}));
  QX_TRY_SET(s.ntuple_paths_up, names_of(block, v, {"NtuplePathsUp", "NtuplePathUp"}));
  QX_TRY_SET(s.ntuple_paths_down, names_of(block, v, {"NtuplePathsDown", "NtuplePathDown"}));
  // Another sample's nominal is the whole side: an entry beside it would take
  // no effect.
  const auto alone = [&](const std::optional<std::string>& sample, std::string_view key,
                         bool others) -> core::CoreResult<void> {
    if (!sample || !others) return {};
    // The lookup cannot come back null, because the sample was read from this very key.
    return core::fail(trex_entry_error(*v.find({key}), &block,
                                       "takes the nominal of sample " + trex_quoted(*sample) +
                                           " as the variation; the block's other entries of that side would take no "
                                           "effect beside it"));
  };
  QX_TRY(alone(s.sample_up, "SampleUp",
               s.weight_up || s.weight_suf_up || s.ntuple_name_up || s.ntuple_files_up || s.ntuple_paths_up));
  QX_TRY(alone(s.sample_down, "SampleDown",
               s.weight_down || s.weight_suf_down || s.ntuple_name_down || s.ntuple_files_down || s.ntuple_paths_down));
  // One side is enough, so a block with only WeightSufUp is a valid one-sided variation.
  return ntuple_side_given(s, true) || ntuple_side_given(s, false);
}

core::CoreResult<void> read_histo(const TrexBlock& block, Variations& v, TrexSystematic& s) {
  const auto fail = [&] {
    return core::fail(core::CoreError::not_implemented(
        trex_header_place(block) +
        " (histo) requires HistoNameUp/HistoNameDown, or in ntuple form WeightSufUp, WeightUp, NtupleFilesUp, "
        "NtuplePathsUp, NtupleNameUp or SampleUp (or their Down forms)"));
  };
  // The template form takes precedence. Once it is chosen the ntuple entries are not read, so a
  // WeightUp beside HistoNameUp and HistoNameDown stays unused and is refused by
  // read_trex_systematic.
  QX_TRY_ASSIGN(templates, read_histo_templates(v, s));
  if (templates) {
    // The template reader sets both names or neither, so this catches a block with only one of
    // them.
    if (!s.histo_name_up || !s.histo_name_down) return fail();
    return {};
  }
  QX_TRY_ASSIGN(ntuples, read_histo_ntuples(block, v, s));
  if (!ntuples) return fail();
  return {};
}

// Whether a systematic gives a side: only a histo systematic in ntuple form
// may leave one out.
bool side_given(const TrexSystematic& s, bool up) {
  // The template form sets both histogram names, so an unset histo_name_up marks the ntuple form.
  // The other kinds answer true without a look at their fields, because their readers fail when a
  // side is absent.
  const bool ntuple_form =
      (s.kind == TrexSystematicKind::Histo || s.kind == TrexSystematicKind::Shape) && !s.histo_name_up;
  return !ntuple_form || ntuple_side_given(s, up);
}

// A scale of a side the systematic does not give, or DropNorm of a norm
// systematic, would take no effect.
core::CoreResult<void> check_treatment(const TrexBlock& block, const TrexSystematic& s) {
  for (const auto& [key, up] : {std::pair{"ScaleUp", true}, std::pair{"ScaleDown", false}}) {
    const TrexEntry* e = last_entry(block.entries, key);
    // A scale passes when its side exists. ScaleDown on a histo systematic with only WeightSufUp
    // is refused, since there is no down variation for it to act on.
    if (e == nullptr || side_given(s, up)) continue;
    return core::fail(trex_entry_error(*e, &block,
                                       std::string("scales the ") + (up ? "up" : "down") +
                                           " variation, which this systematic does not give (a one-sided variation "
                                           "is mirrored, if at all, from the scaled side)"));
  }
  if (s.kind == TrexSystematicKind::Norm && s.drop_norm) {
    return core::fail(trex_entry_error(*last_entry(block.entries, "DropNorm"), &block,
                                       "would drop the normalisation of a norm systematic, which is all it has "
                                       "(leave the sample or region out by Exclude or Regions)"));
  }
  return {};
}

// ONESIDED or TWOSIDED (any case); not for a norm systematic, whose factors
// are given as they are.
core::CoreResult<void> read_symmetrisation(const TrexBlock& block, Variations& v, TrexSystematic& s) {
  const TrexEntry* e = v.find({"Symmetrisation", "Symmetrization"});
  // Without the entry symmetrise keeps its default and none of the demands below apply.
  if (e == nullptr) return {};
  // The two spellings are in the table of variation keys, so an unmarked one would be reported as
  // having no effect.
  v.use({e});
  if (s.kind == TrexSystematicKind::Norm) {
    return core::fail(trex_entry_error(*e, &block, "takes no effect in a norm systematic (its factors are as given)"));
  }
  const std::string_view value = core::trim_unicode_lenient(e->value);
  if (trex_key_equals(value, "ONESIDED")) {
    s.symmetrise = ntuple::Symmetrisation::OneSided;
  } else if (trex_key_equals(value, "TWOSIDED")) {
    s.symmetrise = ntuple::Symmetrisation::TwoSided;
  } else {
    return core::fail(trex_entry_error(
        *e, &block,
        "expected ONESIDED (the variation mirrored) or TWOSIDED (half the difference of up and down), got " +
            trex_quoted(e->value)));
  }
  // The sides can be told only after the variations are read, which is why this function runs
  // after the reader of the block's kind.
  const bool up = side_given(s, true);
  const bool down = side_given(s, false);
  // Weight, tree and template systematics always give both sides, so ONESIDED can succeed only in
  // the ntuple form of a histo systematic with a single side.
  if (s.symmetrise == ntuple::Symmetrisation::OneSided && up && down) {
    return core::fail(trex_entry_error(*e, &block,
                                       "ONESIDED mirrors the one variation given, and this systematic gives both; its "
                                       "down variation would take no effect"));
  }
  if (s.symmetrise == ntuple::Symmetrisation::TwoSided && !(up && down)) {
    return core::fail(trex_entry_error(*e, &block,
                                       "TWOSIDED takes half the difference of an up and a down "
                                       "variation, and this systematic gives one only"));
  }
  return {};
}

}  // namespace

std::optional<TrexSystematicKind> parse_trex_systematic_kind(std::string_view value) {
  // Trimmed and lowered before the lookup, so " NormSys " reads as Norm.
  std::string t(core::trim_unicode_lenient(value));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Spelling {
    std::string_view text;
    TrexSystematicKind kind;
  };
  // The spellings match those of kTypeSpellings, which feeds the suggestions. One added only here
  // would be accepted but not suggested, so the two tables must change together.
  static constexpr std::array<Spelling, 12> kSpellings = {{
      {"norm", TrexSystematicKind::Norm},
      {"normsys", TrexSystematicKind::Norm},
      {"overall", TrexSystematicKind::Norm},
      {"overallsys", TrexSystematicKind::Norm},
      {"weight", TrexSystematicKind::Weight},
      {"weightsys", TrexSystematicKind::Weight},
      {"tree", TrexSystematicKind::Tree},
      {"treesys", TrexSystematicKind::Tree},
      {"histo", TrexSystematicKind::Histo},
      {"histosys", TrexSystematicKind::Histo},
      {"shape", TrexSystematicKind::Shape},
      {"shapesys", TrexSystematicKind::Shape},
  }};
  for (const auto& s : kSpellings) {
    if (t == s.text) return s.kind;
  }
  // An unknown spelling is no error here; the caller decides how to report it.
  return std::nullopt;
}

core::CoreResult<TrexSystematic> read_trex_systematic(const TrexBlock& block) {
  const Entries& e = block.entries;
  TrexSystematic s;
  s.name = block.name;
  s.place = trex_header_place(block);
  // The kind comes before the rest because it selects the reader and the checks that follow. The
  // first failing step ends the function with its error, so no partly filled systematic is
  // returned.
  auto kind = systematic_read_kind(block);
  if (!kind) return std::unexpected(kind.error());
  s.kind = *kind;

  // Samples written in the block win over the sample that encloses it, and "all" is used only when
  // there is neither.
  if (const std::string* samples = last_value(e, "Samples")) {
    s.samples = split_trex_list(*samples);
  } else if (block.parent_sample) {
    s.samples = {*block.parent_sample};
  } else {
    s.samples = {"all"};  // every MC sample, as TREx applies a systematic without Samples
  }
  // Only a written Samples entry without items can lead here. It is refused so that an empty list
  // is not mistaken for the default of all samples.
  if (s.samples.empty()) {
    return core::fail(core::CoreError::validation(trex_header_place(block) + " Samples list is empty"));
  }

  // Same precedence as for Samples, but with neither an entry nor an enclosing region the field
  // stays unset.
  if (const TrexEntry* regions = last_entry(e, "Regions")) {
    s.regions = non_empty_names(&regions->value);
    // Empty, the list would stand for the default.
    if (!s.regions) return core::fail(trex_entry_error(*regions, &block, "the list names no region"));
  } else if (block.parent_region) {
    s.regions = std::vector<std::string>{*block.parent_region};
  }

  // Must precede the variation readers, which use the scales, and check_exclusions, which compares
  // the exclusion lists read here with the samples and regions resolved above.
  QX_TRY(read_options(block, s));
  QX_TRY(check_exclusions(block, s));

  // One object serves the kind's reader and read_symmetrisation, so the final unused() test sees
  // the marks of both.
  Variations variations(block);
  switch (s.kind) {
    case TrexSystematicKind::Norm:
      QX_TRY(read_norm(block, variations, s));
      break;
    case TrexSystematicKind::Weight:
      QX_TRY(read_weight(block, variations, s));
      break;
    case TrexSystematicKind::Tree:
      QX_TRY(read_tree(block, variations, s));
      break;
    case TrexSystematicKind::Histo:
    case TrexSystematicKind::Shape:
      QX_TRY(read_histo(block, variations, s));
      break;
  }
  // Needs the variation fields filled in above, and must come before the unused test, which would
  // otherwise refuse a Symmetrisation entry.
  QX_TRY(read_symmetrisation(block, variations, s));
  QX_TRY(check_treatment(block, s));
  // A variation entry of another kind or form, or a second alias of one
  // used, would take no effect.
  if (const TrexEntry* unused = variations.unused()) {
    // With Type norm, Lo and Hi, a WeightUp in the same block ends here. This has to stay the last
    // step, after every reader has marked what it consumed.
    return core::fail(trex_entry_error(*unused, &block,
                                       "takes no effect in this " + std::string(kind_words(s.kind)) +
                                           " systematic (its variations come from other entries of the block)"));
  }
  return s;
}

}  // namespace qx::translate::trex
