// The codecs under the Parquet layer: base64, the Thrift compact protocol
// (caps on nesting and lengths), the RLE / bit-packed hybrid, Snappy length
// checks, the page codecs (GZIP, BROTLI, ZSTD, LZ4_RAW) and the embedded
// Arrow schema (FlatBuffer IPC message).
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <random>

#include "arrow/arrow_schema_ipc.hpp"
#include "arrow/base64.hpp"
#include "arrow/page_codec.hpp"
#include "arrow/parquet_metadata.hpp"
#include "arrow/rle_hybrid.hpp"
#include "arrow/thrift_compact.hpp"

namespace qx::arrow {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648VectorsAndRejects) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), coded);
    EXPECT_EQ(base64_decode(coded), bytes_of(plain)) << coded;
    std::string unpadded = coded;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(base64_decode(unpadded), bytes_of(plain)) << unpadded;
  }
  for (const std::string bad : {"Zm9v!", "Z", "Zm=9", "Zg===", "Zm9 v", "=Zg="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(ThriftCompact, PageHeaderRoundTrip) {
  parquet::PageHeader h;
  h.type = parquet::PageType::DataPage;
  h.uncompressed_page_size = 1 << 20;
  h.compressed_page_size = 12345;
  h.num_values = 131072;
  h.encoding = parquet::Encoding::Plain;
  std::vector<std::uint8_t> out;
  parquet::encode_page_header(h, out);
  out.push_back(0xAB);  // the page body follows the header
  std::size_t size = 0;
  const auto back = parquet::decode_page_header(out, size);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(size, out.size() - 1);
  EXPECT_TRUE(back->has_type_header);
  EXPECT_EQ(back->uncompressed_page_size, h.uncompressed_page_size);
  EXPECT_EQ(back->compressed_page_size, h.compressed_page_size);
  EXPECT_EQ(back->num_values, h.num_values);
}

TEST(ThriftCompact, SkipsUnknownFieldsAndCapsNestingAndLengths) {
  // field 1 (i32) = 7, then an unknown field 9 holding a struct with a list
  // of two strings and a nested struct; then the reader must see field 1 only.
  std::vector<std::uint8_t> ok = {0x15, 0x0E, 0x8C, 0x19, 0x28, 0x01, 'a', 0x01,
                                  'b',  0x1C, 0x15, 0x02, 0x00, 0x00, 0x00};
  thrift::ThriftReader r(ok);
  std::int32_t seen = 0;
  r.read_struct([&](std::int16_t id, std::uint8_t) {
    if (id != 1) return false;
    seen = r.read_i32();
    return true;
  });
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seen, 7);

  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 40; ++i) deep.push_back(0x1C);  // field 1: struct, nested
  const std::vector<Case> cases = {
      {deep, "nesting deeper than 32 levels"},
      {{0x19, 0xF8, 0xFF, 0xFF, 0x03}, "list of 65535 elements is longer than the 0 bytes left"},
      {{0x18, 0x64, 'a'}, "binary longer than the bytes left"},
      {{0x15}, "unexpected end of data at byte 1"},
      {{0x1D}, "invalid field type 13"},
  };
  for (const auto& c : cases) {
    thrift::ThriftReader bad(c.bytes);
    bad.read_struct([](std::int16_t, std::uint8_t) { return false; });
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), c.error);
  }
}

TEST(RleHybrid, RoundTripsRunsAndPackedGroups) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint8_t> values(1 + rng() % 300);
    for (auto& v : values) {
      // Long runs and noise alternate.
      v = (rng() % 4 == 0) ? static_cast<std::uint8_t>(rng() % 2) : (values.size() % 2 ? 1 : 0);
    }
    std::vector<std::uint8_t> coded;
    parquet::rle_encode(values, 1, coded);
    parquet::RleDecoder d(coded, 1);
    std::vector<std::uint8_t> back(values.size());
    ASSERT_EQ(d.decode(back.data(), back.size()), values.size());
    EXPECT_EQ(back, values);
  }
}

TEST(RleHybrid, DecodesHandWrittenRunsAndStopsWhereDataEnds) {
  // Bit width 3: an RLE run of 4 fives, then one bit-packed group 0..7.
  const std::vector<std::uint8_t> coded = {0x08, 0x05, 0x03, 0x88, 0xC6, 0xFA};
  parquet::RleDecoder d(coded, 3);
  std::vector<std::uint32_t> out(12);
  ASSERT_EQ(d.decode(out.data(), out.size()), 12u);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{5, 5, 5, 5, 0, 1, 2, 3, 4, 5, 6, 7}));
  // The same with the packed group cut short: only whole values come out.
  parquet::RleDecoder cut(std::span<const std::uint8_t>(coded).first(5), 3);
  EXPECT_EQ(cut.decode(out.data(), out.size()), 9u);
}

