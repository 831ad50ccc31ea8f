/*
 * Two mirror-image recursive walks, each switching on the kind of the current node, copy a JSON
 * tree from one library's type to the other, with containers calling back into the same function
 * for each child and scalars ending the recursion.
 */
#include "nlohmann_bridge.hpp"

#include <nlohmann/json.hpp>

#include "core/json/value.hpp"

namespace qx::core::json {

Value from_nlohmann(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      Value::Object o;
      for (const auto& [k, member] : v.items()) o.emplace(k, from_nlohmann(member));
      return Value(std::move(o));
    }
    case T::array: {
      Value::Array a;
      a.reserve(v.size());
      for (const auto& element : v) a.push_back(from_nlohmann(element));
      return Value(std::move(a));
    }
    case T::string:
      return Value(v.get_ref<const std::string&>());
    case T::boolean:
      return Value(v.get<bool>());
    case T::number_integer:
      return Value(v.get<std::int64_t>());
    // The nlohmann parser stores 5 as unsigned and -5 as signed, so both integer cases are needed.
    case T::number_unsigned:
      return Value(v.get<std::uint64_t>());
    case T::number_float:
      return Value(v.get<double>());
    // Takes null, and also nlohmann's binary and discarded kinds, whose content is dropped.
    default:
      return Value();
  }
}

nlohmann::json to_nlohmann(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::object: {
      // Starting from an explicit object matters when there are no members: a default-constructed
      // json is null, not {}.
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, member] : v.as_object()) o[k] = to_nlohmann(member);
      return o;
    }
    case Value::Kind::array: {
      nlohmann::json a = nlohmann::json::array();
      for (const Value& element : v.as_array()) a.push_back(to_nlohmann(element));
      return a;
    }
    case Value::Kind::string:
      return nlohmann::json(v.as_string());
    case Value::Kind::boolean:
      return nlohmann::json(v.as_bool());
    case Value::Kind::integer:
      return nlohmann::json(v.as_i64());
    case Value::Kind::unsigned_integer:
      return nlohmann::json(v.as_u64());
    case Value::Kind::floating:
      return nlohmann::json(v.as_f64());
    case Value::Kind::null:
      return nlohmann::json(nullptr);
  }
  // Reached only if kind() yields none of the listed enumerators.
  return nlohmann::json(nullptr);
}

}  // namespace qx::core::json
