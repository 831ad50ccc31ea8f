// Decoding the Parquet footer and page headers; see parquet_metadata.hpp.
#include "arrow/parquet_metadata.hpp"

#include "arrow/thrift_compact.hpp"

namespace qx::arrow::parquet {

namespace {

using thrift::ThriftReader;
namespace t = thrift;

// Reads a field expected to hold an i32/i64/string/bool into `out`; a type
// mismatch fails the reader.
void get(ThriftReader& r, std::uint8_t type, const char* what, std::int32_t& out) {
  // On a mismatch `out` keeps its earlier value; the decoders test the reader once at the end
  // instead of after each field.
  if (r.expect(type, t::kI32, what)) out = r.read_i32();
}
void get(ThriftReader& r, std::uint8_t type, const char* what, std::int64_t& out) {
  if (r.expect(type, t::kI64, what)) out = r.read_i64();
}
void get(ThriftReader& r, std::uint8_t type, const char* what, std::string& out) {
  if (r.expect(type, t::kBinary, what)) out = r.read_string();
}
void get(ThriftReader& r, std::uint8_t type, const char* what, bool& out) {
  // Thrift compact stores a bool field's value in the type code of its field header, so the value
  // comes from `type` and no body is read.
  if (r.expect(type, t::kTrue, what)) out = ThriftReader::field_bool(type);
}
// Reads the i32 and casts it without a range check. The enums have a fixed int32 underlying type,
// so an unknown number survives the cast and can be reported later by its value. After a type
// mismatch `out` becomes enumerator 0, which is harmless only because the reader has failed.
template <class E>
void get_enum(ThriftReader& r, std::uint8_t type, const char* what, E& out) {
  std::int32_t v = 0;
  get(r, type, what, v);
  out = static_cast<E>(v);
}

// Reads a list field whose elements `elem(r)` reads.
template <class F>
void get_list(ThriftReader& r, std::uint8_t type, std::uint8_t elem_type, const char* what, F&& elem) {
  if (!r.expect(type, t::kList, what)) return;
  std::uint8_t actual = 0;
  const std::size_t n = r.read_list_header(actual);
  // The element type is compared only when there are elements, so an empty list passes whatever
  // element type its header carries.
  if (n > 0 && actual != elem_type) {
    r.fail(std::string("elements of ") + what + " have the wrong type");
    return;
  }
  // Stops at the first failed element, so a corrupt count does not keep the loop running. Nothing
  // is reserved from `n`; the callers' vectors grow only as elements are read. `elem` has to
  // consume exactly one element, or the next one starts at the wrong byte.
  for (std::size_t i = 0; i < n && r.ok(); ++i) elem(r);
}

// A list of i32 enumeration values.
template <class E>
void get_enum_list(ThriftReader& r, std::uint8_t type, const char* what, std::vector<E>& out) {
  get_list(r, type, t::kI32, what, [&](ThriftReader& rr) { out.push_back(static_cast<E>(rr.read_i32())); });
}

// Tracks the required fields of one struct.
class Required {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object; the callers pass string
  // literals.
  explicit Required(const char* struct_name) : struct_name_(struct_name) {}
  // `bit` is a number local to the struct's decoder, not the Thrift field id, and must match the
  // number given to check(). It has to stay below the width of `unsigned`.
  void seen(int bit) { seen_ |= 1u << bit; }
  // Fails the reader naming the first required field not seen.
  void check(ThriftReader& r, std::initializer_list<std::pair<int, const char*>> fields) const {
    // An earlier failure keeps its own message; a field that looks missing may only be a result of
    // that failure.
    if (!r.ok()) return;
    for (const auto& [bit, name] : fields) {
      // For ColumnMetaData with only bits 0, 1 and 2 seen, the mask is 7; bit 3 tests 7 & 8 = 0,
      // so "codec" is reported.
      if ((seen_ & (1u << bit)) == 0) {
        r.fail(std::string("required field ") + name + " of " + struct_name_ + " is missing");
        return;
      }
    }
  }

