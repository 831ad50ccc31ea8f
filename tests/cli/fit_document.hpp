// Reading a fit document in the tests: a parameter's position by its name.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace qx::cli::testing {

// The position of `name` in the document's "parameter_names"; their count
// when it is not there.
inline std::size_t parameter_index(const nlohmann::json& fit, const std::string& name) {
  const auto& names = fit["parameter_names"];
  std::size_t k = 0;
  while (k < names.size() && names[k].get<std::string>() != name) ++k;
  return k;
}

}  // namespace qx::cli::testing
