// Record declarations of the TREx YAML inputs; see trex_yaml.hpp.
#include "config/trex_yaml.hpp"

namespace qx::config {

namespace yaml = core::yaml;

// Mc gives "mc" and any other value gives "data". Both literals live for the whole program, so the
// returned view never dangles.
std::string_view variant_name(TrexYamlSampleKind kind) { return kind == TrexYamlSampleKind::Mc ? "mc" : "data"; }

// These spellings are written a second time in the enumeration for the same type below; the two
// lists must change together, or a name printed from here would no longer be one the document
// accepts.
std::string_view variant_name(TrexYamlSystematicType type) {
  // Without a default label, a compiler that warns about unhandled enumerators can point here when
  // a type is added.
  switch (type) {
    case TrexYamlSystematicType::Norm:
      return "norm";
    case TrexYamlSystematicType::Weight:
      return "weight";
    case TrexYamlSystematicType::Tree:
      return "tree";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast; it then
  // reads as "norm" instead of running off the end of the function.
  return "norm";
}

// The unnamed Tag parameter is never read: its type alone selects this overload among the
// yaml_describe functions.
const yaml::Enum<TrexYamlSampleKind>& yaml_describe(yaml::Tag<TrexYamlSampleKind>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; initialisation of a local static is thread-safe.
  static const auto e =
      yaml::enumeration<TrexYamlSampleKind>().unit("data", TrexYamlSampleKind::Data).unit("mc", TrexYamlSampleKind::Mc);
  return e;
}

const yaml::Enum<TrexYamlSystematicType>& yaml_describe(yaml::Tag<TrexYamlSystematicType>) {
  static const auto e = yaml::enumeration<TrexYamlSystematicType>()
                            .unit("norm", TrexYamlSystematicType::Norm)
                            .unit("weight", TrexYamlSystematicType::Weight)
                            .unit("tree", TrexYamlSystematicType::Tree);
  return e;
}

// Each key is tied to its member by a pointer to member, so renaming a member leaves the
// document's key unchanged unless the string is edited too. The last three members are
// std::optional and can hold "not given" themselves, so no field here is marked defaulted.
const yaml::Record<TrexYamlRegion>& yaml_describe(yaml::Tag<TrexYamlRegion>) {
  static const auto r = yaml::record<TrexYamlRegion>("struct TrexYamlRegion")
                            .field("name", &TrexYamlRegion::name)
                            .field("variable", &TrexYamlRegion::variable)
                            .field("binning_edges", &TrexYamlRegion::binning_edges)
                            .field("selection", &TrexYamlRegion::selection)
                            .field("data_file", &TrexYamlRegion::data_file)
                            .field("data_tree_name", &TrexYamlRegion::data_tree_name);
  return r;
}

// The 0.0 initialisers of lo and hi in the struct do not make these fields defaulted; only the
// yaml::defaulted marker does, and neither carries it.
const yaml::Record<TrexYamlNormSys>& yaml_describe(yaml::Tag<TrexYamlNormSys>) {
  static const auto r = yaml::record<TrexYamlNormSys>("struct TrexYamlNormSys")
                            .field("name", &TrexYamlNormSys::name)
                            .field("lo", &TrexYamlNormSys::lo)
                            .field("hi", &TrexYamlNormSys::hi);
  return r;
}

// The marker is on the last three fields, whose initial values are two empty lists and false. kind
// has an initialiser too but no marker. The enumeration for kind and the record for the norm_sys
// entries are described by their own overloads above.
const yaml::Record<TrexYamlSample>& yaml_describe(yaml::Tag<TrexYamlSample>) {
  static const auto r = yaml::record<TrexYamlSample>("struct TrexYamlSample")
                            .field("name", &TrexYamlSample::name)
                            .field("kind", &TrexYamlSample::kind)
                            .field("file", &TrexYamlSample::file)
                            .field("tree_name", &TrexYamlSample::tree_name)
                            .field("weight", &TrexYamlSample::weight)
                            .field("regions", &TrexYamlSample::regions)
                            .field("norm_factors", &TrexYamlSample::norm_factors, yaml::defaulted)
                            .field("norm_sys", &TrexYamlSample::norm_sys, yaml::defaulted)
                            .field("stat_error", &TrexYamlSample::stat_error, yaml::defaulted);
  return r;
}

// One flat record serves all three types: nothing here links type to the keys that belong to it,
// so a norm entry with weight_up set is not told apart at this level.
const yaml::Record<TrexYamlSystematic>& yaml_describe(yaml::Tag<TrexYamlSystematic>) {
  static const auto r = yaml::record<TrexYamlSystematic>("struct TrexYamlSystematic")
                            .field("name", &TrexYamlSystematic::name)
                            .field("type", &TrexYamlSystematic::type)
                            .field("samples", &TrexYamlSystematic::samples)
                            .field("regions", &TrexYamlSystematic::regions)
                            .field("lo", &TrexYamlSystematic::lo)
                            .field("hi", &TrexYamlSystematic::hi)
                            .field("weight_up", &TrexYamlSystematic::weight_up)
                            .field("weight_down", &TrexYamlSystematic::weight_down)
                            .field("file_up", &TrexYamlSystematic::file_up)
                            .field("file_down", &TrexYamlSystematic::file_down)
                            .field("tree_name", &TrexYamlSystematic::tree_name);
  return r;
}

// The top of the tree: the three lists hold the region, sample and systematic records described
// above, and being marked defaulted they start from empty vectors. read_from is the one plain
// string without the marker.
const yaml::Record<TrexConfigYamlInputs>& yaml_describe(yaml::Tag<TrexConfigYamlInputs>) {
  static const auto r = yaml::record<TrexConfigYamlInputs>("struct TrexConfigYamlInputs")
                            .field("read_from", &TrexConfigYamlInputs::read_from)
                            .field("base_dir", &TrexConfigYamlInputs::base_dir)
                            .field("histo_path", &TrexConfigYamlInputs::histo_path)
                            .field("combination_xml", &TrexConfigYamlInputs::combination_xml)
                            .field("tree_name", &TrexConfigYamlInputs::tree_name)
                            .field("measurement", &TrexConfigYamlInputs::measurement)
                            .field("poi", &TrexConfigYamlInputs::poi)
                            .field("regions", &TrexConfigYamlInputs::regions, yaml::defaulted)
                            .field("samples", &TrexConfigYamlInputs::samples, yaml::defaulted)
                            .field("systematics", &TrexConfigYamlInputs::systematics, yaml::defaulted);
  return r;
}

}  // namespace qx::config
