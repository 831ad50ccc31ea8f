// Recognition of the JSON model formats a binned command may be given: a
// pyhf-style workspace, an HS3 document or a simplified-likelihood workspace,
// decided from the text alone (the file name plays no part).
#pragma once

#include <cstdint>
#include <string_view>

namespace qx::translate {

enum class WorkspaceFormat : std::uint8_t { Pyhf = 0, Hs3 = 1, SimplifiedLikelihood = 2, Unknown = 3 };

// Looks for the quoted key markers in the first 2000 bytes (cut back so that
// no character is split): "distributions" with "hs3_version" is HS3,
// "channels" with "measurements" is pyhf, the simplified-likelihood schema
// name is that format. When the window decides nothing, the top-level keys
// of the whole text decide the same way, read with the pull reader (nothing
// is kept, and the walk stops once the HS3 keys are seen). Text that is not
// one well-formed JSON object, or matches nothing, is Unknown. Pure; never
// fails.
WorkspaceFormat detect_workspace_format(std::string_view text);

}  // namespace qx::translate
