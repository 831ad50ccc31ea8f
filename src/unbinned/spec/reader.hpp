// Reading an unbinned specification: the whole file, one YAML (or JSON)
// document into the records of records.hpp by the rules of the YAML record
// kit (keys matched exactly in any order, unknown keys refused, repeated keys
// refused, depth and aliases bounded), the schema version checked last.
//
// The records read straight from the document take any scalar as text; the
// tagged unions (density, yield, rate modifier, constraint) and the records
// inside a density (its training source and systematics) are read strictly
// (strict_reader.hpp). No partial document is ever returned.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/yaml/read_error.hpp"
#include "unbinned/spec/compile_context.hpp"
#include "unbinned/spec/records.hpp"

namespace qx::unbinned::spec {

// Reads and checks the file: a key no record takes is refused by the reader
// (a misspelt "constrant" would otherwise pass as an absent key and change
// the model); "failed to read {path}" (the system's error
// below), "failed to parse unbinned spec (YAML/JSON) from {path}" (the
// reader's message below) or "unsupported schema_version: {value} (expected
// tarvelin_unbinned_spec_v0)". With `text_read`, the text as read is kept
// there (a stream gives its text only once).
CompileResult<UnbinnedSpecV0> load_unbinned_spec(const std::filesystem::path& path, std::string* text_read = nullptr);

// The records of one document text, without the version check.
core::yaml::ReadResult<UnbinnedSpecV0> read_unbinned_spec_text(std::string_view text);

}  // namespace qx::unbinned::spec
