// JSON Patch (RFC 6902) over free-form JSON values, with JSON Pointer
// (RFC 6901) paths: the checks of an operation's form and the application of
// a list of operations to a document.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// Why `operation` is not a well-formed patch operation (an object whose "op"
// is add, remove, replace, move, copy or test, with "path", "value" for add,
// replace and test, and "from" for move and copy), or none.
std::optional<std::string> json_patch_operation_problem(const JsonValue& operation);

// Applies the operations in order to `document`. On the first failure the
// result is the text "operation '/{index}' failed at path '{path}': {reason}"
// and `document` is left partly patched (callers work on a copy). The
// patched document has a size cap (see json_patch.cpp): an operation that
// would pass it fails with "the patched document would pass its size cap of
// {n} bytes in memory (...)" before anything is copied.
std::optional<std::string> apply_json_patch(JsonValue& document, std::span<const JsonValue> operations);

}  // namespace qx::translate::pyhf
