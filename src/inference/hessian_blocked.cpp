// The mirroring of a triangle on the pool.
#include "inference/hessian_blocked.hpp"

#include <algorithm>
#include <cstddef>

#include "core/parallel.hpp"

namespace qx::inference::detail {

// Copies the lower triangle upwards strip by strip of 64 columns. Writes stay strictly above the
// diagonal and reads strictly below it, so strips need no order or locking.
void mirror_lower_into_upper(Eigen::Ref<Eigen::MatrixXd> m) {
  using Eigen::Index;
  constexpr Index kTile = 64;
  const Index n = m.rows();
  // Rounds up so a partial last strip counts: n = 130 gives 193 / 64 = 3, the last holding columns
  // 128 and 129.
  const Index strips = (n + kTile - 1) / kTile;
  auto strip = [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      const Index j0 = static_cast<Index>(s) * kTile, j1 = std::min(n, j0 + kTile);
      for (Index i0 = 0; i0 < j1; i0 += kTile) {
        for (Index j = j0; j < j1; ++j) {
          // Stopping at j leaves the diagonal unwritten.
          const Index i1 = std::min(i0 + kTile, j);
          for (Index i = i0; i < i1; ++i) m(i, j) = m(j, i);
        }
      }
    }
  };
  if (strips <= 0) return;
  if (core::in_pool_worker() || static_cast<std::size_t>(n) < core::kMatrixPassOnPoolFrom) {
    strip(0, static_cast<std::size_t>(strips));
  } else {
    core::parallel_for_pieces(static_cast<std::size_t>(strips), 1, strip);
  }
}

}  // namespace qx::inference::detail
