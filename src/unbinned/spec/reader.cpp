// The record declarations of the specification document and the loader.
#include "unbinned/spec/reader.hpp"

#include "core/files.hpp"
#include "core/format_message.hpp"
#include "core/yaml/record.hpp"
#include "unbinned/spec/strict_reader.hpp"

namespace qx::unbinned::spec {

namespace yaml = core::yaml;
using detail::FieldPresence;
using detail::Node;
using detail::PdfField;
using detail::Reader;
using detail::StrictField;
using detail::UnionVariant;

namespace {

// ------------------------------------------------------------ strict values

bool read_number(Reader& r, const Node& n, double& out) { return yaml::read_f64(r, n, out); }

// read_strict_text is also called with a fourth argument, the expected-type text, so the lambda
// fixes the three-argument form that the list reader needs.
bool read_text_list(Reader& r, const Node& n, std::vector<std::string>& out) {
  return detail::read_strict_list(
      r, n, out, [](Reader& rr, const Node& nn, std::string& s) { return detail::read_strict_text(rr, nn, s); });
}

bool read_f64_list(Reader& r, const Node& n, std::vector<double>& out) {
  return detail::read_strict_list(r, n, out, read_number);
}

// Adds "null means none" to a reader of plain values. A false return means the document was
// refused; a null is a success that leaves the optional empty.
template <class V, class Read>
bool read_optional(Reader& r, const Node& n, std::optional<V>& out, Read&& read) {
  bool none = false;
  // strict_none answers two questions: the return value says whether the read can go on, and none
  // says whether the value was a null.
  if (!detail::strict_none(r, n, none)) return false;
  if (none) {
    out.reset();
    return true;
  }
  // The value is created first so that read can write in place. If read then fails, the optional
  // is engaged but not usable, so callers must heed the false return.
  out.emplace();
  return read(r, n, *out);
}

// "root" or "parquet".
bool read_data_format(Reader& r, const Node& n, DataFormat& out) {
  std::string text;
  if (!detail::read_strict_text(r, n, text)) return false;
  // The match is exact and case-sensitive, and out stays unchanged when the name is refused.
  if (text == "root") {
    out = DataFormat::Root;
  } else if (text == "parquet") {
    out = DataFormat::Parquet;
  } else {
    return r.fail(n, "unknown variant `" + text + "`, expected `root` or `parquet`");
  }
  return true;
}

// "code0" or "code4p", as a text or as a one-key mapping with a null or
// empty value.
bool read_interp(Reader& r, const Node& n, InterpCode& out) {
  // Shared by the text form and the mapping form, so both accept the same names and give the same
  // message. It writes out as soon as the name matches, even if the mapping's value is refused
  // afterwards.
  auto from_name = [&](const Node& at, const std::string& name) {
    if (name == "code0") {
      out = InterpCode::Code0;
    } else if (name == "code4p") {
      out = InterpCode::Code4p;
    } else {
      return r.fail(at, "unknown variant `" + name + "`, expected `code0` or `code4p`");
    }
    return true;
  };
  if (n.at_end()) return r.end_of_input();
  if (const yaml::Mapping* m = n.value.as_mapping()) {
    // With two keys it would be unclear which one names the code, and with none there is no name,
    // so both are refused.
    if (m->size() != 1) return r.fail(n, "invalid value: map, expected map with a single key");
    const yaml::MappingEntry& e = m->front();
    // The name is checked before the value, so an unknown code is reported as such even when its
    // value is wrong too.
    if (!from_name(n, e.key.scalar_text())) return false;
    const yaml::Value& v = e.value;
    // The codes carry no data of their own, so {code4p: {}} and {code4p: null} are accepted while
    // {code4p: 1} is not.
    const bool empty_map = v.as_mapping() && v.as_mapping()->empty();
    const bool null_value = v.is_null() || (v.is_plain_scalar() && yaml::is_null_text(v.scalar_text()));
    if (!empty_map && !null_value) {
      // The path gains the key, so the message points at the offending value instead of at the
      // whole mapping.
      const yaml::Path path = yaml::Path::key(n.path, e.key.scalar_text());
      return r.invalid_type(Node{v, path}, "unit variant");
    }
    return true;
  }
  if (n.value.as_sequence()) return r.invalid_type(n, "string or map");
  // An unquoted empty or null value is a type error, not a name. The same characters in quotes are
  // not a plain scalar, so they go on to from_name and fail as an unknown variant.
  if (n.value.is_plain_scalar() && (n.value.scalar_text().empty() || yaml::is_null_text(n.value.scalar_text()))) {
    return r.invalid_type(n, "string or map");
  }
  return from_name(n, n.value.scalar_text());
}

// Callers must write T out, as in strict<DataSpec>(...), because the compiler cannot deduce it
// from a lambda passed as a std::function.
template <class T>
StrictField<T> strict(std::string key, FieldPresence presence, std::function<bool(Reader&, const Node&, T&)> read) {
  return StrictField<T>{std::move(key), presence, std::move(read)};
}

// ------------------------------------------------------------ strict records

const std::vector<StrictField<DataSpec>>& source_fields() {
  // Built on first use and kept for the whole run, so the returned reference stays valid. This
  // list serves a density's source, with file as its one required key. The yaml_describe overload
  // for DataSpec lists the same keys separately, so a key added to one is not known to the other.
  static const std::vector<StrictField<DataSpec>> f = {
      strict<DataSpec>(
          "file", FieldPresence::Required,
          [](Reader& r, const Node& n, DataSpec& d) { return detail::read_strict_text(r, n, d.file, "path string"); }),
      strict<DataSpec>("tree", FieldPresence::Optional,
                       [](Reader& r, const Node& n, DataSpec& d) {
                         return read_optional(r, n, d.tree, [](Reader& rr, const Node& nn, std::string& s) {
                           return detail::read_strict_text(rr, nn, s);
                         });
                       }),
      strict<DataSpec>("channel", FieldPresence::Optional,
                       [](Reader& r, const Node& n, DataSpec& d) {
                         return read_optional(r, n, d.channel, [](Reader& rr, const Node& nn, std::string& s) {
                           return detail::read_strict_text(rr, nn, s);
                         });
                       }),
      strict<DataSpec>("selection", FieldPresence::Optional,
                       [](Reader& r, const Node& n, DataSpec& d) {
                         return read_optional(r, n, d.selection, [](Reader& rr, const Node& nn, std::string& s) {
                           return detail::read_strict_text(rr, nn, s);
                         });
                       }),
      strict<DataSpec>("weight", FieldPresence::Optional,
                       [](Reader& r, const Node& n, DataSpec& d) {
                         return read_optional(r, n, d.weight, [](Reader& rr, const Node& nn, std::string& s) {
                           return detail::read_strict_text(rr, nn, s);
                         });
                       }),
      strict<DataSpec>(
          "format", FieldPresence::Optional,
          [](Reader& r, const Node& n, DataSpec& d) { return read_optional(r, n, d.format, read_data_format); }),
  };
  return f;
}

// The four keys shared by weight and horizontal systematics. S needs members param, up, down and
// interp; just interp may be left out of the document.
template <class S>
std::vector<StrictField<S>> systematic_common() {
  return {
      strict<S>("param", FieldPresence::Required,
                [](Reader& r, const Node& n, S& s) { return detail::read_strict_text(r, n, s.param); }),
      strict<S>("up", FieldPresence::Required,
                [](Reader& r, const Node& n, S& s) { return detail::read_strict_text(r, n, s.up); }),
      strict<S>("down", FieldPresence::Required,
                [](Reader& r, const Node& n, S& s) { return detail::read_strict_text(r, n, s.down); }),
      strict<S>("interp", FieldPresence::Defaulted,
                [](Reader& r, const Node& n, S& s) { return read_interp(r, n, s.interp); }),
  };
}

const std::vector<StrictField<WeightSystematicSpec>>& weight_systematic_fields() {
  // The common keys come first and the two switches are appended, which matches the order of the
  // debug text. The lambda is called at once, so the list is complete before the static is set and
  // is not changed later.
  static const std::vector<StrictField<WeightSystematicSpec>> f = [] {
    auto v = systematic_common<WeightSystematicSpec>();
    v.push_back(strict<WeightSystematicSpec>(
        "apply_to_shape", FieldPresence::Defaulted,
        [](Reader& r, const Node& n, WeightSystematicSpec& s) { return yaml::read_bool(r, n, s.apply_to_shape); }));
    v.push_back(strict<WeightSystematicSpec>(
        "apply_to_yield", FieldPresence::Defaulted,
        [](Reader& r, const Node& n, WeightSystematicSpec& s) { return yaml::read_bool(r, n, s.apply_to_yield); }));
    return v;
  }();
  return f;
}

const std::vector<StrictField<HorizontalSystematicSpec>>& horizontal_systematic_fields() {
  // Horizontal systematics take no apply_to_shape or apply_to_yield; just the common keys are
  // listed.
  static const std::vector<StrictField<HorizontalSystematicSpec>> f = systematic_common<HorizontalSystematicSpec>();
  return f;
}

// ------------------------------------------------------------ unions

bool read_pdf(Reader& r, const Node& n, PdfSpec& out);

// One reader per field, whichever kind the density has, so a key shared by several kinds is read
// alike in each. A new PdfField needs a case here as well as its key, its presence and its debug
// text in pdf_spec.cpp.
bool read_pdf_field(PdfField field, Reader& r, const Node& n, PdfSpec& p) {
  switch (field) {
    case PdfField::Observable:
      return detail::read_strict_text(r, n, p.observable);
    case PdfField::Params:
      return read_text_list(r, n, p.params);
    case PdfField::BinEdges:
      return read_f64_list(r, n, p.bin_edges);
    case PdfField::BinContent:
      return read_f64_list(r, n, p.bin_content);
    case PdfField::PseudoCount:
      return read_optional(r, n, p.pseudo_count, read_number);
    case PdfField::Source:
      // The strict field list is used here, not the yaml_describe record for DataSpec.
      return detail::read_strict_record(r, n, source_fields(), p.source, "struct DataSpec");
    case PdfField::MaxEvents:
      return read_optional(r, n, p.max_events, detail::read_strict_count);
    case PdfField::WeightSystematics:
      return detail::read_strict_list(
          r, n, p.weight_systematics, [](Reader& rr, const Node& nn, WeightSystematicSpec& s) {
            return detail::read_strict_record(rr, nn, weight_systematic_fields(), s, "struct WeightSystematicSpec");
          });
    case PdfField::HorizontalSystematics:
      return detail::read_strict_list(r, n, p.horizontal_systematics,
                                      [](Reader& rr, const Node& nn, HorizontalSystematicSpec& s) {
                                        return detail::read_strict_record(rr, nn, horizontal_systematic_fields(), s,
                                                                          "struct HorizontalSystematicSpec");
                                      });
    case PdfField::Bandwidth:
      return read_number(r, n, p.bandwidth);
    case PdfField::Centers:
      return read_f64_list(r, n, p.centers);
    case PdfField::Weights:
      return read_optional(r, n, p.weights, read_f64_list);
    case PdfField::KnotsX:
      return read_f64_list(r, n, p.knots_x);
    case PdfField::KnotsY:
      return read_f64_list(r, n, p.knots_y);
    case PdfField::Components:
      // read_pdf leads back to this function for each component, so a product may hold further
      // products. This is why read_pdf is declared ahead of its definition.
      return detail::read_strict_list(r, n, p.components, read_pdf);
    case PdfField::Manifest:
      return detail::read_strict_text(r, n, p.manifest, "path string");
    case PdfField::ContextParams:
      return read_text_list(r, n, p.context_params);
    case PdfField::Systematics:
      return read_text_list(r, n, p.systematics);
  }
  // Reached just for a value outside the enumeration; no message is recorded on this path.
  return false;
}

const std::vector<UnionVariant<PdfSpec>>& pdf_variants() {
  // Derived from the kind table, so a kind or field added there is accepted here without a second
  // list to keep in step.
  static const std::vector<UnionVariant<PdfSpec>> variants = [] {
    std::vector<UnionVariant<PdfSpec>> v;
    // Relies on the kinds being numbered from 0 to kPdfKinds - 1 without gaps, as the table itself
    // does.
    for (std::size_t k = 0; k < kPdfKinds; ++k) {
      const auto kind = static_cast<PdfKind>(k);
      const detail::PdfKindInfo& info = detail::pdf_kind_info(kind);
      UnionVariant<PdfSpec> variant;
      variant.tags = {info.tag};
      variant.name = std::string("struct variant PdfSpec::") + info.name;
      // The kind is captured by value, because the callable outlives this loop. Setting it is what
      // later tells the compiler and the debug text which members of PdfSpec count.
      variant.select = [kind](PdfSpec& p) { p.kind = kind; };
      for (PdfField f : info.fields) {
        // f is captured by value for the same reason; one lambda type serves every field and
        // passes its own f to read_pdf_field.
        variant.fields.push_back(
            strict<PdfSpec>(detail::pdf_field_key(f), detail::pdf_field_presence(f),
                            [f](Reader& r, const Node& n, PdfSpec& p) { return read_pdf_field(f, r, n, p); }));
      }
      v.push_back(std::move(variant));
    }
    return v;
  }();
  return variants;
}

// The variant list decides which keys go with which tag, so all kinds are read into the one
// PdfSpec type.
bool read_pdf(Reader& r, const Node& n, PdfSpec& out) {
  return detail::read_tagged_union(r, n, pdf_variants(), out, "internally tagged enum PdfSpec");
}

const std::vector<UnionVariant<RateModifierSpec>>& modifier_variants() {
  static const std::vector<UnionVariant<RateModifierSpec>> variants = [] {
    // A callable rather than a shared vector: each call makes a fresh list, so adding interp_code
    // to the weight variant below leaves the norm variant as it is.
    auto common = [] {
      return std::vector<StrictField<RateModifierSpec>>{
          strict<RateModifierSpec>(
              "param", FieldPresence::Required,
              [](Reader& r, const Node& n, RateModifierSpec& m) { return detail::read_strict_text(r, n, m.param); }),
          strict<RateModifierSpec>(
              "lo", FieldPresence::Required,
              [](Reader& r, const Node& n, RateModifierSpec& m) { return read_number(r, n, m.lo); }),
          strict<RateModifierSpec>(
              "hi", FieldPresence::Required,
              [](Reader& r, const Node& n, RateModifierSpec& m) { return read_number(r, n, m.hi); }),
      };
    };
    // Each modifier has two accepted tags, with and without the underscore; both lead to the same
    // kind.
    UnionVariant<RateModifierSpec> norm{{"norm_sys", "normsys"},
                                        "struct variant RateModifierSpec::NormSys",
                                        [](RateModifierSpec& m) { m.kind = RateModifierSpec::Kind::NormSys; },
                                        common()};
    UnionVariant<RateModifierSpec> weight{{"weight_sys", "weightsys"},
                                          "struct variant RateModifierSpec::WeightSys",
                                          [](RateModifierSpec& m) { m.kind = RateModifierSpec::Kind::WeightSys; },
                                          common()};
    // Just weight modifiers know this key. The code is kept as text, unlike the interp of a
    // density's systematics, and compile_rate_modifiers turns it into an InterpCode later.
    weight.fields.push_back(strict<RateModifierSpec>(
        "interp_code", FieldPresence::Optional, [](Reader& r, const Node& n, RateModifierSpec& m) {
          return read_optional(r, n, m.interp_code, [](Reader& rr, const Node& nn, std::string& s) {
            return detail::read_strict_text(rr, nn, s);
          });
        }));
    return std::vector<UnionVariant<RateModifierSpec>>{norm, weight};
  }();
  return variants;
}

// Written as a reader of the whole YieldSpec so that it can serve as the field callable in each
// yield variant.
bool read_modifiers(Reader& r, const Node& n, YieldSpec& y) {
  return detail::read_strict_list(r, n, y.modifiers, [](Reader& rr, const Node& nn, RateModifierSpec& m) {
    return detail::read_tagged_union(rr, nn, modifier_variants(), m, "internally tagged enum RateModifierSpec");
  });
}

const std::vector<UnionVariant<YieldSpec>>& yield_variants() {
  static const std::vector<UnionVariant<YieldSpec>> variants = [] {
    // One field object copied into all three variants, so fixed, parameter and scaled yields take
    // the same optional list of modifiers.
    const auto modifiers = strict<YieldSpec>("modifiers", FieldPresence::Defaulted, read_modifiers);
    // The select callables set the kind on which compile_yield branches: value is used for Fixed,
    // name for Parameter, base_yield with scale for Scaled. A new variant needs a branch there
    // too, or it would be compiled as a fixed yield.
    return std::vector<UnionVariant<YieldSpec>>{
        {{"fixed"},
         "struct variant YieldSpec::Fixed",
         [](YieldSpec& y) { y.kind = YieldSpec::Kind::Fixed; },
         {strict<YieldSpec>("value", FieldPresence::Required,
                            [](Reader& r, const Node& n, YieldSpec& y) { return read_number(r, n, y.value); }),
          modifiers}},
        {{"parameter"},
         "struct variant YieldSpec::Parameter",
         [](YieldSpec& y) { y.kind = YieldSpec::Kind::Parameter; },
         {strict<YieldSpec>(
              "name", FieldPresence::Required,
              [](Reader& r, const Node& n, YieldSpec& y) { return detail::read_strict_text(r, n, y.name); }),
          modifiers}},
        {{"scaled"},
         "struct variant YieldSpec::Scaled",
         [](YieldSpec& y) { y.kind = YieldSpec::Kind::Scaled; },
         {strict<YieldSpec>("base_yield", FieldPresence::Required,
                            [](Reader& r, const Node& n, YieldSpec& y) { return read_number(r, n, y.base_yield); }),
          strict<YieldSpec>(
              "scale", FieldPresence::Required,
              [](Reader& r, const Node& n, YieldSpec& y) { return detail::read_strict_text(r, n, y.scale); }),
          modifiers}},
    };
  }();
  return variants;
}

const std::vector<UnionVariant<ConstraintSpec>>& constraint_variants() {
  // With a single kind of constraint there is nothing to select, so the callable is empty; the tag
  // still has to be one of those listed. A second kind would need a member that records the
  // choice.
  static const std::vector<UnionVariant<ConstraintSpec>> variants = {
      {{"gaussian"},
       "struct variant ConstraintSpec::Gaussian",
       [](ConstraintSpec&) {},
       {strict<ConstraintSpec>("mean", FieldPresence::Required,
                               [](Reader& r, const Node& n, ConstraintSpec& c) { return read_number(r, n, c.mean); }),
        strict<ConstraintSpec>(
            "sigma", FieldPresence::Required,
            [](Reader& r, const Node& n, ConstraintSpec& c) { return read_number(r, n, c.sigma); })}},
  };
  return variants;
}

// ------------------------------------------------------------ direct records

// [low, high]: exactly two numbers.
bool read_bounds(Reader& r, const Node& n, std::pair<double, double>& out) {
  if (n.at_end()) return r.end_of_input();
  const yaml::Sequence* items = n.value.as_sequence();
  if (items == nullptr) {
    // An empty value counts as a list without items, so it gets a length message instead of a type
    // message.
    if (n.is_empty_plain()) return r.fail(n, "invalid length 0, expected an array of length 2");
    return r.invalid_type(n, "an array of length 2");
  }
  double values[2] = {0.0, 0.0};
  // At most two items are read, and before the length is checked, so a bad number is reported
  // ahead of a wrong count: [0, x, 5] fails at item 1, while [0, 1, 2] fails for its length of 3.
  for (std::size_t i = 0; i < items->size() && i < 2; ++i) {
    const yaml::Path path = yaml::Path::index(n.path, i);
    if (!read_number(r, Node{(*items)[i], path}, values[i])) return false;
  }
  if (items->size() < 2) {
    return r.fail(n, "invalid length " + std::to_string(items->size()) + ", expected an array of length 2");
  }
  if (items->size() > 2) {
    return r.fail(n, "invalid length " + std::to_string(items->size()) + ", expected sequence of 2 elements");
  }
  // Stored just after all checks have passed, so a failed read leaves out as it was. The numbers
  // are kept as written; low and high are not compared here.
  out = {values[0], values[1]};
  return true;
}

}  // namespace

const yaml::Enum<DataFormat>& yaml_describe(yaml::Tag<DataFormat>) {
  // The Tag parameter is unnamed because it carries just the type that picks the overload. As in
  // the other descriptions, the static is built once and handed out by reference.
  static const auto e =
      yaml::enumeration<DataFormat>("a string").unit("root", DataFormat::Root).unit("parquet", DataFormat::Parquet);
  return e;
}

const yaml::Record<DataSpec>& yaml_describe(yaml::Tag<DataSpec>) {
  // The keys match those of source_fields, which reads a density's source; change both together if
  // a key is to work in both places. file is a custom field so that its messages can say "path
  // string".
  static const auto r = yaml::record<DataSpec>("struct DataSpec")
                            .custom("file", yaml::Presence::Required,
                                    [](Reader& rr, const Node& n, DataSpec& d) {
                                      return yaml::read_string(rr, n, d.file, "path string");
                                    })
                            .field("tree", &DataSpec::tree)
                            .field("channel", &DataSpec::channel)
                            .field("selection", &DataSpec::selection)
                            .field("weight", &DataSpec::weight)
                            .field("format", &DataSpec::format);
  return r;
}

const yaml::Record<ObservableSpecV0>& yaml_describe(yaml::Tag<ObservableSpecV0>) {
  // bounds needs a custom reader because the document writes it as a two-item list, while the
  // member is a pair.
  static const auto r =
      yaml::record<ObservableSpecV0>("struct ObservableSpecV0")
          .field("name", &ObservableSpecV0::name)
          .field("expr", &ObservableSpecV0::expr)
          .custom("bounds", yaml::Presence::Required,
                  [](Reader& rr, const Node& n, ObservableSpecV0& o) { return read_bounds(rr, n, o.bounds); });
  return r;
}

const yaml::Record<ParameterSpec>& yaml_describe(yaml::Tag<ParameterSpec>) {
  // bounds is required, whereas constraint may be absent or null, and the member then stays empty.
  static const auto r =
      yaml::record<ParameterSpec>("struct ParameterSpec")
          .field("name", &ParameterSpec::name)
          .field("init", &ParameterSpec::init)
          .custom("bounds", yaml::Presence::Required,
                  [](Reader& rr, const Node& n, ParameterSpec& p) { return read_bounds(rr, n, p.bounds); })
          .custom("constraint", yaml::Presence::Optional, [](Reader& rr, const Node& n, ParameterSpec& p) {
            // Two layers: read_optional deals with the null, then the tagged union reads the
            // constraint itself into the new value.
            return read_optional(rr, n, p.constraint, [](Reader& r2, const Node& n2, ConstraintSpec& c) {
              return detail::read_tagged_union(r2, n2, constraint_variants(), c,
                                               "internally tagged enum ConstraintSpec");
            });
          });
  return r;
}

const yaml::Record<ModelSpec>& yaml_describe(yaml::Tag<ModelSpec>) {
  static const auto r = yaml::record<ModelSpec>("struct ModelSpec")
                            .field("poi", &ModelSpec::poi)
                            .field("parameters", &ModelSpec::parameters);
  return r;
}

const yaml::Record<ProcessSpec>& yaml_describe(yaml::Tag<ProcessSpec>) {
  // pdf and yield are custom because their keys depend on a tag inside the mapping, which a fixed
  // field list cannot express.
  static const auto r =
      yaml::record<ProcessSpec>("struct ProcessSpec")
          .field("name", &ProcessSpec::name)
          .custom("pdf", yaml::Presence::Required,
                  [](Reader& rr, const Node& n, ProcessSpec& p) { return read_pdf(rr, n, p.pdf); })
          .custom("yield", yaml::Presence::Required, [](Reader& rr, const Node& n, ProcessSpec& p) {
            return detail::read_tagged_union(rr, n, yield_variants(), p.yield, "internally tagged enum YieldSpec");
          });
  return r;
}

const yaml::Record<ChannelSpec>& yaml_describe(yaml::Tag<ChannelSpec>) {
  // A channel that does not mention include_in_fit gets true, so leaving one out of the fit takes
  // an explicit false.
  static const auto r = yaml::record<ChannelSpec>("struct ChannelSpec")
                            .field("name", &ChannelSpec::name)
                            .field("include_in_fit", &ChannelSpec::include_in_fit, yaml::default_to(true))
                            .field("data", &ChannelSpec::data)
                            .field("observables", &ChannelSpec::observables)
                            .field("processes", &ChannelSpec::processes);
  return r;
}

const yaml::Record<UnbinnedSpecV0>& yaml_describe(yaml::Tag<UnbinnedSpecV0>) {
  // This ties the descriptions above together from the top of the document down. It only declares
  // schema_version; the value is compared in load_unbinned_spec.
  static const auto r = yaml::record<UnbinnedSpecV0>("struct UnbinnedSpecV0")
                            .field("$schema", &UnbinnedSpecV0::schema)
                            .field("schema_version", &UnbinnedSpecV0::schema_version)
                            .field("model", &UnbinnedSpecV0::model)
                            .field("channels", &UnbinnedSpecV0::channels);
  return r;
}

// Parses and nothing more: a caller that starts from text rather than from a file must compare
// schema_version itself.
yaml::ReadResult<UnbinnedSpecV0> read_unbinned_spec_text(std::string_view text) {
  return yaml::read_document<UnbinnedSpecV0>(text);
}

// Three steps, each with its own message: read the file, parse the text, compare the version. The
// first two messages name the path and keep the underlying error in the chain.
CompileResult<UnbinnedSpecV0> load_unbinned_spec(const std::filesystem::path& path, std::string* text_read) {
  const std::string shown = path.string();
  auto text = core::read_file_text(path);
  if (!text) return compile_fail("failed to read " + shown, core::ErrorChain(text.error().payload_text()));
  // Handed over before parsing, so the caller has the text even when the parse fails. It is the
  // very text the model is built from, which suits spec_inputs_sha256, since reading the file a
  // second time could see other content. A null pointer means the caller does not want it.
  if (text_read != nullptr) *text_read = *text;
  auto spec = read_unbinned_spec_text(*text);
  if (!spec) {
    return compile_fail("failed to parse unbinned spec (YAML/JSON) from " + shown,
                        core::ErrorChain(spec.error().to_string()));
  }
  // The version can be compared only after a successful parse, so a document of another version
  // whose records do not fit fails with the parse message instead of this one.
  if (spec->schema_version != kSpecSchemaVersion) {
    return compile_fail(
        core::format_message("unsupported schema_version: {} (expected {})", spec->schema_version, kSpecSchemaVersion));
  }
  // Moves the record out of the read result, which is a different type from the one returned here
  // and would otherwise be copied from.
  return std::move(*spec);
}

}  // namespace qx::unbinned::spec
