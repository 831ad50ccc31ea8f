// The most rows of a column chunk; see row_capacity.hpp.
#include "arrow/row_capacity.hpp"

#include <algorithm>
#include <limits>

#include "arrow/page_codec.hpp"

namespace qx::arrow::parquet {

namespace {

constexpr std::uint64_t kMaxPageValues = std::numeric_limits<std::int32_t>::max();

// Bytes a PLAIN value takes at least; 0 where it can take less than a byte
// (BOOLEAN) or its width is not at hand (FIXED_LEN_BYTE_ARRAY).
std::uint64_t plain_width(PhysicalType p) {
  switch (p) {
    case PhysicalType::Int32:
    case PhysicalType::Float:
    case PhysicalType::ByteArray:  // the 4-byte length of each value
      return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double:
      return 8;
    case PhysicalType::Int96:
      return 12;
    default:
      return 0;
  }
}

bool values_of_fixed_width(const ColumnMetaData& meta) {
  if (meta.encodings.empty()) return false;
  return std::all_of(meta.encodings.begin(), meta.encodings.end(), [](Encoding e) {
    return e == Encoding::Plain || e == Encoding::ByteStreamSplit || e == Encoding::Rle || e == Encoding::BitPacked;
  });
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

RowCapacity most_rows(const ColumnDescriptor& column, const ColumnMetaData& meta) {
  const auto bytes = static_cast<std::uint64_t>(meta.total_compressed_size);
  RowCapacity out{saturating_mul(bytes / kMinDataPageHeader, kMaxPageValues), "pages"};
  const std::uint64_t width = plain_width(column.physical);
  const auto expansion = max_expansion(meta.codec);
  if (!column.optional && width > 0 && expansion && values_of_fixed_width(meta)) {
    const std::uint64_t values = saturating_mul(bytes, *expansion) / width;
    if (values < out.rows) out = {values, "values"};
  }
  return out;
}

}  // namespace qx::arrow::parquet
