// The "expected_set" member of the hypothesis-test results: the five
// expected CLs values of the band with their order, or null.
#pragma once

#include <array>
#include <optional>

namespace qx::core::json {
class PrettyWriter;
}

namespace qx::cli::documents {

// {"cls": [five values], "nsigma_order": [2, 1, 0, -1, -2]}, or null
// without a band; written as the value of the pending key.
void write_expected_set(core::json::PrettyWriter& w, const std::optional<std::array<double, 5>>& cls);

}  // namespace qx::cli::documents
