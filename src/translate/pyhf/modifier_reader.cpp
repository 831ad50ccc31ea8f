// Reading one element of a sample's "modifiers" list: buffer the element,
// refuse a member no modifier of its kind has, try the typed reading of a
// known kind on the buffer, and keep anything else whole as
// Modifier::Unknown.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/json/enums.hpp"
#include "core/json/value_reader.hpp"
#include "core/nearest_name.hpp"
#include "translate/pyhf/workspace_reader.hpp"

namespace qx::translate::pyhf {

namespace json = core::json;

const json::Record<NormSysData>& json_describe(json::Tag<NormSysData>) {
  static const auto r =
      json::record<NormSysData>("struct NormSysData").field("hi", &NormSysData::hi).field("lo", &NormSysData::lo);
  return r;
}

const json::Record<HistoSysData>& json_describe(json::Tag<HistoSysData>) {
  static const auto r = json::record<HistoSysData>("struct HistoSysData")
                            .field("hi_data", &HistoSysData::hi_data)
                            .field("lo_data", &HistoSysData::lo_data);
  return r;
}

const json::Record<TemplateMorphingData>& json_describe(json::Tag<TemplateMorphingData>) {
  static const auto r = json::record<TemplateMorphingData>("struct TemplateMorphingData")
                            .field("coefficients", &TemplateMorphingData::coefficients);
  return r;
}

namespace {

// The typed attempt's failures are never shown; they only send the element
// to Modifier::Unknown.
constexpr const char* kNotTyped = "not a modifier of a known kind";

// The "type" value: one of the known kinds' texts, exactly, or the index
// of one as an integer written without sign, fraction or exponent.
bool read_kind(json::Reader& r, Modifier::Kind& kind) {
  json::Token token;
  if (!r.peek(token)) return false;
  if (token == json::Token::String) {
    std::string_view text;
    if (!r.read_string(text)) return false;
    const auto found = Modifier::kind_from_type_text(text);
    if (!found) return r.fail(kNotTyped);
    kind = *found;
    return true;
  }
  if (token == json::Token::Number) {
    json::Number n;
    if (!r.read_number(n)) return false;
    if (n.kind != json::Number::Kind::U64 || n.u >= Modifier::kKnownKinds) return r.fail(kNotTyped);
    kind = static_cast<Modifier::Kind>(n.u);
    return true;
  }
  return r.fail(kNotTyped);
}

// A kind whose data is held as written (null counts as absent).
template <class Alt>
bool with_free_data(json::Reader& r, std::string name, Modifier& out) {
  std::optional<JsonValue> data;
  if (!json::read_value(r, data)) return false;
  if (data && data->is_null()) data.reset();
  out = Alt{std::move(name), std::move(data)};
  return true;
}

// A kind whose data is one number per bin.
template <class Alt>
bool with_bin_values(json::Reader& r, std::string name, Modifier& out) {
  std::vector<double> data;
  if (!json::read_value(r, data)) return false;
  out = Alt{std::move(name), std::move(data)};
  return true;
}

// Reads the data value of `kind` at the reader's position. Every kind is
// listed (no default): a new one does not build until it is read here.
bool read_data(json::Reader& r, Modifier::Kind kind, std::string name, Modifier& out) {
  switch (kind) {
    case Modifier::Kind::NormFactor:
      return with_free_data<Modifier::NormFactor>(r, std::move(name), out);
    case Modifier::Kind::ShapeFactor:
      return with_free_data<Modifier::ShapeFactor>(r, std::move(name), out);
    case Modifier::Kind::Lumi:
      return with_free_data<Modifier::Lumi>(r, std::move(name), out);
    case Modifier::Kind::NormSys: {
      NormSysData data;
      if (!json::read_value(r, data)) return false;
      out = Modifier::NormSys{std::move(name), data};
      return true;
    }
    case Modifier::Kind::HistoSys: {
      HistoSysData data;
      if (!json::read_value(r, data)) return false;
      out = Modifier::HistoSys{std::move(name), std::move(data)};
      return true;
    }
    case Modifier::Kind::ShapeSys:
      return with_bin_values<Modifier::ShapeSys>(r, std::move(name), out);
    case Modifier::Kind::StatError:
      return with_bin_values<Modifier::StatError>(r, std::move(name), out);
    case Modifier::Kind::TemplateMorphing: {
      TemplateMorphingData data;
      if (!json::read_value(r, data)) return false;
      out = Modifier::TemplateMorphing{std::move(name), std::move(data)};
      return true;
    }
    case Modifier::Kind::Unknown:
      break;
  }
  return r.fail(kNotTyped);
}

// A known kind without data: only the kinds that carry no numbers allow it.
bool without_data(json::Reader& r, Modifier::Kind kind, std::string name, Modifier& out) {
  switch (kind) {
    case Modifier::Kind::NormFactor:
      out = Modifier::NormFactor{std::move(name)};
      return true;
    case Modifier::Kind::ShapeFactor:
      out = Modifier::ShapeFactor{std::move(name)};
      return true;
    case Modifier::Kind::Lumi:
      out = Modifier::Lumi{std::move(name)};
      return true;
    case Modifier::Kind::NormSys:
    case Modifier::Kind::HistoSys:
    case Modifier::Kind::ShapeSys:
    case Modifier::Kind::StatError:
    case Modifier::Kind::TemplateMorphing:
    case Modifier::Kind::Unknown:
      break;
  }
  return r.fail(kNotTyped);
}

bool read_typed_object(json::Reader& r, Modifier& out) {
  if (!r.begin_object()) return false;
  bool have_kind = false;
  bool have_name = false;
  bool have_data = false;
  Modifier::Kind kind = Modifier::Kind::Unknown;
  std::string name;
  std::string_view data_raw;
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    if (key == "type") {
      if (have_kind) return r.fail(kNotTyped);
      have_kind = true;
      if (!read_kind(r, kind)) return false;
    } else if (key == "name") {
      if (have_name) return r.fail(kNotTyped);
      have_name = true;
      if (!r.read_text(name)) return false;
    } else if (key == "data") {
      if (have_data) return r.fail(kNotTyped);
      have_data = true;
      if (!r.capture_value(data_raw)) return false;
    } else {
      return r.fail(kNotTyped);  // a member no modifier has (see foreign_member)
    }
  }
  if (r.failed() || !r.end_object()) return false;
  if (!have_kind || !have_name) return r.fail(kNotTyped);
  if (!have_data) return without_data(r, kind, std::move(name), out);
  json::Reader data_reader(data_raw, json::buffered_options(r));
  if (!read_data(data_reader, kind, std::move(name), out)) return r.fail(kNotTyped);
  return true;
}

// [type, name] or [type, name, data].
bool read_typed_array(json::Reader& r, Modifier& out) {
  if (!r.begin_array()) return false;
  bool more = false;
  Modifier::Kind kind = Modifier::Kind::Unknown;
  std::string name;
  if (!r.next_element(more) || !more || !read_kind(r, kind)) return r.fail(kNotTyped);
  if (!r.next_element(more) || !more || !r.read_text(name)) return r.fail(kNotTyped);
  if (!r.next_element(more)) return false;
  if (!more) return r.end_array() && without_data(r, kind, std::move(name), out);
  if (!read_data(r, kind, std::move(name), out)) return false;
  return r.end_fixed_array(3);
}

bool read_typed(json::Reader& r, Modifier& out) {
  json::Token token;
  if (!r.peek(token)) return false;
  if (token == json::Token::Object) return read_typed_object(r, out);
  if (token == json::Token::Array) return read_typed_array(r, out);
  return r.fail(kNotTyped);
}

// ------------------------------------------------------- foreign members

// A member that no modifier of the element's kind has, with its offset in
// the element's text (behind the key). Held whole as Modifier::Unknown, a
// misspelt "name" or "hi" would leave the element out of the model, or take
// another kind's reading; so an element is refused for it when it names a
// known kind, or names no kind at all ("tpye"). An element of another kind
// keeps its members as they are.
struct ForeignKey {
  std::size_t offset = 0;
  std::string message;
};

constexpr std::array<std::string_view, 3> kElementKeys = {"type", "name", "data"};
constexpr std::array<std::string_view, 2> kNormSysKeys = {"hi", "lo"};
constexpr std::array<std::string_view, 2> kHistoSysKeys = {"hi_data", "lo_data"};
constexpr std::array<std::string_view, 1> kTemplateMorphingKeys = {"coefficients"};

// The keys of a kind's data object; empty for data that is not a record.
std::span<const std::string_view> data_keys(Modifier::Kind kind) {
  switch (kind) {
    case Modifier::Kind::NormSys:
      return kNormSysKeys;
    case Modifier::Kind::HistoSys:
      return kHistoSysKeys;
    case Modifier::Kind::TemplateMorphing:
      return kTemplateMorphingKeys;
    default:
      return {};
  }
}

bool is_one_of(std::string_view key, std::span<const std::string_view> known) {
  for (const std::string_view k : known) {
    if (k == key) return true;
  }
  return false;
}

// The kind a "type" value names: known, another kind, or (for a value the
// scan cannot take) none.
std::optional<Modifier::Kind> scan_kind(json::Reader& s) {
  json::Token token;
  if (!s.peek(token)) return std::nullopt;
  if (token == json::Token::String) {
    std::string_view text;
    if (!s.read_string(text)) return std::nullopt;
    return Modifier::kind_from_type_text(text).value_or(Modifier::Kind::Unknown);
  }
  if (token == json::Token::Number) {
    json::Number n;
    if (!s.read_number(n)) return std::nullopt;
    if (n.kind == json::Number::Kind::U64 && n.u < Modifier::kKnownKinds) return static_cast<Modifier::Kind>(n.u);
    return Modifier::Kind::Unknown;
  }
  if (!s.skip_value()) return std::nullopt;
  return Modifier::Kind::Unknown;
}

// The first member of the object at `text` (at `base` in the element) whose
// key is not one of `known`.
std::optional<ForeignKey> first_foreign_member(std::string_view text, std::size_t base,
                                               std::span<const std::string_view> known) {
  json::Reader s(text);
  json::Token token;
  if (!s.peek(token) || token != json::Token::Object || !s.begin_object()) return std::nullopt;
  bool more = false;
  std::string_view key;
  while (s.next_key(key, more) && more) {
    if (!is_one_of(key, known)) {
      return ForeignKey{base + s.last_key_end(), core::unknown_name_message("key", key, known)};
    }
    if (!s.skip_value()) return std::nullopt;
  }
  return std::nullopt;
}

// The element's foreign member, if it has one that refuses it.
std::optional<ForeignKey> foreign_member(std::string_view raw) {
  json::Reader s(raw);
  json::Token token;
  if (!s.peek(token)) return std::nullopt;
  std::optional<Modifier::Kind> kind;
  std::string_view data;
  std::optional<ForeignKey> foreign;
  if (token == json::Token::Object) {
    if (!s.begin_object()) return std::nullopt;
    bool more = false;
    std::string_view key;
    while (s.next_key(key, more) && more) {
      if (key == "type") {
        kind = scan_kind(s);
        if (!kind) return std::nullopt;
      } else if (key == "data") {
        if (!s.capture_value(data)) return std::nullopt;
      } else if (key == "name") {
        if (!s.skip_value()) return std::nullopt;
      } else {
        if (!foreign) foreign = ForeignKey{s.last_key_end(), core::unknown_name_message("key", key, kElementKeys)};
        if (!s.skip_value()) return std::nullopt;
      }
    }
    if (s.failed()) return std::nullopt;
    if (foreign && (!kind || *kind != Modifier::Kind::Unknown)) return foreign;
  } else if (token == json::Token::Array) {
    // [type, name, data]
    bool more = false;
    if (!s.begin_array() || !s.next_element(more) || !more) return std::nullopt;
    kind = scan_kind(s);
    if (!kind || !s.next_element(more) || !more || !s.skip_value() || !s.next_element(more) || !more) {
      return std::nullopt;
    }
    if (!s.capture_value(data)) return std::nullopt;
  }
  if (!kind || data.empty()) return std::nullopt;
  const auto keys = data_keys(*kind);
  if (keys.empty()) return std::nullopt;
  return first_foreign_member(data, static_cast<std::size_t>(data.data() - raw.data()), keys);
}

}  // namespace

bool ModifierReader::read(json::Reader& reader, Modifier& out) const {
  std::string_view raw;
  if (!reader.capture_value(raw)) return false;
  {
    json::Reader typed(raw, json::buffered_options(reader));
    Modifier candidate;
    if (read_typed(typed, candidate)) {
      out = std::move(candidate);
      return true;
    }
  }
  // The typed reading refuses foreign members, so only an element it did not
  // take can hold one: the scan costs nothing for well-formed documents.
  if (auto foreign = foreign_member(raw)) {
    const auto start = static_cast<std::size_t>(raw.data() - reader.input().data());
    return reader.fail_at(start + foreign->offset, std::move(foreign->message));
  }
  json::Reader whole(raw, json::buffered_options(reader));
  JsonValue value;
  if (!json::read_json_value(whole, value)) {
    return reader.fail_positionless("data did not match any variant of untagged enum Modifier");
  }
  out = Modifier::Unknown{std::move(value)};
  return true;
}

const ModifierReader& json_describe(json::Tag<Modifier>) {
  static const ModifierReader reader;
  return reader;
}

}  // namespace qx::translate::pyhf
