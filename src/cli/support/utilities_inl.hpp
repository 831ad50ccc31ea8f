// Template definitions of cli/support/utilities.hpp.
#pragma once

#include <algorithm>

namespace qx::cli::support {

template <class T>
void sort_bundle_files(std::vector<T>& files) {
  std::stable_sort(files.begin(), files.end(), [](const T& a, const T& b) { return a.path < b.path; });
}

}  // namespace qx::cli::support
