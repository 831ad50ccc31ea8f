// The export's number text; see export_number_text.hpp.
#include "translate/histfactory/export_number_text.hpp"

#include "core/python_float_text.hpp"

namespace qx::translate::histfactory {

std::string export_number_text(const core::json::Value* written, double value) {
  using Kind = core::json::Value::Kind;
  if (written != nullptr) {
    if (written->kind() == Kind::integer) return std::to_string(written->as_i64());
    if (written->kind() == Kind::unsigned_integer) return std::to_string(written->as_u64());
    if (written->kind() == Kind::floating) return core::python_float_text(written->as_f64());
  }
  return core::python_float_text(value);
}

}  // namespace qx::translate::histfactory
