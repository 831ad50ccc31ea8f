// The Arrow schema a Parquet file embeds under the key "ARROW:schema": base64
// text of an Arrow IPC message, the continuation marker 0xFFFFFFFF (absent in
// the older framing), a 32-bit little-endian length, then a FlatBuffer
// Message whose header is a Schema: fields (name, nullable, type, an optional
// dictionary encoding) and custom_metadata key-value pairs.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/schema.hpp"

namespace qx::arrow {

inline constexpr std::string_view kArrowSchemaKey = "ARROW:schema";

// Decodes the value of an "ARROW:schema" entry into its fields (types named
// as Arrow names them; types beyond the decoded kinds are opaque) and
// metadata; the error says what is malformed.
std::expected<Schema, std::string> decode_arrow_schema(std::string_view base64_text);

// Encodes a schema as a V5 Message with the continuation marker, in base64.
// Fields of the decoded kinds except Dictionary can be encoded; another type
// is refused, naming the field.
std::expected<std::string, std::string> encode_arrow_schema(const Schema& schema);

}  // namespace qx::arrow
