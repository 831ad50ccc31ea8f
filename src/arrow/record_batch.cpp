// Record batches and the operations over them; see record_batch.hpp.
#include "arrow/record_batch.hpp"

#include "arrow/column_appender.hpp"

namespace qx::arrow {

namespace {

// Builds batches whose columns agree with their schema, and derives new ones by slicing, dropping
// a column, concatenating or filtering. make() is the checked way in; slice() and remove_column()
// use the private constructor directly, since they start from a batch that already exists.
// Concatenation and filtering copy rows through one ColumnAppender per column and hand the result
// to make(), which checks it again. The row count is carried separately throughout, because a
// batch without columns has no array to take it from.
std::shared_ptr<const Schema> empty_schema() {
  static const auto schema = std::make_shared<const Schema>();
  return schema;
}

using core::single_quoted;

}  // namespace

// Points schema_ at a real, shared schema, because schema() dereferences it without a check.
RecordBatch::RecordBatch() : schema_(empty_schema()) {}

TableResult<RecordBatch> RecordBatch::make(std::shared_ptr<const Schema> schema, std::vector<Array> columns,
                                           std::size_t num_rows) {
  if (columns.size() != schema->num_fields()) {
    return table_fail("number of columns (" + std::to_string(columns.size()) + ") must match number of fields (" +
                      std::to_string(schema->num_fields()) + ") in schema");
  }
  // The first column overrides the argument, so callers with columns may leave `num_rows` at 0;
  // the loop then holds the other columns to that length.
  if (!columns.empty()) num_rows = columns.front().length();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Field& f = schema->field(i);
    if (!(columns[i].type() == f.type)) {
      return table_fail("column " + single_quoted(f.name) + " has type " + columns[i].type().name() +
                        " but its field has type " + f.type.name());
    }
    if (columns[i].length() != num_rows) {
      return table_fail("all columns in a record batch must have the same length: column " + single_quoted(f.name) +
                        " has " + std::to_string(columns[i].length()) + " rows, expected " + std::to_string(num_rows));
    }
    // Only the null count matters here: a nullable field may hold no nulls, but a non-nullable one
    // may not hold any.
    if (!f.nullable && columns[i].null_count() > 0) {
      return table_fail("column " + single_quoted(f.name) + " is declared as non-nullable but contains " +
                        std::to_string(columns[i].null_count()) + " null values");
    }
  }
  return RecordBatch(std::move(schema), std::move(columns), num_rows);
}

// The pointer refers into this batch's own column list, so it must not outlive the batch.
const Array* RecordBatch::column_by_name(std::string_view name) const {
  const auto i = schema_->index_of(name);
  return i ? &columns_[*i] : nullptr;
}

RecordBatch RecordBatch::slice(std::size_t offset, std::size_t length) const {
  std::vector<Array> cols;
  cols.reserve(columns_.size());
  for (const auto& c : columns_) cols.push_back(c.slice(offset, length));
  // Takes the row count from `length` rather than from a column, so a batch without columns gets
  // the right count too.
  return RecordBatch(schema_, std::move(cols), length);
}

TableResult<RecordBatch> RecordBatch::remove_column(std::size_t index) const {
  if (index >= columns_.size()) {
    return table_fail("column index " + std::to_string(index) + " out of range for a batch of " +
                      std::to_string(columns_.size()) + " columns");
  }
  std::vector<Field> fields;
  std::vector<Array> cols;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i == index) continue;
    fields.push_back(schema_->field(i));
    cols.push_back(columns_[i]);
  }
  auto schema = std::make_shared<const Schema>(std::move(fields), schema_->metadata());
  // Passes num_rows_ on, so removing the last remaining column still leaves a batch with its rows
  // counted.
  return RecordBatch(std::move(schema), std::move(cols), num_rows_);
}

