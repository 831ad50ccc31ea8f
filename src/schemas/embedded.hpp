// The schema files as the build embeds them (generated source, see
// embed_schemas.cmake), sorted by name. Their names and bytes sit in two
// blocks located by offsets, so the table holds no addresses for the program
// loader to fix up at every start.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::schemas {

std::size_t embedded_schema_count();
// The file name of entry `i` without ".schema.json".
std::string_view embedded_schema_name(std::size_t i);
// The file's bytes, unchanged.
std::string_view embedded_schema_text(std::size_t i);

}  // namespace qx::schemas
