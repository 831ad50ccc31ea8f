// The digest a patch set records of the background-only workspace it was
// made for. Patch sets name a hash algorithm and a hexadecimal digest of the
// workspace document in a canonical text: Python's json.dumps with sorted
// keys and ensure_ascii off, otherwise default settings (", " and ": " as
// separators, floats in Python's repr form, integers exactly as written,
// text as UTF-8 with only `"`, `\` and the control characters escaped; see
// core/json/compact_text.hpp). The digest therefore follows the document's
// value, not its layout on disk.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::translate::pyhf {

// The canonical text of `value` described above.
std::string canonical_workspace_text(const core::json::Value& value);

// Checks `workspace` against every digest in `metadata` (the patch set's
// metadata, null when absent; its "digests" member, when present, maps
// algorithm names to hexadecimal digests). Metadata without digests checks
// nothing. Fails with CoreError::Validation for metadata that is neither
// null nor an object, for digests that are not an object of strings, for an
// algorithm this program does not compute (naming the ones it does), and for
// a digest that differs (naming the algorithm and both digests). Recorded
// texts are quoted shortened and escaped, so a refusal is one short line.
core::CoreResult<void> verify_workspace_digests(const core::json::Value& metadata,
                                                const core::json::Value& workspace);

}  // namespace qx::translate::pyhf