 private:
  const char* struct_name_;
  unsigned seen_ = 0;
};

// The unit is a Thrift union whose members are empty structs, so the field id alone carries the
// answer. Id 1 needs no branch because `unit` starts as Millis.
LogicalType::Unit read_time_unit(ThriftReader& r) {
  LogicalType::Unit unit = LogicalType::Unit::Millis;
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    if (type != t::kStruct) return false;
    if (id == 2) unit = LogicalType::Unit::Micros;
    if (id == 3) unit = LogicalType::Unit::Nanos;
    // False tells read_struct that the body was not consumed, so the reader skips it; true is
    // returned in this file where a callback has read the value itself.
    return false;
  });
  return unit;
}

// Decodes a union: the field id selects the kind. Members whose parameters are not needed return
// false to have their body skipped, while Decimal, Time, Timestamp and Integer read a nested
// struct from the same reader and return true. Returning the wrong one would shift all later
// reads.
LogicalType read_logical_type(ThriftReader& r) {
  LogicalType lt;
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    if (type != t::kStruct) return false;
    using K = LogicalType::Kind;
    switch (id) {
      case 1:
        lt.kind = K::String;
        return false;
      case 2:
        lt.kind = K::Map;
        return false;
      case 3:
        lt.kind = K::List;
        return false;
      case 4:
        lt.kind = K::Enum;
        return false;
      case 5:
        lt.kind = K::Decimal;
        r.read_struct([&](std::int16_t fid, std::uint8_t ft) {
          if (fid == 1) get(r, ft, "DecimalType.scale", lt.scale);
          if (fid == 2) get(r, ft, "DecimalType.precision", lt.precision);
          return fid == 1 || fid == 2;
        });
        return true;
      case 6:
        lt.kind = K::Date;
        return false;
      case 7:
      case 8:
        // Time and Timestamp have the same parameter layout, so one branch reads both and only the
        // kind differs.
        lt.kind = id == 7 ? K::Time : K::Timestamp;
        r.read_struct([&](std::int16_t fid, std::uint8_t ft) {
          if (fid == 1) get(r, ft, "isAdjustedToUTC", lt.adjusted_to_utc);
          // Returns true only when the unit struct was really read; a unit field of another type
          // falls through to false and is skipped, leaving Millis.
          if (fid == 2 && ft == t::kStruct) {
            lt.unit = read_time_unit(r);
            return true;
          }
          return fid == 1;
        });
        return true;
      case 10:
        lt.kind = K::Integer;
        r.read_struct([&](std::int16_t fid, std::uint8_t ft) {
          // The bit width is a single byte on the wire, unlike the i32 parameters of Decimal,
          // hence the direct read_i8 instead of get().
          if (fid == 1 && r.expect(ft, t::kByte, "IntType.bitWidth")) lt.bit_width = r.read_i8();
          if (fid == 2) get(r, ft, "IntType.isSigned", lt.is_signed);
          return fid == 1 || fid == 2;
        });
        return true;
      case 11:
        lt.kind = K::Unknown;
        return false;
      case 12:
        lt.kind = K::Json;
        return false;
      case 13:
        lt.kind = K::Bson;
        return false;
      case 14:
        lt.kind = K::Uuid;
        return false;
      case 15:
        lt.kind = K::Float16;
        return false;
      default:
        // An unlisted member becomes Other, which keeps an annotation this layer does not know
        // distinct from None, no annotation at all.
        lt.kind = K::Other;
        return false;
    }
  });
  return lt;
}

