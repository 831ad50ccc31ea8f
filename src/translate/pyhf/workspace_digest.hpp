// The digest a patch set records of the background-only workspace it was
// made for. Patch sets name a hash algorithm and a hexadecimal digest of the
// workspace document in a canonical text: Python's json.dumps with sorted
// keys and default settings (", " and ": " as separators, every character
// outside printable ASCII escaped as \uXXXX, floats in Python's repr form,
// integers as written). The digest therefore follows the document's value,
// not its layout on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::translate::pyhf {

// The canonical text of `value` described above.
std::string canonical_workspace_text(const core::json::Value& value);

// Checks `workspace` against every digest in `metadata` (the patch set's
// metadata; its "digests" member, when that is an object, maps algorithm
// names to hexadecimal digests). Metadata without digests checks nothing.
// Fails with CoreError::Validation naming the algorithm and both digests,
// or the algorithm when it is not one this program computes.
core::CoreResult<void> verify_workspace_digests(const core::json::Value& metadata,
                                                const core::json::Value& workspace);

}  // namespace qx::translate::pyhf
