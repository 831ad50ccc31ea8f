// Decoding column chunks; see column_decoder.hpp.
#include "arrow/column_decoder.hpp"

#include <cstring>
#include <unordered_map>

#include "arrow/page_codec.hpp"
#include "arrow/rle_hybrid.hpp"
#include "core/text_utf8.hpp"

namespace qx::arrow::parquet {

namespace {

// The bytes are copied out with memcpy because lengths and values in a page stand at any
// alignment. The caller must have checked that 4 bytes are there.
std::uint32_t le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Returns 0 for a type without a whole-byte fixed width here, such as Boolean and ByteArray.
// Callers use that 0 as the test for "not fixed-width", so they must check it before dividing by
// the width.
std::size_t physical_width(PhysicalType p) {
  switch (p) {
    case PhysicalType::Int32:
    case PhysicalType::Float:
      return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

// Picks the storage the append methods later fetch with std::get, so each kind must get the value
// type its rows are written as. Boolean falls to the default: its rows go into out_->bits and
// out_->fixed stays std::monostate.
ColumnDecoder::ColumnDecoder(const ColumnDescriptor& column, DecodeBudget& budget)
    : column_(column), budget_(budget), out_(std::make_shared<ArrayData>()) {
  out_->type = column.type;
  switch (column.type.kind()) {
    case TypeKind::Int32:
      out_->fixed = Values<std::int32_t>();
      break;
    case TypeKind::Int64:
      out_->fixed = Values<std::int64_t>();
      break;
    case TypeKind::UInt8:
      out_->fixed = Values<std::uint8_t>();
      break;
    case TypeKind::Float32:
      out_->fixed = Values<float>();
      break;
    case TypeKind::Float64:
      out_->fixed = Values<double>();
      break;
    case TypeKind::Utf8:
    case TypeKind::LargeUtf8:
    case TypeKind::Dictionary:
      out_->fixed = Values<std::int32_t>();
      // Offsets hold one entry more than there are texts, so {0, 0} is one text of length 0. It
      // takes index 0, which spread() gives to null rows; the first text read from a file gets
      // index 1.
      text_offsets_ = {0, 0};
      break;
    default:
      break;
  }
}

// Only tests the room, since the page buffers are scratch that later pages reuse. The 5 bytes are
// one level byte and one 4-byte index: a page of 1000 bytes with 100 values needs 1000 + 500 =
// 1500. read_chunk() has already refused negative sizes, so the cast cannot wrap.
ColumnDecoder::Status ColumnDecoder::check_page_budget(const PageHeader& h, std::size_t values) const {
  // The page's bytes, and its dictionary indices and levels (5 bytes a value).
  const std::uint64_t transient = static_cast<std::uint64_t>(h.uncompressed_page_size) + 5 * std::uint64_t{values};
  if (!budget_.fits(transient)) {
    return fail("page states " + std::to_string(h.uncompressed_page_size) +
                " uncompressed bytes (uncompressed_page_size) for " + std::to_string(values) +
                " values, which with their scratch take " + std::to_string(transient) + " bytes, " +
                budget_.refusal());
  }
  return {};
}

// Callers take the budget before they reserve or copy, so a refused text page has not grown the
// text buffers. The figure is an upper bound, as it counts the length prefixes that are not
// stored.
ColumnDecoder::Status ColumnDecoder::take_text_budget(std::uint64_t bytes, const std::string& what) {
  if (!budget_.take(bytes)) return fail(what + " take up to " + std::to_string(bytes) + " bytes, " + budget_.refusal());
  return {};
}

// The end of the new text is also the start of the next, so one push is enough. With offsets {0,
// 0}, adding "ab" gives {0, 0, 2} and returns 3 - 2 = 1. The cast to 32 bits holds because both
// callers first check their count against INT32_MAX.
std::int32_t ColumnDecoder::add_text(std::string_view s) {
  text_chars_.insert(text_chars_.end(), s.begin(), s.end());
  text_offsets_.push_back(static_cast<std::int64_t>(text_chars_.size()));
  return static_cast<std::int32_t>(text_offsets_.size() - 2);
}

ColumnDecoder::Status ColumnDecoder::fail(const std::string& message) const {
  return std::unexpected("column '" + column_.name + "': " + message);
}

// The count is in values, not bytes, whatever the element type. The pointer is good only until the
// storage grows again, so it must be filled at once. A column without fixed storage yields null.
std::uint8_t* ColumnDecoder::grow_fixed(std::size_t count) {
  return std::visit(
      [&](auto& v) -> std::uint8_t* {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          return nullptr;
        } else {
          const std::size_t at = v.size();
          v.resize(at + count);
          return reinterpret_cast<std::uint8_t*>(v.data() + at);
        }
      },
      out_->fixed);
}

// REQUIRES: the last `count` values are the ones to drop, with nothing appended since the matching
// grow_fixed().
void ColumnDecoder::grow_fixed_undo(std::size_t count) {
  std::visit(
      [&](auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) v.resize(v.size() - count);
      },
      out_->fixed);
}

// UInt8 columns arrive as 4-byte integers, so they cannot be copied in bulk and every value passes
// through here. A stored 0xFFFFFFFF comes in as -1 and is refused by the lower bound instead of
// being cut to 255.
ColumnDecoder::Status ColumnDecoder::push_uint8(std::int32_t x) {
  if (x < 0 || x > 255) return fail("value " + std::to_string(x) + " is out of range for UInt8");
  std::get<Values<std::uint8_t>>(out_->fixed).push_back(static_cast<std::uint8_t>(x));
  return {};
}

// Walks the chunk page by page until `rows` rows are decoded; bytes after that are not looked at,
// and 0 rows reads nothing. Repeated calls append to the same column. A page's rows are added to
// out_->length only once it has decoded whole, so after an error the value storage can be longer
// than the length says.
ColumnDecoder::Status ColumnDecoder::read_chunk(std::span<const std::uint8_t> chunk, Codec codec, std::int64_t rows) {
  // A dictionary belongs to its chunk, so indices in this chunk must not reach the previous one.
  // The texts of earlier dictionaries stay in the text storage, because rows already decoded point
  // at them.
  have_dictionary_ = false;
  dictionary_size_ = 0;
  const std::size_t start_rows = out_->length;
  const auto expected_rows = static_cast<std::size_t>(rows);
  // Room for the chunk's rows up front; the claim is capped, as it is not
  // yet backed by decoded pages.
  const std::size_t room = std::min<std::size_t>(expected_rows, std::size_t{1} << 20);
  std::visit(
      [&](auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) v.reserve(v.size() + room);
      },
      out_->fixed);
  if (column_.optional) validity_.reserve(validity_.size() + room);
  std::size_t pos = 0;
  while (out_->length - start_rows < expected_rows) {
    // Refreshed before each page; read_data_page() measures the page's value count against it,
    // which is also what keeps the loop's subtraction from wrapping.
    rows_left_ = expected_rows - (out_->length - start_rows);
    if (pos >= chunk.size()) {
      return fail("column chunk ends after " + std::to_string(out_->length - start_rows) + " of " +
                  std::to_string(expected_rows) + " values");
    }
    std::size_t header_size = 0;
    auto header = decode_page_header(chunk.subspan(pos), header_size);
    if (!header) return fail("corrupt page header: " + header.error());
    const PageHeader& h = *header;
    pos += header_size;
    // The signs are tested first, because a negative size cast to std::size_t would become a huge
    // number.
    if (h.compressed_page_size < 0 || h.uncompressed_page_size < 0 ||
        static_cast<std::size_t>(h.compressed_page_size) > chunk.size() - pos) {
      return fail("page of " + std::to_string(h.compressed_page_size) + " bytes runs past its column chunk");
    }
    const auto body = chunk.subspan(pos, static_cast<std::size_t>(h.compressed_page_size));
    // Moves past the body before the page type is looked at, so that a skipped page still advances
    // the loop.
    pos += body.size();
    const bool is_data = h.type == PageType::DataPage || h.type == PageType::DataPageV2;
    if (h.type != PageType::DictionaryPage && !is_data) continue;  // index pages and the like
    if (!h.has_type_header) return fail("page header lacks the header of its page type");
    Status st =
        h.type == PageType::DictionaryPage ? read_dictionary_page(h, body, codec) : read_data_page(h, body, codec);
    if (!st) return st;
  }
  return {};
}

// Leaves the dictionary in one of two forms: texts are added to the column's text storage and
// found through dictionary_first_text_, while fixed-width values stay as raw bytes in
// dictionary_page_ for the rest of the chunk. have_dictionary_ is set last, so a page that failed
// halfway is not used.
ColumnDecoder::Status ColumnDecoder::read_dictionary_page(const PageHeader& h, std::span<const std::uint8_t> body,
                                                          Codec codec) {
  if (have_dictionary_) return fail("a second dictionary page in one column chunk");
  if (h.encoding != Encoding::Plain && h.encoding != Encoding::PlainDictionary) {
    return fail("unsupported dictionary page encoding " + encoding_name(h.encoding));
  }
  if (h.num_values < 0) return fail("dictionary page with a negative value count");
  if (auto ok = check_page_size(h, static_cast<std::size_t>(h.num_values)); !ok) return ok;
  const auto size = static_cast<std::size_t>(h.uncompressed_page_size);
  const auto n = static_cast<std::size_t>(h.num_values);
  if (column_.physical == PhysicalType::ByteArray) {
    // Each text takes its 4-byte length at least; they are kept for the
    // column, with an 8-byte offset each.
    if (n > size / 4) return fail("dictionary page holds fewer than its " + std::to_string(n) + " values");
    // Rows hold text indices as 32-bit keys, so the number of texts over all chunks must stay
    // within that range.
    if (n > static_cast<std::size_t>(INT32_MAX) - text_offsets_.size()) {
      return fail("more than 2147483647 texts in one column");
    }
    if (auto ok = take_text_budget(size + 8 * std::uint64_t{n}, "its dictionary page's texts"); !ok) return ok;
  }
  if (auto ok = check_page_budget(h, 0); !ok) return ok;
  if (auto ok = decompress_page(codec, body, size, dictionary_page_); !ok) return fail(ok.error());
  if (column_.physical == PhysicalType::ByteArray) {
    // The number of texts held so far is the index the next add_text() returns: 1 in a fresh
    // column, or 6 after five texts were read. Every entry is added, duplicates too, so dictionary
    // value i is text dictionary_first_text_ + i.
    dictionary_first_text_ = text_offsets_.size() - 1;
    text_offsets_.reserve(text_offsets_.size() + n);
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The first test must come first: it guarantees size - p - 4 does not wrap in the second.
      // Together they keep p at or below size after each step.
      if (size - p < 4 || le32(dictionary_page_.data() + p) > size - p - 4) {
        return fail("dictionary page ends inside value " + std::to_string(i) + " of " + std::to_string(n));
      }
      const std::uint32_t len = le32(dictionary_page_.data() + p);
      std::string_view s(reinterpret_cast<const char*>(dictionary_page_.data() + p + 4), len);
      if (!core::is_well_formed_utf8(s)) return fail("dictionary value " + std::to_string(i) + " is not valid UTF-8");
      add_text(s);
      p += 4 + len;
    }
  } else {
    const std::size_t w = physical_width(column_.physical);
    if (w == 0) return fail("dictionary page in a " + physical_type_name(column_.physical) + " column");
    // Once this holds, any index below dictionary_size_ has all its bytes inside the page, which
    // the lookups in append_dictionary_indices() rely on.
    if (n > size / w) return fail("dictionary page holds fewer than its " + std::to_string(n) + " values");
  }
  dictionary_size_ = n;
  have_dictionary_ = true;
  return {};
}

