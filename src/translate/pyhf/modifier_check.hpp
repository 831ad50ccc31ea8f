// Telling a damaged modifier of a known kind from a modifier of another kind.
//
// The workspace reader keeps every element that does not read as one of the
// eight known kinds whole, as Modifier::Unknown, so that documents carrying
// other kinds still load and write back unchanged. A model must not be built
// over such an element when it names a known kind: a "normsys" without "lo"
// silently dropped would fit a different likelihood than the one written.
// These checks find that case and say which field breaks which rule.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// Why an element that claims a known kind does not read as that kind, as
// "field 'data.lo' is missing" or "field 'data[2]' must be a number, not
// null"; none when it claims no known kind.
std::optional<std::string> malformed_known_modifier(const Modifier::Unknown& element);

// Fails with a Validation error naming channel, sample, modifier, kind and
// field for the first element of the workspace that claims a known kind but
// does not read as one. Elements of other kinds pass.
core::CoreResult<void> check_known_modifiers(const Workspace& ws);

// The same text as check_known_modifiers gives ("channel '{}', sample '{}',
// modifier '{}' of type '{}': {}") for one element of a sample's "modifiers"
// list taken from a free-form document, when the element claims a known
// kind and one of its fields breaks that kind's reading; none otherwise.
std::optional<std::string> damaged_modifier_text(const std::string& channel, const std::string& sample,
                                                 const JsonValue& element);

}  // namespace qx::translate::pyhf
