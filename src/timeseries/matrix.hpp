// Dense double matrices, vectors and per-step series of the time-series
// models. Storage is row-major: entry (i, j) of an r x c matrix sits at
// i * c + j. A series holds one vector or one matrix per time step, all of one
// shape, in one contiguous block, so a recursion over T steps allocates its
// results once.
//
// No linear-algebra library appears here: these types are what the models
// hand to their callers; the sources use their own kernels (dense.hpp) and,
// for eigen-decompositions, Eigen behind the scenes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

namespace qx::timeseries {

using Vector = std::vector<double>;

// A read-only view of a row-major matrix owned elsewhere.
struct MatrixView {
  const double* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;

  double operator()(std::size_t i, std::size_t j) const { return data[i * cols + j]; }
};

class Matrix {
 public:
  Matrix() = default;
  Matrix(std::size_t rows, std::size_t cols, double fill = 0.0) : rows_(rows), cols_(cols), data_(rows * cols, fill) {}
  explicit Matrix(MatrixView view);

  // A matrix from its rows; every row must have the length of the first.
  static Matrix from_rows(std::initializer_list<std::initializer_list<double>> rows);
  static Matrix identity(std::size_t n);
  // The square matrix with `diagonal` on its diagonal.
  static Matrix diagonal(std::span<const double> diagonal);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return data_.empty(); }

  double& operator()(std::size_t i, std::size_t j) { return data_[i * cols_ + j]; }
  double operator()(std::size_t i, std::size_t j) const { return data_[i * cols_ + j]; }

  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  MatrixView view() const { return MatrixView{data_.data(), rows_, cols_}; }
  operator MatrixView() const { return view(); }

  // Row i as a list of numbers.
  std::vector<double> row(std::size_t i) const;
  std::vector<std::vector<double>> to_rows() const;

  friend bool operator==(const Matrix&, const Matrix&) = default;

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<double> data_;
};

// One vector of `dim` values per time step.
class VectorSeries {
 public:
  VectorSeries() = default;
  explicit VectorSeries(std::size_t dim) : dim_(dim) {}

  std::size_t size() const { return count_; }
  std::size_t dim() const { return dim_; }
  bool empty() const { return size() == 0; }

  void reserve(std::size_t steps);
  // Appends a copy; `v` must have `dim` values.
  void push_back(std::span<const double> v);
  // Appends `steps` zero vectors.
  void resize(std::size_t steps);

  std::span<const double> operator[](std::size_t t) const { return {data_.data() + t * dim_, dim_}; }
  std::span<double> at(std::size_t t) { return {data_.data() + t * dim_, dim_}; }
  std::span<const double> back() const { return (*this)[size() - 1]; }

  std::vector<std::vector<double>> to_rows() const;

  friend bool operator==(const VectorSeries&, const VectorSeries&) = default;

 private:
  std::size_t dim_ = 0;
  std::size_t count_ = 0;
  std::vector<double> data_;
};

// One rows x cols matrix per time step.
class MatrixSeries {
 public:
  MatrixSeries() = default;
  MatrixSeries(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols) {}

  std::size_t size() const { return count_; }
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  bool empty() const { return size() == 0; }

  void reserve(std::size_t steps);
  // Appends a copy; `m` must have the series' shape.
  void push_back(MatrixView m);
  void resize(std::size_t steps);

  MatrixView operator[](std::size_t t) const { return {data_.data() + t * stride(), rows_, cols_}; }
  double* at(std::size_t t) { return data_.data() + t * stride(); }
  MatrixView back() const { return (*this)[size() - 1]; }
  Matrix matrix(std::size_t t) const { return Matrix((*this)[t]); }

  // Entry t as a list of rows.
  std::vector<std::vector<double>> rows_of(std::size_t t) const;

  friend bool operator==(const MatrixSeries&, const MatrixSeries&) = default;

 private:
  std::size_t stride() const { return rows_ * cols_; }
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::size_t count_ = 0;
  std::vector<double> data_;
};

// T observation rows held one after another. Rows may differ in length: the
// consumers compare each with the model's observation count.
class ObservationRows {
 public:
  ObservationRows() = default;
  ObservationRows(std::initializer_list<std::initializer_list<double>> rows);
  explicit ObservationRows(std::span<const std::vector<double>> rows);

  std::size_t size() const { return offsets_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::span<const double> operator[](std::size_t t) const {
    return {values_.data() + offsets_[t], offsets_[t + 1] - offsets_[t]};
  }

  void reserve(std::size_t rows, std::size_t values);
  void push_back(std::span<const double> row);
  // Removes every row, keeping the storage.
  void clear();

 private:
  std::vector<double> values_;
  std::vector<std::size_t> offsets_{0};
};

}  // namespace qx::timeseries