// Returns false when the page does not qualify, with nothing changed, and the caller takes the
// general path. True means the page was dealt with and `status` holds the outcome, good or bad. It
// needs no scratch buffer, so it runs before the page budget check.
bool ColumnDecoder::try_direct_page(const PageHeader& h, std::span<const std::uint8_t> body, Codec codec,
                                    Status& status) {
  const std::size_t w = physical_width(column_.physical);
  // Bytes can go straight into the column only if no levels precede them, no nulls need gaps and
  // the stored width is the width in memory. A UInt8 column stored as Int32 fails the last test
  // with 4 against 1.
  if (column_.optional || h.encoding != Encoding::Plain || w == 0 || w != column_.type.fixed_width()) return false;
  const auto n = static_cast<std::size_t>(h.num_values);
  std::span<const std::uint8_t> values = body;
  bool compressed = codec != Codec::Uncompressed;
  if (h.type == PageType::DataPageV2) {
    // A V2 page that states levels goes to the general path, which validates the lengths and steps
    // over them.
    if (h.repetition_levels_byte_length != 0 || h.definition_levels_byte_length != 0) return false;
    compressed = compressed && h.is_compressed;
  }
  // An exact match is required, since the output has room for n values and no more: 100 Int64
  // values must state 800 bytes.
  if (static_cast<std::size_t>(h.uncompressed_page_size) != n * w) return false;
  const Codec page_codec = compressed ? codec : Codec::Uncompressed;
  // A codec whose size the check only bounds is decoded into the page
  // buffer as it grows, not into room taken for the stated size.
  if (!size_proven_by_check(page_codec)) return false;
  // Runs before grow_fixed(), so the column does not grow for a stated size that the compressed
  // bytes contradict.
  if (auto ok = check_uncompressed_size(page_codec, values, n * w); !ok) {
    status = fail(ok.error());
    return true;
  }
  std::uint8_t* at = grow_fixed(n);
  if (auto ok = decompress_into(page_codec, values, at, n * w); !ok) {
    // Removes the partly written values, so that the storage again matches out_->length.
    grow_fixed_undo(n);
    status = fail(ok.error());
  }
  if (status) out_->length += n;
  return true;
}

