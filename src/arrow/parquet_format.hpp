// The Parquet file layout, as far as this layer reads and writes it.
//
//   "PAR1" | column chunks of row group 0 | ... | footer | footer length | "PAR1"
//
// The footer is a Thrift compact FileMetaData (parquet_metadata.hpp): the
// schema as a depth-first list of elements (a root group, then one leaf per
// column for the flat tables handled here), the row groups with one column
// chunk each per leaf, and key-value metadata. The footer length is a 4-byte
// little-endian integer. A file whose trailing magic is "PARE" has an
// encrypted footer.
//
// A column chunk is a run of pages, each a Thrift PageHeader followed by its
// (possibly compressed) body: an optional dictionary page first, then data
// pages. A V1 data page body is [repetition levels][definition levels]
// [values], compressed together, each level block prefixed by its 4-byte
// length; a V2 data page keeps both level blocks uncompressed in front of
// the (optionally compressed) values, their lengths in the header. Flat
// columns have no repetition levels; an OPTIONAL column has definition
// levels 0 (null) or 1 (present), coded with the RLE/bit-packed hybrid
// (rle_hybrid.hpp).
//
// This file holds the enumerations of the format with the names the errors
// use.
#pragma once

#include <cstdint>
#include <string>

namespace qx::arrow::parquet {

enum class PhysicalType : std::int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};

enum class Repetition : std::int32_t { Required = 0, Optional = 1, Repeated = 2 };

enum class Encoding : std::int32_t {
  Plain = 0,
  PlainDictionary = 2,
  Rle = 3,
  BitPacked = 4,
  DeltaBinaryPacked = 5,
  DeltaLengthByteArray = 6,
  DeltaByteArray = 7,
  RleDictionary = 8,
  ByteStreamSplit = 9,
};

enum class Codec : std::int32_t {
  Uncompressed = 0,
  Snappy = 1,
  Gzip = 2,
  Lzo = 3,
  Brotli = 4,
  Lz4 = 5,
  Zstd = 6,
  Lz4Raw = 7,
};

enum class PageType : std::int32_t { DataPage = 0, IndexPage = 1, DictionaryPage = 2, DataPageV2 = 3 };

// Converted (legacy) type annotations that decide an Arrow type here.
enum class ConvertedType : std::int32_t {
  Utf8 = 0,
  Map = 1,
  MapKeyValue = 2,
  List = 3,
  Enum = 4,
  Decimal = 5,
  Date = 6,
  TimeMillis = 7,
  TimeMicros = 8,
  TimestampMillis = 9,
  TimestampMicros = 10,
  Uint8 = 11,
  Uint16 = 12,
  Uint32 = 13,
  Uint64 = 14,
  Int8 = 15,
  Int16 = 16,
  Int32 = 17,
  Int64 = 18,
  Json = 19,
  Bson = 20,
  Interval = 21,
};

std::string physical_type_name(PhysicalType t);
std::string encoding_name(Encoding e);
std::string codec_name(Codec c);

}  // namespace qx::arrow::parquet
