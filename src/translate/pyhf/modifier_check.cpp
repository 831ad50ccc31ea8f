// Damaged modifiers of known kinds; see modifier_check.hpp. The rules
// mirror the typed reading of modifier_reader.cpp: object or positional
// form, "name" a string, "data" present for the kinds that carry numbers,
// numbers wherever doubles are read.
#include "translate/pyhf/modifier_check.hpp"

#include <utility>

namespace qx::translate::pyhf {

namespace {

using Kind = Modifier::Kind;

std::string field_text(const std::string& path) { return "field '" + path + "'"; }

std::string must_be(const std::string& path, std::string_view what, const JsonValue& got) {
  return field_text(path) + " must be " + std::string(what) + ", not " + std::string(got.type_name());
}

std::optional<Kind> kind_of_type_value(const JsonValue& type) {
  if (type.is_string()) {
    const auto kind = Modifier::kind_from_type_text(type.as_string());
    if (kind) return kind;
    return std::nullopt;
  }
  if (type.is_number_unsigned()) {
    const auto n = type.get<std::uint64_t>();
    if (n < Modifier::kKnownKinds) return static_cast<Kind>(n);
  }
  return std::nullopt;
}

// A list of doubles at `path`.
std::optional<std::string> check_numbers(const JsonValue& v, const std::string& path) {
  if (!v.is_array()) return must_be(path, "an array of numbers", v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_number()) return must_be(path + "[" + std::to_string(i) + "]", "a number", v[i]);
  }
  return std::nullopt;
}

// A record of named fields at `path`, read from an object or from an array
// of the field values in order; `check` tests one field's value.
template <class Check>
std::optional<std::string> check_record(const JsonValue& v, const std::string& path,
                                        std::initializer_list<const char*> fields, std::string_view shape,
                                        Check check) {
  if (v.is_object()) {
    for (const char* f : fields) {
      const JsonValue* member = v.find(f);
      const std::string at = path + "." + f;
      if (member == nullptr) return field_text(at) + " is missing";
      if (auto problem = check(*member, at)) return problem;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    if (v.size() != fields.size()) {
      return field_text(path) + " must hold " + std::to_string(fields.size()) + " values (" + std::string(shape) +
             "), not " + std::to_string(v.size());
    }
    std::size_t i = 0;
    for (const char* f : fields) {
      if (auto problem = check(v[i], path + "." + f)) return problem;
      ++i;
    }
    return std::nullopt;
  }
  return must_be(path, "an object with " + std::string(shape), v);
}

std::optional<std::string> check_data(Kind kind, const JsonValue& data, const std::string& path) {
  switch (kind) {
    case Kind::NormSys:
      return check_record(data, path, {"hi", "lo"}, "\"hi\" and \"lo\"",
                          [](const JsonValue& v, const std::string& at) -> std::optional<std::string> {
                            if (!v.is_number()) return must_be(at, "a number", v);
                            return std::nullopt;
                          });
    case Kind::HistoSys:
      return check_record(data, path, {"hi_data", "lo_data"}, "\"hi_data\" and \"lo_data\"", check_numbers);
    case Kind::ShapeSys:
    case Kind::StatError:
      return check_numbers(data, path);
    case Kind::TemplateMorphing:
      return check_record(data, path, {"coefficients"}, "\"coefficients\"",
                          [](const JsonValue& v, const std::string& at) -> std::optional<std::string> {
                            if (!v.is_array()) return must_be(at, "an array of arrays of numbers", v);
                            for (std::size_t i = 0; i < v.size(); ++i) {
                              if (auto p = check_numbers(v[i], at + "[" + std::to_string(i) + "]")) return p;
                            }
                            return std::nullopt;
                          });
    case Kind::NormFactor:
    case Kind::ShapeFactor:
    case Kind::Lumi:
    case Kind::Unknown:
      return std::nullopt;  // free-form data, or none
  }
  return std::nullopt;
}

std::optional<std::string> check_name(const JsonValue* name) {
  if (name == nullptr) return field_text("name") + " is missing";
  if (!name->is_string()) return must_be("name", "a string", *name);
  return std::nullopt;
}

// The element's name when it has a text one, for messages.
std::string display_name(const JsonValue& element) {
  const JsonValue* name = nullptr;
  if (element.is_object()) {
    name = element.find("name");
  } else if (element.is_array() && element.size() >= 2) {
    name = &element[1];
  }
  return name != nullptr && name->is_string() ? name->get<std::string>() : std::string();
}

// The known kind an element claims through its "type" (object form) or its
// first element (array form), when it claims one.
std::optional<Kind> claimed_kind(const JsonValue& v) {
  if (v.is_object()) {
    if (const JsonValue* type = v.find("type")) return kind_of_type_value(*type);
  } else if (v.is_array() && !v.empty()) {
    return kind_of_type_value(v[0]);
  }
  return std::nullopt;
}

// The first field of `v` that breaks the reading of `kind`, or none.
std::optional<std::string> field_fault(Kind kind, const JsonValue& v) {
  if (v.is_object()) {
    if (auto problem = check_name(v.find("name"))) return problem;
    const JsonValue* data = v.find("data");
    if (Modifier::kind_carries_data(kind)) {
      if (data == nullptr) return field_text("data") + " is missing";
      if (auto problem = check_data(kind, *data, "data")) return problem;
    }
  } else {
    // [type, name, data]; the kinds without numbers may leave data off.
    const bool data_required = Modifier::kind_carries_data(kind);
    if (v.size() > 3 || v.size() < (data_required ? 3u : 2u)) {
      return "the positional form must hold " + std::string(data_required ? "3" : "2 or 3") +
             " values (type, name, data), not " + std::to_string(v.size());
    }
    if (auto problem = check_name(&v[1])) return problem;
    if (data_required) {
      if (auto problem = check_data(kind, v[2], "data")) return problem;
    }
  }
  return std::nullopt;
}

std::string located(const std::string& channel, const std::string& sample, const JsonValue& element, Kind kind,
                    const std::string& problem) {
  return "channel '" + channel + "', sample '" + sample + "', modifier '" + display_name(element) + "' of type '" +
         std::string(Modifier::kind_type_text(kind)) + "': " + problem;
}

}  // namespace

std::optional<std::string> malformed_known_modifier(const Modifier::Unknown& element) {
  const auto kind = claimed_kind(element.value);
  if (!kind) return std::nullopt;
  if (auto problem = field_fault(*kind, element.value)) return problem;
  // Every field reads; what remains is a member given twice, which the held
  // value no longer shows.
  return "it does not read as a '" + std::string(Modifier::kind_type_text(*kind)) +
         "' modifier (is a member given twice?)";
}

core::CoreResult<void> check_known_modifiers(const Workspace& ws) {
  for (const Channel& channel : ws.channels) {
    for (const Sample& sample : channel.samples) {
      for (const Modifier& modifier : sample.modifiers) {
        const auto* unknown = modifier.get_if<Modifier::Unknown>();
        if (unknown == nullptr) continue;
        auto problem = malformed_known_modifier(*unknown);
        if (!problem) continue;
        return core::fail(core::CoreError::validation(
            located(channel.name, sample.name, unknown->value, *claimed_kind(unknown->value), *problem)));
      }
    }
  }
  return {};
}

std::optional<std::string> damaged_modifier_text(const std::string& channel, const std::string& sample,
                                                 const JsonValue& element) {
  const auto kind = claimed_kind(element);
  if (!kind) return std::nullopt;
  auto problem = field_fault(*kind, element);
  if (!problem) return std::nullopt;
  return located(channel, sample, element, *kind, *problem);
}

}  // namespace qx::translate::pyhf