// Example: for 100 Int32 values the limit is 100 * (4 + 16) + 4096 = 6096 bytes. Types of width 0
// pass untested, as a text may have any length; the budget limits those pages.
ColumnDecoder::Status ColumnDecoder::check_page_size(const PageHeader& h, std::size_t values) const {
  // Values of a fixed width take no more than their width each, plus the
  // levels and run headers around them (a few bytes a value at the very
  // worst); a page that states more than that is a lie, refused before a
  // buffer of that size is allocated or a stream decoded to fill it.
  const std::size_t w = physical_width(column_.physical);
  if (w == 0) return {};
  const std::uint64_t most = static_cast<std::uint64_t>(values) * (w + kMaxOverheadPerValue) + kMaxOverheadPerPage;
  if (static_cast<std::uint64_t>(h.uncompressed_page_size) > most) {
    return fail("corrupt page: it states " + std::to_string(h.uncompressed_page_size) + " uncompressed bytes for " +
                std::to_string(values) + " values of " + std::to_string(w) + " bytes");
  }
  return {};
}

// Finds where levels and values lie, decodes the levels, appends the present values, then opens
// gaps for the nulls. V1 compresses levels and values together, with a 4-byte length before the
// levels; V2 keeps its levels uncompressed in front, with their length in the header.
ColumnDecoder::Status ColumnDecoder::read_data_page(const PageHeader& h, std::span<const std::uint8_t> body,
                                                    Codec codec) {
  if (h.num_values < 0) return fail("data page with a negative value count");
  const auto n = static_cast<std::size_t>(h.num_values);
  // Nothing is sized from the count before it is known to fit the row group.
  if (n > rows_left_) {
    return fail("page holds " + std::to_string(n) + " values, more than the " + std::to_string(rows_left_) +
                " rows left in its row group");
  }
  if (auto ok = check_page_size(h, n); !ok) return ok;
  Status status;
  if (try_direct_page(h, body, codec, status)) return status;
  if (auto ok = check_page_budget(h, n); !ok) return ok;

  std::span<const std::uint8_t> levels_data;
  std::span<const std::uint8_t> values;
  const auto size = static_cast<std::size_t>(h.uncompressed_page_size);
  if (h.type == PageType::DataPage) {
    if (auto ok = decompress_page(codec, body, size, page_); !ok) return fail(ok.error());
    values = page_;
    if (column_.optional) {
      if (h.definition_level_encoding != Encoding::Rle) {
        return fail("unsupported definition level encoding " + encoding_name(h.definition_level_encoding));
      }
      // The 4 bytes of the length must exist before they are read. With a length of 3, the levels
      // are bytes 4 to 6 and the values start at byte 7.
      if (values.size() < 4 || le32(values.data()) > values.size() - 4) {
        return fail("definition levels run past the page");
      }
      levels_data = values.subspan(4, le32(values.data()));
      values = values.subspan(4 + levels_data.size());
    }
  } else {
    const auto rep = h.repetition_levels_byte_length;
    const auto def = h.definition_levels_byte_length;
    // The sum is compared with both sizes because each is cut by it below: `body` when the values
    // are sliced out, and `size` when the levels are subtracted from it.
    if (rep < 0 || def < 0 || static_cast<std::size_t>(rep) + static_cast<std::size_t>(def) > body.size() ||
        static_cast<std::size_t>(rep) + static_cast<std::size_t>(def) > size) {
      return fail("level lengths of a V2 page exceed the page");
    }
    if (rep != 0) return fail("repetition levels in a flat column");
    if (column_.optional) levels_data = body.subspan(0, static_cast<std::size_t>(def));
    // Skips the level bytes in a required column as well, where they are not decoded.
    const auto compressed_values = body.subspan(static_cast<std::size_t>(def));
    const std::size_t values_size = size - static_cast<std::size_t>(def);
    if (h.is_compressed && codec != Codec::Uncompressed) {
      if (auto ok = decompress_page(codec, compressed_values, values_size, page_); !ok) return fail(ok.error());
      values = page_;
    } else {
      values = compressed_values;
    }
  }

  std::size_t present = n;
  if (column_.optional) {
    if (auto ok = decode_levels(levels_data, n); !ok) return ok;
    // Nulls take no space in the value data, so the encoders' count is the number of present rows.
    // The sum gives that number as long as each level is 0 or 1.
    present = 0;
    for (std::size_t i = 0; i < n; ++i) present += levels_[i];
  }
  if (auto ok = append_values(h.encoding, values, present); !ok) return ok;
  if (column_.optional) {
    // Must follow append_values() directly, since spread() takes the last `present` values in the
    // storage to be this page's.
    if (present < n) spread(std::span<const std::uint8_t>(levels_.data(), n), present);
    if (present == n) {
      // Validity grows by n for each page of an optional column, all present or not, to stay in
      // step with the rows; finish() counts its bits over the whole length.
      validity_.append_value(true, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) validity_.push_back(levels_[i] != 0);
    }
  }
  out_->length += n;
  return {};
}