TEST(PageCodec, ChecksTheSnappyLengthBeforeAnythingIsAllocated) {
  Values<std::uint8_t> coded;
  parquet::snappy_compress_append(bytes_of("hello hello hello hello"), coded);
  EXPECT_TRUE(parquet::check_uncompressed_size(parquet::Codec::Snappy, coded, 23).has_value());
  EXPECT_EQ(parquet::check_uncompressed_size(parquet::Codec::Snappy, coded, 24).error(),
            "corrupt Snappy data: it holds 23 bytes, the page header states 24");
  EXPECT_EQ(parquet::check_uncompressed_size(parquet::Codec::Snappy, coded, 1u << 30).error(),
            "corrupt Snappy data: the page states 1073741824 uncompressed bytes, more than " +
                std::to_string(coded.size()) +
                " Snappy bytes can hold");
  EXPECT_FALSE(parquet::check_uncompressed_size(parquet::Codec::Uncompressed, coded, coded.size() + 1).has_value());
  // A stream whose length preamble claims 2^31 bytes.
  const std::vector<std::uint8_t> claim = {0x80, 0x80, 0x80, 0x80, 0x08, 0x00};
  EXPECT_FALSE(parquet::check_uncompressed_size(parquet::Codec::Snappy, claim, 100).has_value());
}

// A ZSTD frame of 17 bytes that declares 2 GiB: refused from its length
// alone when the page states as much, and by its declared size otherwise.
TEST(PageCodec, ChecksZstdClaimsBeforeAnythingIsAllocated) {
  std::vector<std::uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0x80, 0, 0, 0, 0};
  const std::uint32_t block = 1u | (1u << 1) | (1000u << 3);  // last block, RLE of 1000 bytes
  frame.insert(frame.end(), {static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8),
                             static_cast<std::uint8_t>(block >> 16), 0x00});
  const std::size_t two_gib = std::size_t{1} << 31;
  EXPECT_EQ(parquet::check_uncompressed_size(parquet::Codec::Zstd, frame, two_gib).error(),
            "corrupt ZSTD data: the page states 2147483648 uncompressed bytes, more than 17 ZSTD bytes can hold");
  EXPECT_EQ(parquet::check_uncompressed_size(parquet::Codec::Zstd, frame, 1000).error(),
            "corrupt ZSTD data: its frame holds 2147483648 bytes, the page header states 1000");
}

// A payload compressed by each codec's own library, as a writer would.
std::vector<std::uint8_t> compress_with(parquet::Codec codec, const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out;
  switch (codec) {
    case parquet::Codec::Gzip: {
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
      out.resize(deflateBound(&z, in.size()) + 32);
      z.next_in = const_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      break;
    }
    case parquet::Codec::Brotli: {
      std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
      out.resize(n);
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &n, out.data());
      out.resize(n);
      break;
    }
    case parquet::Codec::Zstd:
      out.resize(ZSTD_compressBound(in.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
      break;
    case parquet::Codec::Lz4Raw:
      out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
      out.resize(static_cast<std::size_t>(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                                               reinterpret_cast<char*>(out.data()),
                                                               static_cast<int>(in.size()),
                                                               static_cast<int>(out.size()))));
      break;
    default:
      ADD_FAILURE() << "no compressor for " << parquet::codec_name(codec);
  }
  return out;
}

TEST(PageCodec, EachCodecRoundTripsAndRefusesWrongSizesAndCutStreams) {
  std::vector<std::uint8_t> payload(70000);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 251 < 40 ? rng() : i % 7);
  for (const auto codec :
       {parquet::Codec::Gzip, parquet::Codec::Brotli, parquet::Codec::Zstd, parquet::Codec::Lz4Raw}) {
    SCOPED_TRACE(parquet::codec_name(codec));
    ASSERT_TRUE(parquet::codec_supported(codec));
    const auto coded = compress_with(codec, payload);
    ASSERT_FALSE(coded.empty());
    ASSERT_TRUE(parquet::check_uncompressed_size(codec, coded, payload.size()).has_value());
    std::vector<std::uint8_t> out(payload.size());
    ASSERT_TRUE(parquet::decompress_into(codec, coded, out.data(), out.size()).has_value());
    EXPECT_EQ(out, payload);
    // A header stating one byte more or less than the stream holds.
    for (const std::size_t stated : {payload.size() - 1, payload.size() + 1}) {
      std::vector<std::uint8_t> other(stated);
      const bool checked = parquet::check_uncompressed_size(codec, coded, stated).has_value();
      EXPECT_FALSE(checked && parquet::decompress_into(codec, coded, other.data(), other.size()).has_value())
          << "stated " << stated;
    }
    // A stated size no stream of this length can reach is refused before
    // anything is allocated (LZ4 and deflate by their densest expansion,
    // ZSTD by the frame's declared size, Brotli by counting).
    EXPECT_FALSE(parquet::check_uncompressed_size(codec, coded, std::size_t{1} << 40).has_value());
    // Every cut of the stream fails.
    for (std::size_t n = 0; n < coded.size(); n += 1 + coded.size() / 61) {
      const auto cut = std::span(coded).first(n);
      const bool checked = parquet::check_uncompressed_size(codec, cut, payload.size()).has_value();
      EXPECT_FALSE(checked && parquet::decompress_into(codec, cut, out.data(), out.size()).has_value())
          << "cut at " << n;
    }
  }
  EXPECT_FALSE(parquet::codec_supported(parquet::Codec::Lzo));
  EXPECT_FALSE(parquet::codec_supported(parquet::Codec::Lz4));
}

