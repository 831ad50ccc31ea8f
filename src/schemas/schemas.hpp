// The JSON schemas (draft 2020-12) of the program's documents, kept in the
// executable and printed by name by `config schema`. Each text is returned
// byte for byte as it is stored (CR LF line ends included).
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qx::schemas {

// The 59 schema names in their fixed order (the order of the error message).
std::span<const std::string_view> schema_names();

// The text of the schema of that name (exact, case-sensitive), or none.
std::optional<std::string_view> find_schema(std::string_view name);

}  // namespace qx::schemas
