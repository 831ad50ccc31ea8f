// Numbers of a workspace as pyhf's XML writer puts them into attributes:
// Python's str() of the value JSON reading gives, so a number the document
// wrote as an integer stays an integer ("2") and any other takes Python's
// float form ("2.0", "1e-05").
#pragma once

#include <string>

#include "core/json/value.hpp"

namespace qx::translate::histfactory {

// `written` is the number as the document holds it (integer or not); where
// the document cannot say (null, or not a number there), `value`, the
// workspace's reading of it, is written in the float form.
std::string export_number_text(const core::json::Value* written, double value);

}  // namespace qx::translate::histfactory