// Reads one node of the flattened schema. Optional members are filled through a local, so they
// stay empty unless their field occurs: a group has no type, and a missing num_children differs
// from a stored 0. Only the name is required here.
SchemaElement read_schema_element(ThriftReader& r) {
  SchemaElement e;
  Required req("SchemaElement");
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1: {
        PhysicalType p{};
        get_enum(r, type, "SchemaElement.type", p);
        e.type = p;
        return true;
      }
      case 2:
        get(r, type, "SchemaElement.type_length", e.type_length);
        return true;
      case 3: {
        Repetition rep{};
        get_enum(r, type, "SchemaElement.repetition_type", rep);
        e.repetition = rep;
        return true;
      }
      case 4:
        get(r, type, "SchemaElement.name", e.name);
        req.seen(0);
        return true;
      case 5: {
        std::int32_t n = 0;
        get(r, type, "SchemaElement.num_children", n);
        e.num_children = n;
        return true;
      }
      case 6: {
        ConvertedType c{};
        get_enum(r, type, "SchemaElement.converted_type", c);
        e.converted_type = c;
        return true;
      }
      case 7:
        get(r, type, "SchemaElement.scale", e.scale);
        return true;
      case 8:
        get(r, type, "SchemaElement.precision", e.precision);
        return true;
      case 10:
        // Returns true although nothing was read: the failed expect has already failed the reader,
        // so there is nothing left to skip.
        if (!r.expect(type, t::kStruct, "SchemaElement.logicalType")) return true;
        e.logical_type = read_logical_type(r);
        return true;
      default:
        return false;
    }
  });
  req.check(r, {{0, "name"}});
  return e;
}

// Required bits run from 0 to 7 without gaps while the field ids do not: id 9, data_page_offset,
// is bit 7. A new required field needs its own bit both in its case and in the check() list below.
ColumnMetaData read_column_metadata(ThriftReader& r) {
  ColumnMetaData m;
  Required req("ColumnMetaData");
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1:
        get_enum(r, type, "ColumnMetaData.type", m.type);
        req.seen(0);
        return true;
      case 2:
        get_enum_list(r, type, "ColumnMetaData.encodings", m.encodings);
        req.seen(1);
        return true;
      case 3:
        get_list(r, type, t::kBinary, "ColumnMetaData.path_in_schema",
                 [&](ThriftReader& rr) { m.path_in_schema.push_back(rr.read_string()); });
        req.seen(2);
        return true;
      case 4:
        get_enum(r, type, "ColumnMetaData.codec", m.codec);
        req.seen(3);
        return true;
      case 5:
        get(r, type, "ColumnMetaData.num_values", m.num_values);
        req.seen(4);
        return true;
      case 6:
        get(r, type, "ColumnMetaData.total_uncompressed_size", m.total_uncompressed_size);
        req.seen(5);
        return true;
      case 7:
        get(r, type, "ColumnMetaData.total_compressed_size", m.total_compressed_size);
        req.seen(6);
        return true;
      case 9:
        get(r, type, "ColumnMetaData.data_page_offset", m.data_page_offset);
        req.seen(7);
        return true;
      // Optional, so a chunk without a dictionary page stays distinct from one that states offset
      // 0; it therefore has no required bit.
      case 11: {
        std::int64_t v = 0;
        get(r, type, "ColumnMetaData.dictionary_page_offset", v);
        m.dictionary_page_offset = v;
        return true;
      }
      default:
        return false;
    }
  });
  req.check(r, {{0, "type"},
                {1, "encodings"},
                {2, "path_in_schema"},
                {3, "codec"},
                {4, "num_values"},
                {5, "total_uncompressed_size"},
                {6, "total_compressed_size"},
                {7, "data_page_offset"}});
  return m;
}

// Has no required fields: a chunk without meta_data decodes successfully with the optional left
// empty, so users of the result must test it before reading column details.
ColumnChunk read_column_chunk(ThriftReader& r) {
  ColumnChunk c;
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1: {
        std::string p;
        get(r, type, "ColumnChunk.file_path", p);
        c.file_path = std::move(p);
        return true;
      }
      case 2:
        get(r, type, "ColumnChunk.file_offset", c.file_offset);
        return true;
      case 3:
        if (r.expect(type, t::kStruct, "ColumnChunk.meta_data")) c.meta_data = read_column_metadata(r);
        return true;
      // Either field marks the chunk as encrypted by its presence alone; false then skips the
      // content, which is not decoded.
      case 8:
      case 9:
        c.encrypted = true;
        return false;
      default:
        return false;
    }
  });
  return c;
}

