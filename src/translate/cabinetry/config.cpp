// The record declarations of the cabinetry configuration and its two value
// kinds of its own (names and bounds); see config.hpp.
#include "translate/cabinetry/config.hpp"

#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "core/yaml/scalar_rules.hpp"
#include "translate/cabinetry/config_names.hpp"

namespace qx::translate::cabinetry {

namespace yaml = core::yaml;

namespace {

// Turns a parsed YAML tree into the configuration structs and refuses values that parse but cannot
// be used. CabinetryConfig::from_yaml_str drives it: yaml::read_document reads the top record, and
// each nested block is read through the yaml_describe overload of its type. Two kinds of check sit
// on top of the plain field tables: custom functions that judge one value as it is read, and
// Reader structs that first run a record and then compare its fields with each other. Problems are
// reported through the yaml::Reader at the node they concern. Names are held against each other
// only after the whole document has been read.
constexpr std::string_view kStandardStrTag = "tag:yaml.org,2002:str";

// A string in the sense of StringOrArray: any scalar except a plain one
// that reads as a number, a boolean or null (unless tagged as a string).
bool is_name_scalar(const yaml::Value& v) {
  // Collections are ruled out first, so the tests below deal with scalars alone.
  if (v.as_sequence() || v.as_mapping()) return false;
  // A quoted or block scalar is a string whatever it spells: "1.5" in quotes is a name, while a
  // bare 1.5 goes on to the spelling tests.
  if (!v.is_plain_scalar()) return true;
  // An explicit !!str, which YAML expands to this URI, makes even a plain 1.5 a name.
  if (v.tag() && *v.tag() == kStandardStrTag) return true;
  const std::string& text = v.scalar_text();
  // The text has to fail all three tests to be a name. Integers have no test of their own, so
  // whether a bare 5 is refused rests on the float test.
  return !yaml::is_null_text(text) && !yaml::parse_bool_text(text) && !yaml::parse_float_text(text);
}

}  // namespace

bool StringOrArray::matches(std::string_view name) const {
  if (const auto* one = std::get_if<std::string>(&value)) return *one == name;
  // With the string case gone, the list is the only alternative left, so std::get finds what it
  // asks for.
  const auto& list = std::get<std::vector<std::string>>(value);
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool filter_matches(const std::optional<StringOrArray>& filter, std::string_view name) {
  // The short circuit keeps an absent optional from being dereferenced. Absent and empty are
  // opposites here: no filter admits every name, an empty list admits none.
  return !filter || filter->matches(name);
}

// Tries the single string, then the list, and ends in one shared error that does not say which
// entry was at fault. `out` is assigned only once a form has matched in full, so a failed read
// leaves it as it was.
bool StringOrArrayReader::read(yaml::Reader& r, const yaml::Node& n, StringOrArray& out) const {
  // The end of the input is answered before the value is looked at, and gets its own error instead
  // of the variant mismatch below.
  if (n.at_end()) return r.end_of_input();
  const yaml::Value& v = n.value;
  if (is_name_scalar(v)) {
    out.value = v.scalar_text();
    return true;
  }
  if (const yaml::Sequence* items = v.as_sequence()) {
    std::vector<std::string> names;
    names.reserve(items->size());
    for (const yaml::Value& item : *items) {
      // Leaving early keeps `names` shorter than the list, which is how the size test below
      // notices a bad entry: [a, 1.5, b] stops with one name against three items.
      if (!is_name_scalar(item)) break;
      names.push_back(item.scalar_text());
    }
    // An empty list passes with 0 == 0 and is stored as an empty list, which keeps it distinct
    // from an absent filter.
    if (names.size() == items->size()) {
      out.value = std::move(names);
      return true;
    }
  }
  return r.fail(n, "data did not match any variant of untagged enum StringOrArray");
}

const StringOrArrayReader& yaml_describe(yaml::Tag<StringOrArray>) {
  // The static gives the returned reference something that outlives the call; C++ initialises it
  // once, even when first calls run concurrently. The other yaml_describe functions rely on the
  // same.
  static const StringOrArrayReader reader;
  return reader;
}

// Checks from the outside in: a sequence, its length, each number, then the two numbers together.
// The numbers are written into `out` as they are read, so after a failure it may hold one or both
// of them and must not be used.
bool BoundsReader::read(yaml::Reader& r, const yaml::Node& n, Bounds& out) const {
  if (n.at_end()) return r.end_of_input();
  const yaml::Sequence* items = n.value.as_sequence();
  // Returns before `items` is dereferenced for its size.
  if (items == nullptr) return r.invalid_type(n, "a sequence of two numbers (lower bound, upper bound)");
  if (items->size() != 2) {
    return r.fail(n, "invalid length " + std::to_string(items->size()) +
                         ", expected a sequence of two numbers (lower bound, upper bound)");
  }
  // Each element gets a path of its own, so that a bad number is reported at index 0 or 1 and not
  // at the list as a whole.
  const yaml::Path lower_path = yaml::Path::index(n.path, 0);
  if (!yaml::read_f64(r, yaml::Node{(*items)[0], lower_path}, out.lower)) return false;
  const yaml::Path upper_path = yaml::Path::index(n.path, 1);
  if (!yaml::read_f64(r, yaml::Node{(*items)[1], upper_path}, out.upper)) return false;
  // The range a parameter is fitted in: finite ends, the lower not above the upper.
  if (!std::isfinite(out.lower) || !std::isfinite(out.upper) || out.lower > out.upper) {
    // Equal ends pass: [1, 1] is accepted, [2, 1] is refused. The isfinite tests are needed beside
    // the comparison because lower > upper is false whenever one end is NaN.
    return r.fail(n, "invalid value: [" + core::format_shortest(out.lower) + ", " + core::format_shortest(out.upper) +
                         "], expected finite bounds with the lower one not above the upper one");
  }
  return true;
}

const BoundsReader& yaml_describe(yaml::Tag<Bounds>) {
  static const BoundsReader reader;
  return reader;
}

namespace {

// The value a parameter is fixed at: a finite number (a NaN would be written
// into the workspace as null, which no fit reads).
bool read_fixed_value(yaml::Reader& r, const yaml::Node& n, FixedParam& out) {
  // Text that is no number fails in read_f64, so what reaches the error below is a NaN or an
  // infinity.
  if (!yaml::read_f64(r, n, out.value)) return false;
  if (std::isfinite(out.value)) return true;
  return r.fail(n, "invalid value: " + core::format_shortest(out.value) +
                       ", expected a finite number (the value the parameter is fixed at)");
}

}  // namespace

const yaml::Record<FixedParam>& yaml_describe(yaml::Tag<FixedParam>) {
  // Value has a reader of its own so that the finite test runs while the node of Value is at hand,
  // and the error points there.
  static const auto r = yaml::record<FixedParam>("struct FixedParam")
                            .field("Name", &FixedParam::name)
                            .custom("Value", yaml::Presence::Required, &read_fixed_value);
  return r;
}

const yaml::Record<GeneralBlock>& yaml_describe(yaml::Tag<GeneralBlock>) {
  // Poi and POI fill the same member. A defaulted field keeps the struct's initial value when its
  // key is absent, so an omitted Poi stays the empty string that check_config_names and
  // build_measurement take as none given.
  static const auto r = yaml::record<GeneralBlock>("struct GeneralBlock")
                            .field("Measurement", &GeneralBlock::measurement)
                            .field("Poi", &GeneralBlock::poi, yaml::defaulted)
                            .also("POI")
                            .field("InputPath", &GeneralBlock::input_path)
                            .field("HistogramFolder", &GeneralBlock::histogram_folder)
                            .field("VariationPath", &GeneralBlock::variation_path, yaml::defaulted)
                            .field("Fixed", &GeneralBlock::fixed, yaml::defaulted);
  return r;
}

namespace {

// Bin edges: at least two, finite, each above the one before; any other list
// describes no histogram.
bool read_binning(yaml::Reader& r, const yaml::Node& n, RegionBlock& out) {
  // The edges are stored before they are judged, so a refused list may still be in `out` after a
  // failure.
  if (!yaml::read_value(r, n, out.binning)) return false;
  // No list at all is allowed; the checks below need one to look at.
  if (!out.binning) return true;
  const std::vector<double>& edges = *out.binning;
  // N bins take N + 1 edges, so two edges describe the smallest histogram, one bin.
  if (edges.size() < 2) {
    return r.fail(n, "a binning needs at least two edges, got " + std::to_string(edges.size()));
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // Finiteness comes before the order, since [0, inf] does increase strictly and would pass the
    // comparison.
    if (!std::isfinite(edges[i])) {
      return r.fail(n, "bin edge " + std::to_string(i) + " is " + core::format_shortest(edges[i]) +
                           ": bin edges must be finite");
    }
    // The test on i keeps i - 1 from wrapping around at the first edge. Equal edges are refused
    // because they would enclose an empty bin: [0, 50, 50, 100] fails at i = 2, where 50 > 50 is
    // false.
    if (i > 0 && !(edges[i] > edges[i - 1])) {
      return r.fail(n, "bin edges must increase strictly: edge " + std::to_string(i) + " (" +
                           core::format_shortest(edges[i]) + ") follows " + core::format_shortest(edges[i - 1]));
    }
  }
  return true;
}

}  // namespace

const yaml::Record<RegionBlock>& yaml_describe(yaml::Tag<RegionBlock>) {
  // The conversion takes only the name from a region; the bin contents come from the histograms
  // handed to cabinetry_to_workspace.
  static const auto r = yaml::record<RegionBlock>("struct RegionBlock")
                            .field("Name", &RegionBlock::name)
                            .field("Variable", &RegionBlock::variable)
                            .custom("Binning", yaml::Presence::Optional, &read_binning)
                            .field("Filter", &RegionBlock::filter)
                            .field("RegionPath", &RegionBlock::region_path);
  return r;
}

const yaml::Record<SampleBlock>& yaml_describe(yaml::Tag<SampleBlock>) {
  // With Data and DisableStaterror left out, both are false: the conversion then gives the sample
  // a place in the channels and a staterror modifier.
  static const auto r = yaml::record<SampleBlock>("struct SampleBlock")
                            .field("Name", &SampleBlock::name)
                            .field("Tree", &SampleBlock::tree)
                            .field("SamplePath", &SampleBlock::sample_path)
                            .field("Weight", &SampleBlock::weight)
                            .field("Filter", &SampleBlock::filter)
                            .field("Data", &SampleBlock::data, yaml::defaulted)
                            .field("DisableStaterror", &SampleBlock::disable_staterror, yaml::defaulted)
                            .field("Regions", &SampleBlock::regions);
  return r;
}

// Runs the record first, so the checks that follow see fields which have passed their own readers;
// Bounds, if given, are finite and in order by then. The later errors point at the whole block,
// since they may concern two keys at once.
bool NormFactorReader::read(yaml::Reader& r, const yaml::Node& n, NormFactorBlock& out) const {
  static const auto record = yaml::record<NormFactorBlock>("struct NormFactorBlock")
                                 .field("Name", &NormFactorBlock::name)
                                 .field("Samples", &NormFactorBlock::samples)
                                 .field("Regions", &NormFactorBlock::regions)
                                 .field("Nominal", &NormFactorBlock::nominal)
                                 .field("Bounds", &NormFactorBlock::bounds);
  if (!record.read(r, n, out)) return false;
  // The fit starts at the nominal value, which must lie in the range it may take.
  if (out.nominal && !std::isfinite(*out.nominal)) {
    // This cannot be left to the range test below: that one is skipped without Bounds, and a NaN
    // makes both of its comparisons false and would pass.
    return r.fail(n, "Nominal " + core::format_shortest(*out.nominal) + " is not a finite number");
  }
  // Both ends belong to the range: with Bounds [0, 10] a Nominal of 0 passes and -1 fails. If
  // either key is absent there is nothing to compare.
  if (out.nominal && out.bounds && (*out.nominal < out.bounds->lower || *out.nominal > out.bounds->upper)) {
    return r.fail(n, "Nominal " + core::format_shortest(*out.nominal) + " lies outside Bounds [" +
                         core::format_shortest(out.bounds->lower) + ", " + core::format_shortest(out.bounds->upper) +
                         "]");
  }
  return true;
}

const NormFactorReader& yaml_describe(yaml::Tag<NormFactorBlock>) {
  static const NormFactorReader reader;
  return reader;
}

const yaml::Enum<SystematicType>& yaml_describe(yaml::Tag<SystematicType>) {
  // A new kind needs a spelling here and a decision in SystematicReader::read and
  // systematic_modifiers, which both test for Normalization and treat whatever else comes as a
  // shape systematic.
  static const auto e = yaml::enumeration<SystematicType>()
                            .unit("Normalization", SystematicType::Normalization)
                            .unit("NormPlusShape", SystematicType::NormPlusShape);
  return e;
}

namespace {

// A relative shift of the yield: the factor 1 + Normalization must be finite
// and above 0 (a shift of -1 or below would empty the sample, or turn it
// negative).
bool read_normalization(yaml::Reader& r, const yaml::Node& n, VariationTemplate& out) {
  if (!yaml::read_value(r, n, out.normalization)) return false;
  if (!out.normalization) return true;
  const double shift = *out.normalization;
  // A shift of -0.5 gives the factor 0.5 and passes; -1 gives 0 and is refused. Positive infinity
  // would satisfy the second condition, hence the first.
  if (!std::isfinite(shift) || !(1.0 + shift > 0.0)) {
    return r.fail(n, "invalid value: " + core::format_shortest(shift) +
                         ", expected a finite relative shift above -1 (the yield is scaled by 1 + Normalization)");
  }
  return true;
}

}  // namespace

const yaml::Record<VariationTemplate>& yaml_describe(yaml::Tag<VariationTemplate>) {
  // The same record serves Up and Down, and it knows neither the direction nor the type of the
  // systematic. Rules that depend on those are applied afterwards in SystematicReader::read.
  static const auto r = yaml::record<VariationTemplate>("struct VariationTemplate")
                            .custom("Normalization", yaml::Presence::Optional, &read_normalization)
                            .field("Symmetrize", &VariationTemplate::symmetrize, yaml::defaulted)
                            .field("Tree", &VariationTemplate::tree)
                            .field("Weight", &VariationTemplate::weight)
                            .field("Variable", &VariationTemplate::variable)
                            .field("Filter", &VariationTemplate::filter)
                            .field("SamplePath", &VariationTemplate::sample_path)
                            .field("RegionPath", &VariationTemplate::region_path)
                            .field("VariationPath", &VariationTemplate::variation_path);
  return r;
}

const yaml::Record<SmoothingConfig>& yaml_describe(yaml::Tag<SmoothingConfig>) {
  // Regions and Samples are only stored here; check_config_names holds them against the declared
  // blocks.
  static const auto r = yaml::record<SmoothingConfig>("struct SmoothingConfig")
                            .field("Algorithm", &SmoothingConfig::algorithm)
                            .field("Regions", &SmoothingConfig::regions)
                            .field("Samples", &SmoothingConfig::samples);
  return r;
}

// Reads the block, then applies the rules that span several keys, reporting the first one broken.
// A mirrored Up is refused for both types; a NormPlusShape systematic is then done, while a
// Normalization one must also have no mirrored Down and give both shifts.
bool SystematicReader::read(yaml::Reader& r, const yaml::Node& n, SystematicBlock& out) const {
  static const auto record = yaml::record<SystematicBlock>("struct SystematicBlock")
                                 .field("Name", &SystematicBlock::name)
                                 .field("Type", &SystematicBlock::type)
                                 .field("Up", &SystematicBlock::up)
                                 .field("Down", &SystematicBlock::down)
                                 .field("Samples", &SystematicBlock::samples)
                                 .field("Regions", &SystematicBlock::regions)
                                 .field("ModifierName", &SystematicBlock::modifier_name)
                                 .field("Smoothing", &SystematicBlock::smoothing);
  if (!record.read(r, n, out)) return false;
  // The node of a key of the block (the block itself where it is absent).
  const auto at = [&](std::string_view direction, std::string_view key, const auto& use) {
    // Looks the key up again in the YAML tree, because `out` keeps values but not where they
    // stood. It falls back level by level: the key itself, then the Up or Down block, then the
    // whole systematic.
    const yaml::Value* template_value = n.value.find(direction);
    const yaml::Path template_path = yaml::Path::key(n.path, direction);
    const yaml::Value* value = template_value != nullptr ? template_value->find(key) : nullptr;
    const yaml::Path path = yaml::Path::key(template_path, key);
    // Handing the node to a callback, and not returning it, means it is used while the local paths
    // are still in scope.
    if (value != nullptr) return use(yaml::Node{*value, path});
    if (template_value != nullptr) return use(yaml::Node{*template_value, template_path});
    return use(n);
  };
  const auto fail_at = [&](std::string_view direction, std::string_view key, std::string message) {
    return at(direction, key, [&](const yaml::Node& node) { return r.fail(node, message); });
  };
  // cabinetry mirrors the up template into the down one where the Down says
  // Symmetrize; it reads the key nowhere else.
  if (out.up.symmetrize) {
    // Only a true value leads here; an explicit `Symmetrize: false` in Up passes.
    return fail_at("Up", "Symmetrize",
                   "Symmetrize is read in Down alone: there cabinetry mirrors the up template into the down one, "
                   "and it builds no systematic from a mirrored down template");
  }
  // A shape systematic may leave out its shifts: the conversion prefers templates and turns to the
  // shifts only when it finds none.
  if (out.type != SystematicType::Normalization) return true;
  if (out.down.symmetrize) {
    return fail_at("Down", "Symmetrize",
                   "Symmetrize takes no effect in a Normalization systematic, whose factors are 1 + "
                   "Up.Normalization and 1 + Down.Normalization as given (cabinetry mirrors the templates of "
                   "NormPlusShape systematics)");
  }
  // cabinetry builds the normsys from both shifts, and fails without one.
  for (const auto& [direction, shift] :
       {std::pair{"Up", &out.up.normalization}, std::pair{"Down", &out.down.normalization}}) {
    // The pairs point at the optionals, so this tests whether a shift was given, not its value: a
    // shift of 0 counts. Up comes first, so when both are missing the message names Up.
    if (*shift) continue;
    // Where the key is missing, the error lands on the Up or Down block, or on the systematic if
    // that block is missing too.
    return fail_at(direction, "Normalization",
                   "missing field `Normalization`: a Normalization systematic is the normsys of 1 + "
                   "Up.Normalization and 1 + Down.Normalization, and its " +
                       std::string(direction) + " gives none");
  }
  return true;
}

const SystematicReader& yaml_describe(yaml::Tag<SystematicBlock>) {
  static const SystematicReader reader;
  return reader;
}

const yaml::Record<CabinetryConfig>& yaml_describe(yaml::Tag<CabinetryConfig>) {
  // Systematics may be left out and is then an empty list; the other four fields declare no
  // default.
  static const auto r = yaml::record<CabinetryConfig>("struct CabinetryConfig")
                            .field("General", &CabinetryConfig::general)
                            .field("Regions", &CabinetryConfig::regions)
                            .field("Samples", &CabinetryConfig::samples)
                            .field("NormFactors", &CabinetryConfig::norm_factors)
                            .field("Systematics", &CabinetryConfig::systematics, yaml::defaulted);
  return r;
}

CabinetryResult<CabinetryConfig> CabinetryConfig::from_yaml_str(std::string_view text) {
  auto config = yaml::read_document<CabinetryConfig>(text);
  if (!config) return std::unexpected(CabinetryError(CabinetryError::Yaml{std::move(config.error())}));
  // This has to wait for the whole document, because a filter in Samples may name a region from
  // any place in it, and Fixed names parameters that the later blocks declare.
  if (auto ok = check_config_names(*config); !ok) return std::unexpected(std::move(ok.error()));
  // The configuration is moved out of the expected, which spares a copy of all its blocks.
  return std::move(*config);
}

}  // namespace qx::translate::cabinetry