// decompress_page decodes GZIP and LZ4_RAW into a buffer that grows with
// the output: a payload that compresses far beyond the first guess takes
// several rounds and still comes out exactly, and a stated size one off or
// a cut stream is refused as with the other codecs.
TEST(PageCodec, DecompressPageGivesExactlyTheStatedSize) {
  std::vector<std::uint8_t> compressible(3 << 20);
  for (std::size_t i = 0; i < compressible.size(); ++i) compressible[i] = static_cast<std::uint8_t>(i / 4096);
  for (const auto codec : {parquet::Codec::Gzip, parquet::Codec::Brotli, parquet::Codec::Zstd,
                           parquet::Codec::Lz4Raw}) {
    SCOPED_TRACE(parquet::codec_name(codec));
    const auto coded = compress_with(codec, compressible);
    ASSERT_LT(coded.size() * 8, compressible.size()) << "more than the first guess";
    arrow::Values<std::uint8_t> out;
    ASSERT_TRUE(parquet::decompress_page(codec, coded, compressible.size(), out).has_value());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), compressible.begin(), compressible.end()));
    for (const std::size_t stated : {compressible.size() - 1, compressible.size() + 1}) {
      EXPECT_FALSE(parquet::decompress_page(codec, coded, stated, out).has_value()) << "stated " << stated;
    }
    for (std::size_t n = 0; n < coded.size(); n += 1 + coded.size() / 17) {
      EXPECT_FALSE(parquet::decompress_page(codec, std::span(coded).first(n), compressible.size(), out).has_value())
          << "cut at " << n;
    }
  }
}

TEST(EmbeddedArrowSchema, RoundTripsFieldsAndOrderedMetadata) {
  const Schema schema({{"b", DataType::boolean(), true},
                       {"i", DataType::int32(), false},
                       {"l", DataType::int64(), true},
                       {"u", DataType::uint8(), false},
                       {"f", DataType::float32(), true},
                       {"d\xce\xb3", DataType::float64(), false},
                       {"s", DataType::utf8(), true},
                       {"ls", DataType::large_utf8(), false}},
                      Metadata{{"z", "last letter"}, {"a", ""}, {"tarvelin.observables", "[]"}});
  const auto text = encode_arrow_schema(schema);
  ASSERT_TRUE(text.has_value());
  const auto back = decode_arrow_schema(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, schema);

  // The older framing, without the continuation marker, reads the same.
  auto framed = *base64_decode(*text);
  ASSERT_EQ(std::memcmp(framed.data(), "\xFF\xFF\xFF\xFF", 4), 0);
  framed.erase(framed.begin(), framed.begin() + 4);
  EXPECT_EQ(*decode_arrow_schema(base64_encode(framed)), schema);

  EXPECT_EQ(encode_arrow_schema(Schema({{"d", DataType::opaque("Date32"), true}})).error(),
            "field 'd' has type Date32, which the embedded schema cannot describe");
}

TEST(EmbeddedArrowSchema, RefusesMalformedMessages) {
  const auto good = *base64_decode(*encode_arrow_schema(Schema({{"x", DataType::float64(), false}})));
  auto long_length = good;
  long_length[4] = 0xF0;
  auto bad_root = good;
  bad_root[8] = 0xF0;
  bad_root[9] = 0xFF;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not base64!", "the value is not valid base64"},
      {base64_encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "the IPC message is shorter than its length prefix"},
      {base64_encode(long_length), "the IPC message claims"},
      {base64_encode(bad_root), "malformed Schema message: offset at byte 0 points outside the buffer"},
  };
  for (const auto& [text, error] : cases) {
    const auto r = decode_arrow_schema(text);
    ASSERT_FALSE(r.has_value()) << error;
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
  }
}

}  // namespace
}  // namespace qx::arrow
