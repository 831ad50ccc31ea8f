// The export's number text; see export_number_text.hpp.
#include "translate/histfactory/export_number_text.hpp"

#include "core/python_float_text.hpp"

namespace qx::translate::histfactory {

std::string export_number_text(const core::json::Value* written, double value) {
  using Kind = core::json::Value::Kind;
  if (written != nullptr) {
    // Integers are printed from their own type without passing through double, which would round
    // those above 2^53.
    if (written->kind() == Kind::integer) return std::to_string(written->as_i64());
    if (written->kind() == Kind::unsigned_integer) return std::to_string(written->as_u64());
    if (written->kind() == Kind::floating) return core::python_float_text(written->as_f64());
  }
  // Reached for null and for a document value that is not a number; a value of 2 then reads "2.0".
  return core::python_float_text(value);
}

const core::json::Value* document_at(const core::json::Value& root,
                                     std::initializer_list<std::variant<std::string_view, std::size_t>> path) {
  const core::json::Value* v = &root;
  for (const auto& step : path) {
    if (const auto* key = std::get_if<std::string_view>(&step)) {
      v = v->find(*key);
    } else {
      const std::size_t i = std::get<std::size_t>(step);
      // A step into something other than an array, or past its end, gives null.
      v = v->is_array() && i < v->size() ? &(*v)[i] : nullptr;
    }
    // Stops before the next step would dereference null. An empty path returns the root itself,
    // and the result points into the caller's tree.
    if (v == nullptr) return nullptr;
  }
  return v;
}

}  // namespace qx::translate::histfactory
