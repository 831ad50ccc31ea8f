// Names of the Parquet enumerations; see parquet_format.hpp.
#include "arrow/parquet_format.hpp"

namespace qx::arrow::parquet {

// Switches over the enumerators without a default label, so a compiler that checks enum switches
// can point out an enumerator added without a name.
std::string physical_type_name(PhysicalType t) {
  switch (t) {
    case PhysicalType::Boolean:
      return "BOOLEAN";
    case PhysicalType::Int32:
      return "INT32";
    case PhysicalType::Int64:
      return "INT64";
    case PhysicalType::Int96:
      return "INT96";
    case PhysicalType::Float:
      return "FLOAT";
    case PhysicalType::Double:
      return "DOUBLE";
    case PhysicalType::ByteArray:
      return "BYTE_ARRAY";
    case PhysicalType::FixedLenByteArray:
      return "FIXED_LEN_BYTE_ARRAY";
  }
  // Reached by numbers outside the enumeration, since the metadata decoder casts any i32 to the
  // enum unchecked: a stored 42 gives "physical type 42".
  return "physical type " + std::to_string(static_cast<std::int32_t>(t));
}

std::string encoding_name(Encoding e) {
  switch (e) {
    case Encoding::Plain:
      return "PLAIN";
    case Encoding::PlainDictionary:
      return "PLAIN_DICTIONARY";
    case Encoding::Rle:
      return "RLE";
    case Encoding::BitPacked:
      return "BIT_PACKED";
    case Encoding::DeltaBinaryPacked:
      return "DELTA_BINARY_PACKED";
    case Encoding::DeltaLengthByteArray:
      return "DELTA_LENGTH_BYTE_ARRAY";
    case Encoding::DeltaByteArray:
      return "DELTA_BYTE_ARRAY";
    case Encoding::RleDictionary:
      return "RLE_DICTIONARY";
    case Encoding::ByteStreamSplit:
      return "BYTE_STREAM_SPLIT";
  }
  // Value 1 has no enumerator, so it ends here as "encoding 1".
  return "encoding " + std::to_string(static_cast<std::int32_t>(e));
}

// Names codecs whether or not they can be read: LZO and LZ4 are absent from the readable list in
// page_codec.hpp, yet an error still has to name them, and tell LZ4 from LZ4_RAW.
std::string codec_name(Codec c) {
  switch (c) {
    case Codec::Uncompressed:
      return "UNCOMPRESSED";
    case Codec::Snappy:
      return "SNAPPY";
    case Codec::Gzip:
      return "GZIP";
    case Codec::Lzo:
      return "LZO";
    case Codec::Brotli:
      return "BROTLI";
    case Codec::Lz4:
      return "LZ4";
    case Codec::Zstd:
      return "ZSTD";
    case Codec::Lz4Raw:
      return "LZ4_RAW";
  }
  return "codec " + std::to_string(static_cast<std::int32_t>(c));
}

}  // namespace qx::arrow::parquet
