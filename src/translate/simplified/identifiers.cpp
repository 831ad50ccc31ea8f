// The identifiers of the uncertainty model; see identifiers.hpp.
#include "translate/simplified/identifiers.hpp"

#include "translate/pyhf/identifiers.hpp"

namespace qx::translate::simplified {

// The result is a position in kCovarianceFieldNames, so the order of that list is part of what
// callers depend on.
std::size_t SimplifiedUncertaintyModelIdentifier::match_covariance_field(std::string_view key) {
  return pyhf::position_in(kCovarianceFieldNames, key);
}

bool deserialize_uncertainty_model_kind(core::json::Reader& r, std::size_t& index) {
  core::json::Token kind;
  // Peeking first lets a value of the wrong type be reported as a missing variant identifier
  // before any string is read.
  if (!r.peek(kind)) return false;
  if (kind != core::json::Token::String) return r.invalid_type("variant identifier");
  std::string_view text;
  if (!r.read_string(text)) return false;
  // Written before the check, so after an unknown name `index` holds 2; it is meaningful only when
  // the function returns true.
  index = pyhf::position_in(kUncertaintyKindNames, text);
  if (index == kUncertaintyKindNames.size()) return r.fail(unknown_uncertainty_kind_error(text));
  return true;
}

std::string unknown_uncertainty_kind_error(std::string_view kind) {
  return "unknown variant `" + std::string(kind) + "`, expected `basis` or `covariance`";
}

}  // namespace qx::translate::simplified