// Each column is read in place by the same reader, nested inside this struct. The file_offset,
// total_compressed_size and ordinal members of RowGroup are not filled here and stay empty after
// decoding.
RowGroup read_row_group(ThriftReader& r) {
  RowGroup g;
  Required req("RowGroup");
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1:
        get_list(r, type, t::kStruct, "RowGroup.columns",
                 [&](ThriftReader& rr) { g.columns.push_back(read_column_chunk(rr)); });
        req.seen(0);
        return true;
      case 2:
        get(r, type, "RowGroup.total_byte_size", g.total_byte_size);
        req.seen(1);
        return true;
      case 3:
        get(r, type, "RowGroup.num_rows", g.num_rows);
        req.seen(2);
        return true;
      default:
        return false;
    }
  });
  req.check(r, {{0, "columns"}, {1, "total_byte_size"}, {2, "num_rows"}});
  return g;
}

KeyValue read_key_value(ThriftReader& r) {
  KeyValue kv;
  Required req("KeyValue");
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    if (id == 1) {
      get(r, type, "KeyValue.key", kv.key);
      req.seen(0);
      return true;
    }
    if (id == 2) {
      // Goes through a local so that a key without a value leaves the optional empty, while a
      // stored empty string gives an engaged, empty one.
      std::string v;
      get(r, type, "KeyValue.value", v);
      kv.value = std::move(v);
      return true;
    }
    return false;
  });
  req.check(r, {{0, "key"}});
  return kv;
}

}  // namespace

// Drives the readers above with a single ThriftReader over the whole footer. Failures anywhere in
// the nesting collect in that reader, so the partly filled result is returned only after the final
// ok() test. Relations between fields, such as row counts against row groups, are not compared
// here.
std::expected<FileMetaData, std::string> decode_file_metadata(std::span<const std::uint8_t> bytes) {
  ThriftReader r(bytes);
  FileMetaData m;
  Required req("FileMetaData");
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1:
        get(r, type, "FileMetaData.version", m.version);
        req.seen(0);
        return true;
      case 2:
        // Elements keep their depth-first file order; the tree is implied by num_children and is
        // not rebuilt here.
        get_list(r, type, t::kStruct, "FileMetaData.schema",
                 [&](ThriftReader& rr) { m.schema.push_back(read_schema_element(rr)); });
        req.seen(1);
        return true;
      case 3:
        get(r, type, "FileMetaData.num_rows", m.num_rows);
        req.seen(2);
        return true;
      case 4:
        get_list(r, type, t::kStruct, "FileMetaData.row_groups",
                 [&](ThriftReader& rr) { m.row_groups.push_back(read_row_group(rr)); });
        req.seen(3);
        return true;
      case 5:
        get_list(r, type, t::kStruct, "FileMetaData.key_value_metadata",
                 [&](ThriftReader& rr) { m.key_value_metadata.push_back(read_key_value(rr)); });
        return true;
      case 6: {
        std::string s;
        get(r, type, "FileMetaData.created_by", s);
        m.created_by = std::move(s);
        return true;
      }
      // Only the presence of the encryption algorithm is recorded; its content is skipped.
      case 8:
        m.encrypted = true;
        return false;
      default:
        return false;
    }
  });
  req.check(r, {{0, "version"}, {1, "schema"}, {2, "num_rows"}, {3, "row_groups"}});
  if (!r.ok()) return std::unexpected(r.error());
  return m;
}

