// The field and variant identifiers of a simplified likelihood's uncertainty
// model: exact matching (byte for byte, case-sensitive, no trimming) of the
// covariance form's keys, any other key giving the ignore result (the list's
// size), and the "kind" that tells the two forms apart.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"

namespace qx::translate::simplified {

// The texts of each identifier, in declaration order.
inline constexpr std::array<std::string_view, 2> kCovarianceFieldNames = {"total_covariance", "stat_covariance"};
inline constexpr std::array<std::string_view, 2> kUncertaintyKindNames = {"basis", "covariance"};

// The keys of the covariance form of a simplified likelihood's uncertainty
// model.
struct SimplifiedUncertaintyModelIdentifier {
  static constexpr std::size_t kIgnore = kCovarianceFieldNames.size();
  static std::size_t match_covariance_field(std::string_view key);
};

// Reads the "kind" value of a simplified likelihood's uncertainty model at
// the reader's position: the string "basis" gives 0, "covariance" 1. Another
// string fails with unknown_uncertainty_kind_error, a value of another JSON
// type with "invalid type: ..., expected variant identifier".
bool deserialize_uncertainty_model_kind(core::json::Reader& r, std::size_t& index);

// "unknown variant `{kind}`, expected `basis` or `covariance`".
std::string unknown_uncertainty_kind_error(std::string_view kind);

}  // namespace qx::translate::simplified