ColumnDecoder::Status ColumnDecoder::decode_levels(std::span<const std::uint8_t> data, std::size_t count) {
  levels_.resize(count);
  RleDecoder d(data, 1);
  // A short decode is an error because levels_ is reused: the tail could still hold levels of an
  // earlier page.
  if (d.decode(levels_.data(), count) != count) {
    return fail("definition levels hold fewer than the page's " + std::to_string(count) + " values");
  }
  return {};
}

// `count` is the number of present values, not rows. On success each branch appends exactly that
// many, which the caller needs before it spreads them.
ColumnDecoder::Status ColumnDecoder::append_values(Encoding encoding, std::span<const std::uint8_t> data,
                                                   std::size_t count) {
  switch (encoding) {
    case Encoding::Plain:
      return append_plain(data, count);
    case Encoding::PlainDictionary:
    case Encoding::RleDictionary:
      return append_dictionary_indices(data, count);
    case Encoding::Rle:
      if (column_.physical == PhysicalType::Boolean) return append_rle_booleans(data, count);
      return fail("RLE values in a " + physical_type_name(column_.physical) + " column");
    case Encoding::ByteStreamSplit:
      return append_byte_stream_split(data, count);
    default:
      return fail("unsupported encoding " + encoding_name(encoding));
  }
}

