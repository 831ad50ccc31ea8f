// The "covariance" member of the fit documents, written at the size of the
// largest models: a symmetric covariance's texts below the diagonal are its
// mirrors' above it, and with workers a block of rows is formatted side by
// side.
#pragma once

#include <functional>

#include "inference/mle.hpp"

namespace qx::core::json {
class PrettyWriter;
}

namespace qx::cli::documents {

// The "covariance" key with its rows, row by row from the fit's
// column-by-column layout, or null when it is missing or of another size;
// `after_row` is called after each row and the writing stops (returning
// false) when it returns false.
bool write_fit_covariance(const inference::FitResult& fit, core::json::PrettyWriter& w,
                          const std::function<bool()>& after_row);

}  // namespace qx::cli::documents
