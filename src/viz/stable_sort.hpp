// Internal: a stable insertion sort that stays within its range whatever the
// comparison does. The orders of the uncertainty groups and the pie slices
// compare NaN values, which makes them no strict weak order; the standard
// sorts need one and may run off the range without it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qx::viz {

// Moves an element ahead of its predecessors only while `before(x, prev)`.
template <class T, class Before>
void stable_insertion_sort(std::vector<T>& items, Before before) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    std::size_t j = i;
    while (j > 0 && before(items[i], items[j - 1])) --j;
    if (j == i) continue;
    T moving = std::move(items[i]);
    for (std::size_t k = i; k > j; --k) items[k] = std::move(items[k - 1]);
    items[j] = std::move(moving);
  }
}

}  // namespace qx::viz