// BYTE_STREAM_SPLIT: byte b of value i stands at b * count + i; the values
// are gathered back into their PLAIN layout.
ColumnDecoder::Status ColumnDecoder::append_byte_stream_split(std::span<const std::uint8_t> data, std::size_t count) {
  const PhysicalType t = column_.physical;
  if (t != PhysicalType::Int32 && t != PhysicalType::Int64 && t != PhysicalType::Float && t != PhysicalType::Double) {
    return fail("BYTE_STREAM_SPLIT values in a " + physical_type_name(t) + " column");
  }
  const std::size_t w = physical_width(t);
  // The division rules out a count too large before count * w is computed; the second test then
  // demands the exact size, as the position of every stream depends on it.
  if (count > data.size() / w || data.size() != count * w) {
    return fail("BYTE_STREAM_SPLIT values hold " + std::to_string(data.size()) + " bytes, not the page's " +
                std::to_string(count) + " values");
  }
  split_.resize(data.size());
  for (std::size_t b = 0; b < w; ++b) {
    const std::uint8_t* stream = data.data() + b * count;
    // With two Int32 values, input byte 5 is b = 2, i = 1 (2 * 2 + 1), and goes to 1 * 4 + 2 = 6,
    // the third byte of the second value. Passing the result to append_plain() gives UInt8 columns
    // their range check too.
    for (std::size_t i = 0; i < count; ++i) split_[i * w + b] = stream[i];
  }
  return append_plain(split_, count);
}

