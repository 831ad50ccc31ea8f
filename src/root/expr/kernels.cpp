// The portable kernel build and the run-time choice between it and the AVX
// build (kernels_avx.cpp).
#include "root/expr/kernels.hpp"

#include <atomic>

#include "core/cpu_features.hpp"
#include "root/expr/kernels_table.hpp"
#include "root/expr/ops.hpp"

namespace qx::root::expr {

namespace detail {
namespace {

// dst[i] = op(dst[i], src[i]) or op(src[i], dst[i]).
template <double (*Op)(double, double), bool DstLeft>
void columns(double* dst, const double* src, std::size_t n) {
  // Op is a template argument, so each instantiation is a separate loop with the operation fixed
  // at compile time. DstLeft decides which side the destination takes, which matters for
  // subtraction and division.
  for (std::size_t i = 0; i < n; ++i) dst[i] = DstLeft ? Op(dst[i], src[i]) : Op(src[i], dst[i]);
}

// Same scheme with one value x standing in for the whole source column; with DstLeft false, x is
// the left operand.
template <double (*Op)(double, double), bool DstLeft>
void scalar(double* dst, double x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = DstLeft ? Op(dst[i], x) : Op(x, dst[i]);
}

}  // namespace

const KernelTable& portable_kernels() {
  // The entries are positional and must follow the member order of KernelTable. Many share one
  // function type, so swapping two of them would still compile and quietly compute the wrong
  // operation. The static local is built once, on first use, even with several threads calling.
  static const KernelTable table{
      columns<op_add, true>, columns<op_sub, true>,  columns<op_sub, false>, columns<op_mul, true>,
      columns<op_div, true>, columns<op_div, false>, columns<op_min, true>,  columns<op_min, false>,
      columns<op_max, true>, columns<op_max, false>, scalar<op_add, false>,  scalar<op_sub, true>,
      scalar<op_sub, false>, scalar<op_mul, false>,  scalar<op_div, true>,   scalar<op_div, false>,
      scalar<op_min, true>,  scalar<op_min, false>,  scalar<op_max, true>,   scalar<op_max, false>,
  };
  return table;
}

}  // namespace detail

namespace {

// 0 = not yet decided, 1 = portable, 2 = AVX. One process-wide word; racing
// first users all write the same value.
std::atomic<int> g_build{0};
std::atomic<int> g_forced{0};  // KernelBuild pinned by set_kernel_build, 0 = Auto

// Returns 1 or 2 and leaves 0 free to mean undecided in g_build.
int detect() {
  return core::cpu_has_avx() ? 2 : 1;
}

// Looked up afresh by each kernel call, so a changed pin takes effect from the next call, even in
// the middle of an evaluation. A pin wins over the detected build and does not disturb it.
const detail::KernelTable& table() {
  // Relaxed order is enough because each word is a complete decision by itself; no other data is
  // published through it.
  int forced = g_forced.load(std::memory_order_relaxed);
  if (forced != 0) return forced == 2 ? detail::avx_kernels() : detail::portable_kernels();
  int b = g_build.load(std::memory_order_relaxed);
  if (b == 0) {
    b = detect();
    g_build.store(b, std::memory_order_relaxed);
  }
  return b == 2 ? detail::avx_kernels() : detail::portable_kernels();
}

}  // namespace

// Auto leaves v at 0, which removes the pin and returns to the detected build. Pinning Avx on a
// processor without it stores 1, so the portable build runs instead.
void set_kernel_build(KernelBuild build) {
  int v = 0;
  if (build == KernelBuild::Portable) v = 1;
  // AVX can only be pinned on a processor that has it.
  if (build == KernelBuild::Avx) v = detect() == 2 ? 2 : 1;
  g_forced.store(v, std::memory_order_relaxed);
}

// In all the column forms the length comes from d alone, so s must hold at least d.size() values.
void add_in_place(std::span<double> d, std::span<const double> s) { table().add(d.data(), s.data(), d.size()); }
void sub_in_place(std::span<double> d, std::span<const double> s) { table().sub(d.data(), s.data(), d.size()); }
// The r forms put the source on the left: with d = 3 and s = 10, this leaves 7, where sub_in_place
// leaves -7.
void rsub_in_place(std::span<double> d, std::span<const double> s) { table().rsub(d.data(), s.data(), d.size()); }
void mul_in_place(std::span<double> d, std::span<const double> s) { table().mul(d.data(), s.data(), d.size()); }
void div_in_place(std::span<double> d, std::span<const double> s) { table().div(d.data(), s.data(), d.size()); }
void rdiv_in_place(std::span<double> d, std::span<const double> s) { table().rdiv(d.data(), s.data(), d.size()); }
void min_in_place(std::span<double> d, std::span<const double> s) { table().min(d.data(), s.data(), d.size()); }
void rmin_in_place(std::span<double> d, std::span<const double> s) { table().rmin(d.data(), s.data(), d.size()); }
void max_in_place(std::span<double> d, std::span<const double> s) { table().max(d.data(), s.data(), d.size()); }
void rmax_in_place(std::span<double> d, std::span<const double> s) { table().rmax(d.data(), s.data(), d.size()); }

void add_scalar_in_place(std::span<double> d, double x) { table().add_s(d.data(), x, d.size()); }
void sub_scalar_in_place(std::span<double> d, double x) { table().sub_s(d.data(), x, d.size()); }
// The position of scalar in the name gives the operand order: for d = 3 and x = 10 this leaves 7,
// while sub_scalar_in_place leaves -7. Division, min and max follow the same naming.
void scalar_sub_in_place(std::span<double> d, double x) { table().s_sub(d.data(), x, d.size()); }
void mul_scalar_in_place(std::span<double> d, double x) { table().mul_s(d.data(), x, d.size()); }
void div_scalar_in_place(std::span<double> d, double x) { table().div_s(d.data(), x, d.size()); }
void scalar_div_in_place(std::span<double> d, double x) { table().s_div(d.data(), x, d.size()); }
void min_scalar_in_place(std::span<double> d, double x) { table().min_s(d.data(), x, d.size()); }
void scalar_min_in_place(std::span<double> d, double x) { table().s_min(d.data(), x, d.size()); }
void max_scalar_in_place(std::span<double> d, double x) { table().max_s(d.data(), x, d.size()); }
void scalar_max_in_place(std::span<double> d, double x) { table().s_max(d.data(), x, d.size()); }

}  // namespace qx::root::expr