TableResult<Array> concat_arrays(std::span<const Array> arrays) {
  if (arrays.empty()) return table_fail("concat requires at least one array");
  // Refers into the first array, which sets the type that the others must match. An empty input
  // has to be refused before this, as it has no type to offer.
  const DataType& type = arrays.front().type();
  ColumnAppender out(type);
  for (const auto& a : arrays) {
    if (!(a.type() == type)) {
      return table_fail("cannot concatenate arrays of different types: " + type.name() + " and " + a.type().name());
    }
    out.append(a, 0, a.length());
  }
  return out.finish();
}

// Checks every batch before copying any rows, so the append loop can assume matching columns.
// Nulls are not checked here: a null that lands in a non-nullable field of `schema` is caught by
// make() at the end.
TableResult<RecordBatch> concat_batches(std::shared_ptr<const Schema> schema, std::span<const RecordBatch> batches) {
  const std::size_t n = schema->num_fields();
  std::size_t rows = 0;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (batches[b].num_columns() != n) {
      return table_fail("batch " + std::to_string(b) + " has " + std::to_string(batches[b].num_columns()) +
                        " columns, but the schema has " + std::to_string(n) + " fields");
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!(batches[b].column(i).type() == schema->field(i).type)) {
        return table_fail("batch " + std::to_string(b) + " column " + single_quoted(schema->field(i).name) +
                          " has type " + batches[b].column(i).type().name() + ", expected " +
                          schema->field(i).type.name());
      }
    }
    // The total decides the result's row count only when the schema has no fields; otherwise
    // make() uses the column length.
    rows += batches[b].num_rows();
  }
  std::vector<Array> cols;
  cols.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ColumnAppender out(schema->field(i).type);
    for (const auto& b : batches) out.append(b.column(i), 0, b.num_rows());
    cols.push_back(out.finish());
  }
  return RecordBatch::make(std::move(schema), std::move(cols), rows);
}

namespace {

// Calls `run(start, count)` for each maximal run of rows the mask keeps.
template <class F>
TableResult<void> for_each_kept_run(const Array& mask, std::size_t length, F&& run) {
  if (mask.type().kind() != TypeKind::Boolean) {
    return table_fail("filter mask must be Boolean, got " + mask.type().name());
  }
  if (mask.length() != length) {
    return table_fail("filter mask has " + std::to_string(mask.length()) + " rows, but the input has " +
                      std::to_string(length));
  }
  // Dereferenced without a test because the mask is known to be Boolean by now.
  const auto bits = *mask.booleans();
  std::size_t i = 0;
  // Each pass skips dropped rows, then measures the kept ones. The mask true, true, false, null,
  // true gives run(0, 2) and run(4, 1).
  while (i < length) {
    while (i < length && !(bits[i] && mask.is_valid(i))) ++i;
    const std::size_t start = i;
    while (i < length && bits[i] && mask.is_valid(i)) ++i;
    // Start and end are equal when the skip reached the end of the mask, and then there is no run
    // to report.
    if (i > start) run(start, i - start);
  }
  return {};
}

}  // namespace

// Copies whole runs of kept rows instead of single rows, one append per column and run. The mask
// is checked before the first run, so a bad mask copies nothing.
TableResult<RecordBatch> filter_record_batch(const RecordBatch& batch, const Array& mask) {
  std::vector<ColumnAppender> outs;
  outs.reserve(batch.num_columns());
  for (const auto& c : batch.columns()) outs.emplace_back(c.type());
  std::size_t rows = 0;
  auto ok = for_each_kept_run(mask, batch.num_rows(), [&](std::size_t s, std::size_t n) {
    for (std::size_t i = 0; i < outs.size(); ++i) outs[i].append(batch.column(i), s, n);
    // Counted here rather than read from a column, so filtering a batch without columns also gives
    // the right count.
    rows += n;
  });
  if (!ok) return std::unexpected(ok.error());
  std::vector<Array> cols;
  cols.reserve(outs.size());
  for (auto& o : outs) cols.push_back(o.finish());
  return RecordBatch::make(batch.shared_schema(), std::move(cols), rows);
}

}  // namespace qx::arrow
