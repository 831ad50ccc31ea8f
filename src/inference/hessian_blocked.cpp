// The Cholesky factorisation and inverse of the Hessian step on the pool.
//
// The factorisation follows Eigen's blocked LLT (Eigen/src/Cholesky/LLT.h)
// step by step: the unblocked factorisation of a diagonal block, the
// triangular solve of the panel below it, and the symmetric rank update of
// the trailing matrix, the last holding nearly all the work. The solve is
// cut into column groups and the rank update into column strips of its
// triangle; each piece is computed by the same packing and micro-kernels as
// Eigen's own routine (GeneralMatrixMatrixTriangular.h) with the blocking
// Eigen chooses for the whole, so every entry sees the same operations in
// the same order as in the single call.
#include "inference/hessian_blocked.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "core/parallel.hpp"

namespace qx::inference::detail {

namespace {

using Eigen::Index;

// fn(begin, end) over pieces covering [0, n): on the pool, or on the calling
// thread inside a parallel section. The pieces only ever decide who computes
// what, never how.
template <class Fn>
void run_pieces_of(Index n, Index min_piece, Fn&& fn) {
  if (n <= 0) return;
  if (core::in_pool_worker()) {
    fn(std::size_t{0}, static_cast<std::size_t>(n));
    return;
  }
  core::parallel_for_pieces(static_cast<std::size_t>(n), static_cast<std::size_t>(min_piece), fn);
}

// The upper triangle of the size x size column-major res gets alpha * lhs *
// rhs, lhs (size x depth) stored by rows and rhs (depth x size) by columns:
// Eigen's general_matrix_matrix_triangular_product for this storage, with
// the diagonal blocks (its tribb_kernel) and the blocks right of them spread
// over the pool in strips of whole micro-kernel column groups.
void rank_update_upper(Index size, Index depth, const double* lhs_data, Index lhs_stride, const double* rhs_data,
                       Index rhs_stride, double* res_data, Index res_stride, double alpha) {
  namespace ei = Eigen::internal;
  using Traits = ei::gebp_traits<double, double>;
  using LhsMapper = ei::const_blas_data_mapper<double, Index, Eigen::RowMajor>;
  using RhsMapper = ei::const_blas_data_mapper<double, Index, Eigen::ColMajor>;
  using ResMapper = ei::blas_data_mapper<double, Index, Eigen::ColMajor, Eigen::Unaligned, 1>;
  using BufferMapper = ei::blas_data_mapper<double, Index, Eigen::ColMajor, Eigen::Unaligned>;
  using Buffer = std::vector<double, Eigen::aligned_allocator<double>>;
  constexpr Index kMicroBlock = std::lcm(Index{Traits::mr}, Index{Traits::nr});
  // Strips right of a diagonal block: a few micro-kernel column groups each.
  constexpr Index kStrip = 8 * Traits::nr;
  // Tiles above the diagonal micro-blocks: rows by micro-blocks.
  constexpr Index kTileRows = 8 * kMicroBlock;
  constexpr Index kStripBlocks = 4;

  const LhsMapper lhs(lhs_data, lhs_stride);
  const RhsMapper rhs(rhs_data, rhs_stride);
  const ResMapper res(res_data, res_stride, 1);
  // The blocking Eigen's rank update of a row-major view asks for.
  ei::gemm_blocking_space<Eigen::RowMajor, double, double, Eigen::Dynamic, Eigen::Dynamic, Eigen::Dynamic> blocking(
      size, size, depth, 1, false);
  const Index kc = blocking.kc();
  Index mc = std::min(size, blocking.mc());
  if (mc > Traits::nr) mc = (mc / Traits::nr) * Traits::nr;

  Buffer block_a(static_cast<std::size_t>(kc * mc));
  Buffer block_b(static_cast<std::size_t>(kc * size));
  ei::gemm_pack_lhs<double, Index, LhsMapper, Traits::mr, Traits::LhsProgress, typename Traits::LhsPacket4Packing,
                    Eigen::RowMajor>
      pack_lhs;
  ei::gemm_pack_rhs<double, Index, RhsMapper, Traits::nr, Eigen::ColMajor> pack_rhs;

  for (Index k2 = 0; k2 < depth; k2 += kc) {
    const Index actual_kc = std::min(k2 + kc, depth) - k2;
    pack_rhs(block_b.data(), rhs.getSubMapper(k2, 0), actual_kc, size);
    for (Index i2 = 0; i2 < size; i2 += mc) {
      const Index actual_mc = std::min(i2 + mc, size) - i2;
      pack_lhs(block_a.data(), lhs.getSubMapper(i2, k2), actual_kc, actual_mc);
      const double* a = block_a.data();
      const double* b_diag = block_b.data() + actual_kc * i2;
      // The diagonal block, micro-block column by micro-block column: the
      // part above the micro-block, then the micro-block itself through a
      // small buffer of which only the upper triangle is added. The part
      // above is taken in tiles of kTileRows rows (a multiple of the
      // micro-kernel's row panel, so every row keeps its kernel path) by a
      // strip of kStripBlocks micro-blocks, each tile's packed rows staying
      // in cache while its strip's columns pass.
      const ResMapper diag(res_data + res_stride * i2 + i2, res_stride, 1);
      const Index micro_blocks = (actual_mc + kMicroBlock - 1) / kMicroBlock;
      run_pieces_of(micro_blocks, 4, [&](std::size_t begin, std::size_t end) {
        ei::gebp_kernel<double, double, Index, BufferMapper, Traits::mr, Traits::nr, false, false> gebp_buffer;
        Eigen::Matrix<double, kMicroBlock, kMicroBlock> buffer;
        for (std::size_t q = begin; q < end; ++q) {
          const Index j = static_cast<Index>(q) * kMicroBlock;
          const Index width = std::min(kMicroBlock, actual_mc - j);
          const double* b = b_diag + j * actual_kc;
          buffer.setZero();
          gebp_buffer(BufferMapper(buffer.data(), kMicroBlock), a + actual_kc * j, b, width, actual_kc, width, alpha,
                      -1, -1, 0, 0);
          for (Index j1 = 0; j1 < width; ++j1) {
            auto r = diag.getLinearMapper(j, j + j1);
            for (Index i1 = 0; i1 <= j1; ++i1) r(i1) += buffer(i1, j1);
          }
        }
      });
      const Index block_strips = (micro_blocks + kStripBlocks - 1) / kStripBlocks;
      std::vector<std::pair<Index, Index>> tiles;  // (first row, strip)
      for (Index st = 0; st < block_strips; ++st) {
        const Index last_j = std::min(micro_blocks, (st + 1) * kStripBlocks) * kMicroBlock - kMicroBlock;
        for (Index r0 = 0; r0 < last_j; r0 += kTileRows) tiles.emplace_back(r0, st);
      }
      run_pieces_of(static_cast<Index>(tiles.size()), 1, [&](std::size_t begin, std::size_t end) {
        ei::gebp_kernel<double, double, Index, ResMapper, Traits::mr, Traits::nr, false, false> gebp_res;
        for (std::size_t t = begin; t < end; ++t) {
          const auto [r0, st] = tiles[t];
          const Index m_end = std::min(micro_blocks, (st + 1) * kStripBlocks);
          for (Index mb = st * kStripBlocks; mb < m_end; ++mb) {
            const Index j = mb * kMicroBlock;
            if (j <= r0) continue;
            const Index rows = std::min(kTileRows, j - r0);
            const Index width = std::min(kMicroBlock, actual_mc - j);
            gebp_res(diag.getSubMapper(r0, j), a + actual_kc * r0, b_diag + j * actual_kc, rows, actual_kc, width,
                     alpha, -1, -1, 0, 0);
          }
        }
      });
      const Index j2 = i2 + actual_mc;
      const Index right = size - j2;
      const Index strips = (right + kStrip - 1) / kStrip;
      run_pieces_of(strips, 1, [&](std::size_t begin, std::size_t end) {
        ei::gebp_kernel<double, double, Index, ResMapper, Traits::mr, Traits::nr, false, false> gebp;
        const Index c0 = static_cast<Index>(begin) * kStrip;
        const Index c1 = std::min(right, static_cast<Index>(end) * kStrip);
        gebp(res.getSubMapper(i2, j2 + c0), a, block_b.data() + actual_kc * (j2 + c0), actual_mc, actual_kc, c1 - c0,
             alpha, -1, -1, 0, 0);
      });
    }
  }
}

// The matrix as Eigen's upper LLT sees it: the lower factorisation of the
// transposed (row-major) view.
using LowerView = Eigen::Transpose<Eigen::Ref<Eigen::MatrixXd>>;
using ViewBlock = Eigen::Block<LowerView, Eigen::Dynamic, Eigen::Dynamic>;

// Rows of the panel below a diagonal block solved per piece: a multiple of
// the micro-kernel's column group, so that every row is solved with the
// same kernel path as in one solve of the whole panel.
constexpr Index kSolveRows = 96;

}  // namespace

bool blocked_cholesky_upper(Eigen::Ref<Eigen::MatrixXd> w) {
  using Lower = Eigen::internal::llt_inplace<double, Eigen::Lower>;
  LowerView m(w);
  const Index size = m.rows();
  if (size < 32) return Lower::unblocked(m) == -1;
  Index block = size / 8;
  block = (block / 16) * 16;
  block = std::min(std::max(block, Index{8}), Index{128});
  for (Index k = 0; k < size; k += block) {
    const Index bs = std::min(block, size - k);
    const Index rs = size - k - bs;
    ViewBlock a11(m, k, k, bs, bs);
    if (Lower::unblocked(a11) >= 0) return false;
    if (rs == 0) continue;
    const Index pieces = (rs + kSolveRows - 1) / kSolveRows;
    run_pieces_of(pieces, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t q = begin; q < end; ++q) {
        const Index r0 = static_cast<Index>(q) * kSolveRows;
        ViewBlock part(m, k + bs + r0, k, std::min(kSolveRows, rs - r0), bs);
        a11.adjoint().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(part);
      }
    });
    // A22 -= A21 A21^T on the lower triangle of the view, which is the upper
    // triangle of w's trailing block.
    const ViewBlock a21(m, k + bs, k, rs, bs);
    ViewBlock a22(m, k + bs, k + bs, rs, rs);
    rank_update_upper(rs, bs, a21.data(), a21.outerStride(), a21.data(), a21.outerStride(), a22.data(),
                      a22.outerStride(), -1.0);
  }
  return true;
}

