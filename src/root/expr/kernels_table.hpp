// Internal: the two builds of the element-wise kernels as tables of plain
// function pointers, chosen by kernels.cpp.
#pragma once

#include <cstddef>

namespace qx::root::expr::detail {

using ColumnKernel = void (*)(double* dst, const double* src, std::size_t n);
using ScalarKernel = void (*)(double* dst, double x, std::size_t n);

struct KernelTable {
  ColumnKernel add, sub, rsub, mul, div, rdiv, min, rmin, max, rmax;
  ScalarKernel add_s, sub_s, s_sub, mul_s, div_s, s_div, min_s, s_min, max_s, s_max;
};

const KernelTable& portable_kernels();
const KernelTable& avx_kernels();

}  // namespace qx::root::expr::detail