ColumnDecoder::Status ColumnDecoder::append_plain(std::span<const std::uint8_t> data, std::size_t count) {
  auto short_data = [&] { return fail("PLAIN values end before the page's " + std::to_string(count) + " values"); };
  switch (column_.physical) {
    case PhysicalType::Boolean: {
      // Booleans are packed eight to a byte, lowest bit first. Ten values need (10 + 7) / 8 = 2
      // bytes, and value 10 would be bit 2 of byte 1.
      if ((count + 7) / 8 > data.size()) return short_data();
      for (std::size_t i = 0; i < count; ++i) out_->bits.push_back((data[i >> 3] >> (i & 7)) & 1u);
      return {};
    }
    case PhysicalType::Int32:
    case PhysicalType::Int64:
    case PhysicalType::Float:
    case PhysicalType::Double: {
      const std::size_t w = physical_width(column_.physical);
      if (count > data.size() / w) return short_data();
      if (column_.type.kind() == TypeKind::UInt8) {
        for (std::size_t i = 0; i < count; ++i) {
          if (auto ok = push_uint8(static_cast<std::int32_t>(le32(data.data() + 4 * i))); !ok) return ok;
        }
        return {};
      }
      // An empty page is left out because memcpy must not be given null pointers, even for 0
      // bytes, and empty storage may have one.
      if (count > 0) std::memcpy(grow_fixed(count), data.data(), count * w);
      return {};
    }
    case PhysicalType::ByteArray: {
      // The page bounds the text bytes and the number of values; only the
      // page's `count` values are read, whatever follows them.
      if (count > data.size() / 4) return short_data();
      if (count > static_cast<std::size_t>(INT32_MAX) - text_offsets_.size()) {
        return fail("more than 2147483647 texts in one column");
      }
      if (auto ok = take_text_budget(data.size() + 8 * std::uint64_t{count}, "the page's texts"); !ok) return ok;
      text_chars_.reserve(text_chars_.size() + data.size());
      text_offsets_.reserve(text_offsets_.size() + count);
      auto& keys = std::get<Values<std::int32_t>>(out_->fixed);
      std::size_t p = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (data.size() - p < 4 || le32(data.data() + p) > data.size() - p - 4) return short_data();
        const std::uint32_t len = le32(data.data() + p);
        std::string_view s(reinterpret_cast<const char*>(data.data() + p + 4), len);
        if (!core::is_well_formed_utf8(s)) return fail("value " + std::to_string(i) + " is not valid UTF-8");
        // Each PLAIN value becomes a text of its own, even when it repeats an earlier one; only
        // finish() merges equal texts, and only for Dictionary columns.
        keys.push_back(add_text(s));
        p += 4 + len;
      }
      return {};
    }
    default:
      return fail("cannot decode " + physical_type_name(column_.physical) + " values");
  }
}