// Decodes one header from a span that may run on into the page body, since the header's length is
// known only once its struct has been read. `header_size` is written on success only; on an error
// it keeps the caller's value.
std::expected<PageHeader, std::string> decode_page_header(std::span<const std::uint8_t> bytes,
                                                          std::size_t& header_size) {
  ThriftReader r(bytes);
  PageHeader h;
  Required req("PageHeader");
  // These record which type-specific headers occurred. They are compared with the page type after
  // the loop, because the result must not depend on the order of the fields.
  bool v1 = false;
  bool dict = false;
  bool v2 = false;
  r.read_struct([&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1:
        get_enum(r, type, "PageHeader.type", h.type);
        req.seen(0);
        return true;
      case 2:
        get(r, type, "PageHeader.uncompressed_page_size", h.uncompressed_page_size);
        req.seen(1);
        return true;
      case 3:
        get(r, type, "PageHeader.compressed_page_size", h.compressed_page_size);
        req.seen(2);
        return true;
      case 5:  // DataPageHeader
        if (!r.expect(type, t::kStruct, "PageHeader.data_page_header")) return true;
        v1 = true;
        // The three nested headers write to the same num_values and encoding members. Their own
        // fields are not tracked as required, so an absent one leaves the default from PageHeader,
        // such as 0 values or Plain.
        r.read_struct([&](std::int16_t fid, std::uint8_t ft) {
          switch (fid) {
            case 1:
              get(r, ft, "DataPageHeader.num_values", h.num_values);
              return true;
            case 2:
              get_enum(r, ft, "DataPageHeader.encoding", h.encoding);
              return true;
            case 3:
              get_enum(r, ft, "DataPageHeader.definition_level_encoding", h.definition_level_encoding);
              return true;
            case 4:
              get_enum(r, ft, "DataPageHeader.repetition_level_encoding", h.repetition_level_encoding);
              return true;
            default:
              return false;
          }
        });
        return true;
      case 7:  // DictionaryPageHeader
        if (!r.expect(type, t::kStruct, "PageHeader.dictionary_page_header")) return true;
        dict = true;
        r.read_struct([&](std::int16_t fid, std::uint8_t ft) {
          switch (fid) {
            case 1:
              get(r, ft, "DictionaryPageHeader.num_values", h.num_values);
              return true;
            case 2:
              get_enum(r, ft, "DictionaryPageHeader.encoding", h.encoding);
              return true;
            default:
              return false;
          }
        });
        return true;
      case 8:  // DataPageHeaderV2
        if (!r.expect(type, t::kStruct, "PageHeader.data_page_header_v2")) return true;
        v2 = true;
        r.read_struct([&](std::int16_t fid, std::uint8_t ft) {
          switch (fid) {
            case 1:
              get(r, ft, "DataPageHeaderV2.num_values", h.num_values);
              return true;
            case 2:
              get(r, ft, "DataPageHeaderV2.num_nulls", h.num_nulls);
              return true;
            case 3:
              get(r, ft, "DataPageHeaderV2.num_rows", h.num_rows);
              return true;
            case 4:
              get_enum(r, ft, "DataPageHeaderV2.encoding", h.encoding);
              return true;
            case 5:
              get(r, ft, "DataPageHeaderV2.definition_levels_byte_length", h.definition_levels_byte_length);
              return true;
            case 6:
              get(r, ft, "DataPageHeaderV2.repetition_levels_byte_length", h.repetition_levels_byte_length);
              return true;
            // When the field is absent, is_compressed keeps its default of true.
            case 7:
              get(r, ft, "DataPageHeaderV2.is_compressed", h.is_compressed);
              return true;
            default:
              return false;
          }
        });
        return true;
      default:
        return false;
    }
  });
  req.check(r, {{0, "type"}, {1, "uncompressed_page_size"}, {2, "compressed_page_size"}});
  if (!r.ok()) return std::unexpected(r.error());
  // The header must match the stated type: a DataPage that carries only the V2 header gets false.
  // This is a flag and not an error, so the caller decides what to do with such a page.
  h.has_type_header = (h.type == PageType::DataPage && v1) || (h.type == PageType::DictionaryPage && dict) ||
                      (h.type == PageType::DataPageV2 && v2);
  // The reader's position after the struct is where the page body begins: after a header of 20
  // bytes, the body starts at bytes[20].
  header_size = r.position();
  return h;
}

}  // namespace qx::arrow::parquet
