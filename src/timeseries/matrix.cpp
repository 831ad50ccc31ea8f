// Storage of the time-series matrices and series.
#include "timeseries/matrix.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>

namespace qx::timeseries {

namespace {

// Long series are written once, front to back, right after they are
// reserved; on Linux, asking for transparent huge pages over the block saves
// most of the page faults of that first write (as numpy does for its large
// arrays). Only a hint: nothing changes when the system declines.
void advise_huge_pages(const std::vector<double>& v) {
#ifdef MADV_HUGEPAGE
  // 2 MiB, a power of two, which the mask used for rounding below depends on.
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  // Capacity rather than size, because the call comes right after a reserve, when the vector may
  // still hold nothing.
  const auto end = begin + v.capacity() * sizeof(double);
  // Rounds up to the next 2 MiB boundary: 0x350000 becomes 0x400000, and an address already on a
  // boundary stays put.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  // Blocks with no more than one huge page past the boundary are skipped, as is an empty one.
  // Otherwise only whole pages inside the block are advised, never memory beyond its end.
  if (end <= first + kHuge) return;
  ::madvise(reinterpret_cast<void*>(first), ((end - first) / kHuge) * kHuge, MADV_HUGEPAGE);
#else
  (void)v;
#endif
}

}  // namespace

// Copies the entries, so the matrix does not depend on the viewed storage afterwards.
Matrix::Matrix(MatrixView view)
    : rows_(view.rows), cols_(view.cols), data_(view.data, view.data + view.rows * view.cols) {}

Matrix Matrix::from_rows(std::initializer_list<std::initializer_list<double>> rows) {
  // The first row sets the column count, and an empty list gives a 0 x 0 matrix.
  Matrix m(rows.size(), rows.size() == 0 ? 0 : rows.begin()->size());
  std::size_t i = 0;
  for (const auto& row : rows) {
    // Tested before the row is written, so a longer row cannot run past its place.
    if (row.size() != m.cols_) throw std::invalid_argument("Matrix::from_rows: rows of different lengths");
    std::size_t j = 0;
    for (double x : row) m(i, j++) = x;
    ++i;
  }
  return m;
}

Matrix Matrix::identity(std::size_t n) {
  Matrix m(n, n);
  for (std::size_t i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

Matrix Matrix::diagonal(std::span<const double> diagonal) {
  Matrix m(diagonal.size(), diagonal.size());
  for (std::size_t i = 0; i < diagonal.size(); ++i) m(i, i) = diagonal[i];
  return m;
}

// Row 1 of a three-column matrix is entries 3 to 5. There is no range check: i must be below the
// row count.
std::vector<double> Matrix::row(std::size_t i) const {
  return std::vector<double>(data_.begin() + static_cast<std::ptrdiff_t>(i * cols_),
                             data_.begin() + static_cast<std::ptrdiff_t>((i + 1) * cols_));
}

std::vector<std::vector<double>> Matrix::to_rows() const {
  std::vector<std::vector<double>> out;
  out.reserve(rows_);
  for (std::size_t i = 0; i < rows_; ++i) out.push_back(row(i));
  return out;
}

// Sets aside room without changing the step count. The advice has to follow the allocation, since
// it applies to that block's address; a later reallocation gets none from here.
void VectorSeries::reserve(std::size_t steps) {
  data_.reserve(steps * dim_);
  advise_huge_pages(data_);
}

// Refusing other lengths keeps the storage at count * dim values, so that step t begins at t *
// dim.
void VectorSeries::push_back(std::span<const double> v) {
  if (v.size() != dim_) throw std::invalid_argument("VectorSeries::push_back: wrong length");
  data_.insert(data_.end(), v.begin(), v.end());
  ++count_;
}

// Added steps are zero-filled, ready to be overwritten in place; a smaller count drops the last
// steps.
void VectorSeries::resize(std::size_t steps) {
  data_.resize(steps * dim_);
  count_ = steps;
}

std::vector<std::vector<double>> VectorSeries::to_rows() const {
  std::vector<std::vector<double>> out;
  out.reserve(count_);
  for (std::size_t t = 0; t < count_; ++t) {
    const auto v = (*this)[t];
    out.emplace_back(v.begin(), v.end());
  }
  return out;
}

void MatrixSeries::reserve(std::size_t steps) {
  data_.reserve(steps * stride());
  advise_huge_pages(data_);
}

// The view must not point into this series' own storage, because vector::insert does not allow a
// range taken from the vector itself.
void MatrixSeries::push_back(MatrixView m) {
  if (m.rows != rows_ || m.cols != cols_) throw std::invalid_argument("MatrixSeries::push_back: wrong shape");
  data_.insert(data_.end(), m.data, m.data + stride());
  ++count_;
}

void MatrixSeries::resize(std::size_t steps) {
  data_.resize(steps * stride());
  count_ = steps;
}

std::vector<std::vector<double>> MatrixSeries::rows_of(std::size_t t) const {
  const MatrixView m = (*this)[t];
  std::vector<std::vector<double>> out(m.rows);
  for (std::size_t i = 0; i < m.rows; ++i) out[i].assign(m.data + i * m.cols, m.data + (i + 1) * m.cols);
  return out;
}

ObservationRows::ObservationRows(std::initializer_list<std::initializer_list<double>> rows) {
  for (const auto& r : rows) push_back(std::span<const double>(r.begin(), r.size()));
}

// The first pass adds up the lengths so that one reservation covers all the rows, which may differ
// in length.
ObservationRows::ObservationRows(std::span<const std::vector<double>> rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.size();
  reserve(rows.size(), n);
  for (const auto& r : rows) push_back(r);
}

// One offset more than there are rows, for the leading entry that marks the start of row 0.
void ObservationRows::reserve(std::size_t rows, std::size_t values) {
  offsets_.reserve(rows + 1);
  values_.reserve(values);
}

// The offset is stored after the values, as it marks the row's end: rows of length 2 and 3 give
// offsets 0, 2, 5. An empty row repeats the previous offset.
void ObservationRows::push_back(std::span<const double> row) {
  values_.insert(values_.end(), row.begin(), row.end());
  offsets_.push_back(values_.size());
}

// Keeps the leading offset, without which the next row pushed would have no start.
void ObservationRows::clear() {
  values_.clear();
  offsets_.resize(1);
}

}  // namespace qx::timeseries
