// RecordBatch: a schema and one array per field, all of one length. Batches
// are immutable values; columns share storage with the arrays they were made
// from.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "arrow/array.hpp"
#include "arrow/schema.hpp"
#include "arrow/table_error.hpp"

namespace qx::arrow {

class RecordBatch {
 public:
  // An empty batch of an empty schema.
  RecordBatch();

  // Checks that there is one column per field, each of its field's type, all
  // of one length, and no null in a field that is not nullable. The row count
  // is the columns' length, or `num_rows` when there are no columns.
  static TableResult<RecordBatch> make(std::shared_ptr<const Schema> schema, std::vector<Array> columns,
                                       std::size_t num_rows = 0);

  const Schema& schema() const { return *schema_; }
  const std::shared_ptr<const Schema>& shared_schema() const { return schema_; }
  std::size_t num_rows() const { return num_rows_; }
  std::size_t num_columns() const { return columns_.size(); }
  const Array& column(std::size_t i) const { return columns_[i]; }
  const std::vector<Array>& columns() const { return columns_; }
  // The column of the first field named `name`, or nullptr.
  const Array* column_by_name(std::string_view name) const;

  // The rows [offset, offset + length) without copying. REQUIRES: in range.
  RecordBatch slice(std::size_t offset, std::size_t length) const;
  // The batch without column `index`: the other fields in order and the same
  // schema metadata. Fails when the index is out of range.
  TableResult<RecordBatch> remove_column(std::size_t index) const;

 private:
  RecordBatch(std::shared_ptr<const Schema> schema, std::vector<Array> columns, std::size_t num_rows)
      : schema_(std::move(schema)), columns_(std::move(columns)), num_rows_(num_rows) {}

  std::shared_ptr<const Schema> schema_;
  std::vector<Array> columns_;
  std::size_t num_rows_ = 0;
};

// One array of the rows of every array in order. All arrays must share one
// type; dictionaries are merged.
TableResult<Array> concat_arrays(std::span<const Array> arrays);

// One batch of `schema` holding the rows of every batch in order. Each batch
// needs as many columns as the schema has fields, of the fields' types; its
// own field names and metadata are not consulted. No batches give an empty
// batch of the schema.
TableResult<RecordBatch> concat_batches(std::shared_ptr<const Schema> schema, std::span<const RecordBatch> batches);

// The rows where `mask` (a Boolean array as long as the batch) is true, in
// order; a null in the mask drops its row.
TableResult<RecordBatch> filter_record_batch(const RecordBatch& batch, const Array& mask);

}  // namespace qx::arrow