namespace {

// The columns of the factorisations below are taken in panels of this width,
// so that each step is a matrix-matrix operation.
constexpr Index kPanel = 48;
// Panels of the product formed side by side before any is written back.
constexpr Index kWave = 16;

}  // namespace

// Column j of L^-1 is zero above row j, so each panel of columns solves only
// the trailing triangle; the panels are independent. The product is formed
// panel by panel, each panel needing only the columns of L^-1 from its own
// on: a wave of neighbouring panels is computed into a side buffer and then
// written over their columns, which no later panel reads. Large matrices are
// costly to touch for the first time, so c serves for L^-1 and the result
// both.
void inverse_from_cholesky(const Eigen::MatrixXd& f, Eigen::Map<Eigen::MatrixXd> c) {
  const Index n = f.rows();
  if (n == 0) return;
  const Index panels = (n + kPanel - 1) / kPanel;
  run_pieces_of(panels, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const Index j0 = static_cast<Index>(p) * kPanel;
      const Index m = n - j0, w = std::min(kPanel, m);
      auto panel = c.block(j0, j0, m, w);
      panel.topRows(w).setIdentity();
      panel.bottomRows(m - w).setZero();
      f.bottomRightCorner(m, m).triangularView<Eigen::Upper>().transpose().solveInPlace(panel);
    }
  });
  // One panel at a time where nothing runs beside the calling thread: the
  // side buffer then stays small.
  const bool side_by_side = core::pool_size() > 1 && !core::in_pool_worker();
  const Index wave = side_by_side ? std::min(kWave, panels) : 1;
  Eigen::MatrixXd parts(n, wave * std::min(kPanel, n));
  for (Index p0 = 0; p0 < panels; p0 += wave) {
    const Index count = std::min(wave, panels - p0);
    run_pieces_of(count, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t q = begin; q < end; ++q) {
        const Index j0 = (p0 + static_cast<Index>(q)) * kPanel;
        const Index m = n - j0, w = std::min(kPanel, m);
        parts.block(0, static_cast<Index>(q) * kPanel, m, w).noalias() =
            c.bottomRightCorner(m, m).transpose().triangularView<Eigen::Upper>() * c.block(j0, j0, m, w);
      }
    });
    run_pieces_of(count, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t q = begin; q < end; ++q) {
        const Index j0 = (p0 + static_cast<Index>(q)) * kPanel;
        const Index m = n - j0, w = std::min(kPanel, m);
        c.block(j0, j0, m, w) = parts.block(0, static_cast<Index>(q) * kPanel, m, w);
      }
    });
  }
  mirror_lower_into_upper(c);
}

void mirror_lower_into_upper(Eigen::Ref<Eigen::MatrixXd> m) {
  constexpr Index kTile = 64;
  const Index n = m.rows();
  const Index strips = (n + kTile - 1) / kTile;
  run_pieces_of(strips, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      const Index j0 = static_cast<Index>(s) * kTile, j1 = std::min(n, j0 + kTile);
      for (Index i0 = 0; i0 < j1; i0 += kTile) {
        for (Index j = j0; j < j1; ++j) {
          const Index i1 = std::min(i0 + kTile, j);
          for (Index i = i0; i < i1; ++i) m(i, j) = m(j, i);
        }
      }
    }
  });
}

}  // namespace qx::inference::detail
