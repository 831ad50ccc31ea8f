// The schema files as the build embeds them (generated source, see
// embed_schemas.cmake): one entry per file, sorted by name.
#pragma once

#include <cstddef>

namespace qx::schemas {

struct EmbeddedSchema {
  const char* name;            // the file name without ".schema.json"
  const unsigned char* bytes;  // the file's bytes, unchanged
  std::size_t size;
};

extern const EmbeddedSchema kEmbeddedSchemas[];
extern const std::size_t kEmbeddedSchemaCount;

}  // namespace qx::schemas
