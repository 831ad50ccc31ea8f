// ColumnAppender: builds a new array from row ranges of arrays of one type;
// the common step of concatenation and filtering. Dictionary arrays that
// share their dictionary keep it; arrays with other dictionaries are merged
// into one dictionary (first appearance order), their keys remapped. Texts
// likewise keep the shared texts of their source (array.hpp) while every
// row comes from the same ones; otherwise each row's text is copied.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "arrow/array.hpp"

namespace qx::arrow {

class ColumnAppender {
 public:
  explicit ColumnAppender(const DataType& type);

  // Appends rows [start, start + count) of `src`. REQUIRES: src.type() equals
  // the appender's type and the range lies within src.
  void append(const Array& src, std::size_t start, std::size_t count);
  Array finish();

 private:
  void append_dictionary_keys(const Array& src, std::size_t start, std::size_t count);
  // Turns the first `rows` rows, held as keys into shared_texts_, into texts
  // of their own.
  void own_texts(std::size_t rows);

  std::shared_ptr<ArrayData> d_;
  // Dictionary state: the dictionary of the first array, and once a second
  // dictionary appears, the merged values with their index.
  std::shared_ptr<const Array> dictionary_;
  // Texts: the shared texts every row so far points into, if any.
  std::shared_ptr<const Array> shared_texts_;
  bool merged_ = false;
  std::vector<std::string> merged_values_;
  std::unordered_map<std::string, std::int32_t> merged_index_;
};

}  // namespace qx::arrow