// The data is one byte of bit width followed by the run-encoded indices. All indices are decoded
// and checked before the first is used, so the copying below needs no bounds checks.
ColumnDecoder::Status ColumnDecoder::append_dictionary_indices(std::span<const std::uint8_t> data, std::size_t count) {
  if (!have_dictionary_) return fail("dictionary-encoded page without a dictionary page");
  // Tested before the data is looked at, since a page whose rows are all null may carry no index
  // bytes at all.
  if (count == 0) return {};
  if (data.empty()) return fail("dictionary indices missing");
  const int bit_width = data[0];
  if (bit_width > 32) return fail("dictionary index bit width " + std::to_string(bit_width) + " exceeds 32");
  indices_.resize(count);
  RleDecoder d(data.subspan(1), bit_width);
  if (d.decode(indices_.data(), count) != count) {
    return fail("dictionary indices hold fewer than the page's " + std::to_string(count) + " values");
  }
  for (std::size_t i = 0; i < count; ++i) {
    // An empty dictionary has size 0 and so refuses every index.
    if (indices_[i] >= dictionary_size_) {
      return fail("dictionary index " + std::to_string(indices_[i]) + " is outside the " +
                  std::to_string(dictionary_size_) + " dictionary values");
    }
  }
  if (column_.physical == PhysicalType::ByteArray) {
    // Rows point at the dictionary's texts; none is copied.
    auto& keys = std::get<Values<std::int32_t>>(out_->fixed);
    for (std::size_t i = 0; i < count; ++i) {
      // With the dictionary's first text at 6, index 2 becomes key 8. The sum fits 32 bits,
      // because the dictionary page was refused if its texts would pass that limit.
      keys.push_back(static_cast<std::int32_t>(dictionary_first_text_ + indices_[i]));
    }
    return {};
  }
  const std::size_t w = physical_width(column_.physical);
  if (column_.type.kind() == TypeKind::UInt8) {
    for (std::size_t i = 0; i < count; ++i) {
      if (auto ok = push_uint8(static_cast<std::int32_t>(le32(dictionary_page_.data() + 4 * indices_[i]))); !ok) {
        return ok;
      }
    }
    return {};
  }
  std::uint8_t* at = grow_fixed(count);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(at + w * i, dictionary_page_.data() + w * indices_[i], w);
  return {};
}

// The runs follow a 4-byte length, which is checked against the data before it is used to slice.
// They are unpacked to one byte a value, then appended as bits.
ColumnDecoder::Status ColumnDecoder::append_rle_booleans(std::span<const std::uint8_t> data, std::size_t count) {
  if (data.size() < 4 || le32(data.data()) > data.size() - 4) return fail("RLE boolean data runs past the page");
  std::vector<std::uint8_t> bits(count);
  RleDecoder d(data.subspan(4, le32(data.data())), 1);
  if (d.decode(bits.data(), count) != count) {
    return fail("RLE booleans hold fewer than the page's " + std::to_string(count) + " values");
  }
  for (std::size_t i = 0; i < count; ++i) out_->bits.push_back(bits[i] != 0);
  return {};
}

