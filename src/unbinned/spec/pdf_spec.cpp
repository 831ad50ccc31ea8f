// The kind table of density records and the one-line debug texts of the
// records that compilation messages quote.
#include <cstdio>

#include "core/number_text.hpp"
#include "unbinned/spec/pdf_fields.hpp"
#include "unbinned/spec/records.hpp"

namespace qx::unbinned::spec {

namespace detail {

namespace {

using F = PdfField;
// The order inside each of these lists is the order in which the debug text prints the fields and
// in which the reader declares them.
constexpr PdfField kParametric[] = {F::Observable, F::Params};
constexpr PdfField kHistogram[] = {F::Observable, F::BinEdges, F::BinContent, F::PseudoCount};
constexpr PdfField kHistogramFromTree[] = {F::Observable, F::BinEdges,          F::PseudoCount,          F::Source,
                                           F::MaxEvents,  F::WeightSystematics, F::HorizontalSystematics};
constexpr PdfField kKde[] = {F::Observable, F::Bandwidth, F::Centers, F::Weights};
constexpr PdfField kSpline[] = {F::Observable, F::KnotsX, F::KnotsY};
constexpr PdfField kProduct[] = {F::Components};
constexpr PdfField kKdeFromTree[] = {F::Observable, F::Bandwidth,         F::Source,
                                     F::MaxEvents,  F::WeightSystematics, F::HorizontalSystematics};
constexpr PdfField kFlow[] = {F::Manifest};
constexpr PdfField kConditionalFlow[] = {F::Manifest, F::ContextParams};
constexpr PdfField kDcrSurrogate[] = {F::Manifest, F::Systematics};

// Row k describes the PdfKind whose value is k, because pdf_kind_info indexes by the enum value. A
// new kind needs its row at the matching place; a row out of order would give a density another
// kind's tag and fields.
const std::array<PdfKindInfo, kPdfKinds> kKinds = {{
    {"gaussian", "Gaussian", kParametric},
    {"crystal_ball", "CrystalBall", kParametric},
    {"double_crystal_ball", "DoubleCrystalBall", kParametric},
    {"exponential", "Exponential", kParametric},
    {"argus", "Argus", kParametric},
    {"voigtian", "Voigtian", kParametric},
    {"chebyshev", "Chebyshev", kParametric},
    {"histogram", "Histogram", kHistogram},
    {"histogram_from_tree", "HistogramFromTree", kHistogramFromTree},
    {"kde", "Kde", kKde},
    {"spline", "Spline", kSpline},
    {"product", "Product", kProduct},
    {"kde_from_tree", "KdeFromTree", kKdeFromTree},
    {"flow", "Flow", kFlow},
    {"conditional_flow", "ConditionalFlow", kConditionalFlow},
    {"dcr_surrogate", "DcrSurrogate", kDcrSurrogate},
}};

}  // namespace

// The keys stand in the order of the PdfField enumerators, since the value is used directly as the
// index: KnotsX is 12, and entry 12 counted from 0 is "knots_x". A field inserted in the enum
// needs its key at the same position here.
const char* pdf_field_key(PdfField f) {
  static constexpr const char* kKeys[] = {"observable",
                                          "params",
                                          "bin_edges",
                                          "bin_content",
                                          "pseudo_count",
                                          "source",
                                          "max_events",
                                          "weight_systematics",
                                          "horizontal_systematics",
                                          "bandwidth",
                                          "centers",
                                          "weights",
                                          "knots_x",
                                          "knots_y",
                                          "components",
                                          "manifest",
                                          "context_params",
                                          "systematics"};
  return kKeys[static_cast<std::size_t>(f)];
}

// Presence belongs to the field, not to the kind, so pseudo_count is optional both for histogram
// and for histogram_from_tree. A new enumerator without its own case counts as Required.
FieldPresence pdf_field_presence(PdfField f) {
  switch (f) {
    case F::PseudoCount:
    case F::MaxEvents:
    case F::Weights:
      return FieldPresence::Optional;
    case F::WeightSystematics:
    case F::HorizontalSystematics:
      return FieldPresence::Defaulted;
    default:
      return FieldPresence::Required;
  }
}

// The index is not checked, so kind must be one of the kPdfKinds values.
const PdfKindInfo& pdf_kind_info(PdfKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace detail

const char* pdf_tag(PdfKind kind) { return detail::pdf_kind_info(kind).tag; }
const char* pdf_kind_name(PdfKind kind) { return detail::pdf_kind_info(kind).name; }

namespace {

// A character that debug text writes as \u{hex}: controls (C0, DEL, C1),
// the common format and separator characters, and combining marks.
bool escaped_code_point(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF;
}

// Walks the UTF-8 text one character at a time: finds its byte length, decodes the code point,
// then writes either an escape or the original bytes.
std::string quote_name(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xC3 masked with 0xE0 is 0xC0, so two
    // bytes. A byte that matches none of the first three patterns is taken as the start of four.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    // A sequence cut off by the end of the text is shortened to the bytes that are left, so the
    // loop below never reads past the end.
    if (i + len > s.size()) len = s.size() - i;
    // The shift leaves just the payload bits of the first byte: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. Each later byte adds six bits. For C3 A9 this gives 0x03, then 0x03 <<
    // 6 | 0x29 = 0xE9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (escaped_code_point(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          // The original bytes are copied rather than encoded again from c, so printable text
          // passes through unchanged.
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

// Joins the items with ", " inside square brackets; an empty vector gives "[]". Each item's text
// comes from the callable, which lets lists of names, numbers and nested records share this code.
template <class T, class Fn>
std::string list(const std::vector<T>& items, Fn&& each) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += each(items[i]);
  }
  return out + "]";
}

std::string number_text(double x) { return core::format_debug(x); }
std::string texts(const std::vector<std::string>& v) {
  return list(v, [](const std::string& s) { return quote_name(s); });
}
std::string numbers(const std::vector<double>& v) { return list(v, number_text); }
template <class T, class Fn>
std::string optional(const std::optional<T>& v, Fn&& each) {
  // The callable runs just when a value is present, so it may take the value without a check of
  // its own.
  return v ? "Some(" + each(*v) + ")" : "None";
}
std::string optional_text(const std::optional<std::string>& v) {
  return optional(v, [](const std::string& s) { return quote_name(s); });
}
const char* interp_name(InterpCode c) { return c == InterpCode::Code4p ? "Code4p" : "Code0"; }
const char* boolean(bool b) { return b ? "true" : "false"; }

// Fields are printed in the order given, as Name { key: value, key: value }. The values are
// inserted as they are, so callers must have quoted texts already.
std::string record(const char* name, const std::vector<std::pair<const char*, std::string>>& fields) {
  std::string out = std::string(name) + " { ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].first;
    out += ": ";
    out += fields[i].second;
  }
  return out + " }";
}

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when PdfField grows. Each case reads the member of the same meaning that read_pdf_field in
// reader.cpp fills.
std::string field_text(const PdfSpec& p, detail::PdfField f) {
  using F = detail::PdfField;
  switch (f) {
    case F::Observable:
      return quote_name(p.observable);
    case F::Params:
      return texts(p.params);
    case F::BinEdges:
      return numbers(p.bin_edges);
    case F::BinContent:
      return numbers(p.bin_content);
    case F::PseudoCount:
      return optional(p.pseudo_count, number_text);
    case F::Source:
      return debug_text(p.source);
    case F::MaxEvents:
      return optional(p.max_events, [](std::uint64_t n) { return std::to_string(n); });
    case F::WeightSystematics:
      // debug_text is overloaded, so its bare name cannot be passed to the template; the lambda
      // picks the overload for this record type.
      return list(p.weight_systematics, [](const WeightSystematicSpec& s) { return debug_text(s); });
    case F::HorizontalSystematics:
      return list(p.horizontal_systematics, [](const HorizontalSystematicSpec& s) { return debug_text(s); });
    case F::Bandwidth:
      return number_text(p.bandwidth);
    case F::Centers:
      return numbers(p.centers);
    case F::Weights:
      return optional(p.weights, [](const std::vector<double>& v) { return numbers(v); });
    case F::KnotsX:
      return numbers(p.knots_x);
    case F::KnotsY:
      return numbers(p.knots_y);
    case F::Components:
      // This calls back into debug_text for PdfSpec, so a product prints its components in full,
      // nested products included.
      return list(p.components, [](const PdfSpec& c) { return debug_text(c); });
    case F::Manifest:
      return quote_name(p.manifest);
    case F::ContextParams:
      return texts(p.context_params);
    case F::Systematics:
      return texts(p.systematics);
  }
  // Reached just for a value outside the enumeration.
  return {};
}

}  // namespace

std::string debug_text(const DataSpec& d) {
  return record("DataSpec", {{"file", quote_name(d.file)},
                             {"tree", optional_text(d.tree)},
                             {"channel", optional_text(d.channel)},
                             {"selection", optional_text(d.selection)},
                             {"weight", optional_text(d.weight)},
                             {"format", optional(d.format, [](DataFormat f) {
                                return std::string(f == DataFormat::Root ? "Root" : "Parquet");
                              })}});
}

std::string debug_text(const WeightSystematicSpec& s) {
  // Names are quoted, while the interpolation code and the two switches are printed bare.
  return record("WeightSystematicSpec", {{"param", quote_name(s.param)},
                                         {"up", quote_name(s.up)},
                                         {"down", quote_name(s.down)},
                                         {"interp", interp_name(s.interp)},
                                         {"apply_to_shape", boolean(s.apply_to_shape)},
                                         {"apply_to_yield", boolean(s.apply_to_yield)}});
}

std::string debug_text(const HorizontalSystematicSpec& s) {
  return record("HorizontalSystematicSpec", {{"param", quote_name(s.param)},
                                             {"up", quote_name(s.up)},
                                             {"down", quote_name(s.down)},
                                             {"interp", interp_name(s.interp)}});
}

std::string debug_text(const PdfSpec& pdf) {
  const detail::PdfKindInfo& info = detail::pdf_kind_info(pdf.kind);
  std::vector<std::pair<const char*, std::string>> fields;
  // Walking the kind's own list leaves out members that belong to other kinds: a spline prints its
  // observable and knots but not its unused bandwidth.
  for (detail::PdfField f : info.fields) fields.emplace_back(detail::pdf_field_key(f), field_text(pdf, f));
  return record(info.name, fields);
}

}  // namespace qx::unbinned::spec