// REQUIRES: exactly `present` levels are nonzero. Works in place from the last row to the first: a
// value only moves to an equal or later position, so none is overwritten before it is read. For
// levels 1, 0, 1 and values 7, 9, the storage grows to 7, 9, 0; row 2 takes 9, row 1 the filler,
// row 0 keeps 7, giving 7, 0, 9.
void ColumnDecoder::spread(std::span<const std::uint8_t> levels, std::size_t present) {
  const std::size_t n = levels.size();
  switch (out_->type.kind()) {
    case TypeKind::Boolean: {
      Bitmap& b = out_->bits;
      const std::size_t old = b.size() - present;
      b.append_value(false, n - present);
      std::size_t k = present;
      for (std::size_t i = n; i-- > 0;) b.set(old + i, levels[i] ? b.get(old + --k) : false);
      return;
    }
    default:  // texts too: their keys, key 0 being the empty text
      std::visit(
          [&](auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (!std::is_same_v<V, std::monostate>) {
              using T = typename V::value_type;
              const std::size_t old = v.size() - present;
              v.resize(old + n);
              std::size_t k = present;
              for (std::size_t i = n; i-- > 0;) v[old + i] = levels[i] ? v[old + --k] : T{};
            }
          },
          out_->fixed);
      return;
  }
}

// Moves the buffers into the array and leaves out_ null, so it must be the last call on the
// decoder: another read_chunk() or finish() would dereference the null pointer.
Array ColumnDecoder::finish() {
  if (column_.optional) {
    out_->null_count = out_->length - validity_.count_set(0, out_->length);
    // Without nulls the bitmap is not handed over; an empty validity stands for "every row
    // present", as the loop over the rows below reads it.
    if (out_->null_count > 0) out_->validity = std::move(validity_);
  }
  if (out_->type.is_string()) {
    auto texts = std::make_shared<ArrayData>();
    texts->type = out_->type;
    // Counts the filler text at index 0 too, so the rows' keys are valid as they stand.
    texts->length = text_offsets_.size() - 1;
    texts->offsets = std::move(text_offsets_);
    texts->chars = std::move(text_chars_);
    out_->dictionary = std::make_shared<const Array>(std::move(texts));
  } else if (out_->type.kind() == TypeKind::Dictionary) {
    // Dictionary-encode the decoded texts: values in order of first
    // appearance, each distinct text copied once.
    const StringValues texts(text_offsets_.data(), text_chars_.data(), text_offsets_.size() - 1);
    // The map's keys are views into text_chars_, so that buffer must not change while the map is
    // in use. For rows pointing at texts "b", "a", "b", the values become "b", "a" and the keys 0,
    // 1, 0.
    std::unordered_map<std::string_view, std::int32_t> index;
    std::vector<std::string> values;
    auto& keys = std::get<Values<std::int32_t>>(out_->fixed);
    for (std::size_t i = 0; i < out_->length; ++i) {
      // Null rows are passed over before the lookup, so the filler text does not enter the
      // dictionary unless a present row holds an equal text.
      if (!out_->validity.empty() && !out_->validity.get(i)) {
        keys[i] = 0;
        continue;
      }
      const std::string_view s = texts[static_cast<std::size_t>(keys[i])];
      auto [it, inserted] = index.emplace(s, static_cast<std::int32_t>(values.size()));
      if (inserted) values.emplace_back(s);
      // Overwrites the text index with the dictionary key in the same slot; each row is read once,
      // before its slot is written.
      keys[i] = it->second;
    }
    if (values.empty() && out_->length > 0) values.emplace_back();  // keys of null rows stay in range
    out_->dictionary = std::make_shared<const Array>(Array::from_strings(values, {}, out_->type.value_type()));
  }
  Array out(std::move(out_));
  out_ = nullptr;
  return out;
}

}  // namespace qx::arrow::parquet
