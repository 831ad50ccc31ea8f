// Compressed records: the four codecs, the record loop and its messages.
#include "root/decompress.hpp"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <thread>

namespace qx::root {
namespace {

using B = std::vector<std::uint8_t>;

// The bytes run 0, 7, 1, 8, 2 and so on, and repeat every 13 positions because 7 and 13 share no
// factor. Every codec can therefore shrink them, and a test can rebuild the expected output from
// the length alone.
B sample(std::size_t n) {
  B d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>((i * 7) % 13);
  return d;
}

// Builds the 9-byte record header: two tag bytes, a zero, then c (stored size) and u (uncompressed
// size) as three bytes each, low byte first. A size of 5000 is 0x1388 and is written 0x88 0x13
// 0x00. The casts drop everything above 24 bits, so sizes must stay below 16777216.
B header(const char* tag, std::size_t c, std::size_t u) {
  return {static_cast<std::uint8_t>(tag[0]), static_cast<std::uint8_t>(tag[1]), 0,
          static_cast<std::uint8_t>(c),      static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16),
          static_cast<std::uint8_t>(u),      static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16)};
}

// Compresses raw with the codec named by the tag and puts the matching header in front. Any tag
// other than ZL, XZ or L4 is compressed with zstd, yet the header still carries the tag as given.
B record(const char* tag, const B& raw) {
  B data;
  std::string t(tag, 2);
  if (t == "ZL") {
    // compress2 takes n as the buffer's capacity and overwrites it with the compressed length,
    // which is why data is resized before and after the call.
    uLongf n = compressBound(raw.size());
    data.resize(n);
    compress2(data.data(), &n, raw.data(), raw.size(), 6);
    data.resize(n);
  } else if (t == "XZ") {
    data.resize(raw.size() + 1024);
    std::size_t pos = 0;
    // The encoder moves pos forward by what it writes, so pos must start at 0 and afterwards holds
    // the length of the stream.
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, raw.data(), raw.size(), data.data(), &pos, data.size());
    data.resize(pos);
  } else if (t == "L4") {
    // Eight bytes stay free in front of the LZ4 block for the checksum. The resize leaves them
    // zero, and no real checksum is ever computed here.
    data.resize(8 + LZ4_compressBound(static_cast<int>(raw.size())));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(data.data() + 8),
                                 static_cast<int>(raw.size()), static_cast<int>(data.size() - 8));
    data.resize(8 + n);
  } else {
    data.resize(ZSTD_compressBound(raw.size()));
    data.resize(ZSTD_compress(data.data(), data.size(), raw.data(), raw.size(), 3));
  }
  // The stored size counts all of data, so for L4 it includes the eight checksum bytes.
  B out = header(tag, data.size(), raw.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Turns either outcome into text, so one string comparison covers both: a success gives "ok" and
// can never match an expected error message.
std::string error_text(const B& input, std::uint64_t expected) {
  auto r = decompress_payload(input, expected);
  return r ? std::string("ok") : r.error().to_string();
}

TEST(Decompress, EveryAlgorithmRoundTrips) {
  const B raw = sample(5000);
  for (const char* tag : {"ZL", "XZ", "L4", "ZS"}) {
    auto out = decompress_payload(record(tag, raw), raw.size());
    ASSERT_TRUE(out) << tag << ": " << out.error().to_string();
    EXPECT_TRUE(std::equal(out->begin(), out->end(), raw.begin(), raw.end())) << tag;
  }
}

TEST(Decompress, RecordsAreConcatenated) {
  const B raw = sample(4000);
  B half1(raw.begin(), raw.begin() + 2000), half2(raw.begin() + 2000, raw.end());
  // The two records use different codecs, so the loop has to choose the decoder anew from each
  // header instead of keeping the first one.
  B input = record("ZL", half1);
  B second = record("ZS", half2);
  input.insert(input.end(), second.begin(), second.end());
  input.insert(input.end(), {1, 2, 3});  // fewer than 9 trailing bytes are ignored
  auto out = decompress_payload(input, raw.size());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(std::equal(out->begin(), out->end(), raw.begin(), raw.end()));
  // Input that ends after the first of two needed records.
  EXPECT_EQ(error_text(record("ZL", half1), raw.size()),
            "decompression error: total decompressed length 2000 != expected 4000");
}

TEST(Decompress, Messages) {
  const B raw = sample(100);
  B zl = record("ZL", raw);
  B damaged = zl;
  // Offsets 0 to 8 are the record header, and 9 and 10 the two-byte zlib header. Flipping 12 and
  // 13 leaves both intact and damages only the deflate data.
  damaged[12] ^= 0xff;
  damaged[13] ^= 0xff;
  // Seven bytes are claimed and seven are present, so the size check passes and the block fails
  // for being shorter than its eight checksum bytes.
  B l4_short = header("L4", 7, 10);
  l4_short.resize(9 + 7, 0);
  B cs = header("CS", 1, 1);
  // The one payload byte honours the header's size of 1, so the failure comes from the tag and not
  // from missing input.
  cs.push_back(0);
  // Tag bytes outside printable ASCII must show up as question marks in the message.
  B bad_tag = header("\xff\xfe", 1, 1);
  bad_tag.push_back(0);
  B claims = header("ZL", 100, 10);
  claims.resize(9 + 50, 0);
  B wrong_u = record("ZS", raw);
  wrong_u[6] = 99;  // frame holds 100 bytes, header says 99
  // Each input breaks one rule and satisfies the checks on sizes that could hide it. For example,
  // wrong_u asks for 100 bytes in total, so its claim of 99 fits and the mismatch is left for the
  // zstd decoder to find.
  struct Case {
    B input;
    std::uint64_t expected;
    std::string text;
  } cases[] = {
      {zl, 268435457, "decompression error: refusing to decompress 268435457 bytes (max 268435456)"},
      {claims, 10, "decompression error: compressed block claims 100 bytes but only 50 remain"},
      {record("ZL", raw), 50, "decompression error: uncompressed block size 100 exceeds remaining expected 50"},
      {l4_short, 10, "decompression error: LZ4 block too small for checksum header"},
      {cs, 1, "decompression error: unsupported compression algorithm: CS"},
      {bad_tag, 1, "decompression error: unsupported compression algorithm: ??"},
      {damaged, 100, "decompression error: zlib: corrupt deflate stream"},
      {wrong_u, 100, "decompression error: zstd(libzstd): expected 99 uncompressed bytes, got 100"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.input, c.expected), c.text);
}

TEST(Decompress, EdgeCases) {
  // Expected length 0: nothing is read.
  auto empty = decompress_payload(B{1, 2, 3}, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The 24-bit sizes are little-endian: 0x10 0x00 0x00 is 16.
  B h = header("ZL", 16, 0);
  EXPECT_EQ(h[3], 0x10);
  EXPECT_EQ(h[5], 0x00);
  // A zstd record with u = 0 is skipped without decoding.
  B input = header("ZS", 3, 0);
  // Three nines are not a zstd frame, so success shows that they were never decoded. The loop must
  // still step over them by the stored size to find the next header.
  input.insert(input.end(), {9, 9, 9});
  B rest = record("ZS", sample(10));
  input.insert(input.end(), rest.begin(), rest.end());
  auto out = decompress_payload(input, 10);
  ASSERT_TRUE(out) << out.error().to_string();
  // A damaged LZ4 checksum does not matter.
  B l4 = record("L4", sample(300));
  // Offset 9 is the first byte after the header, which for L4 is the first checksum byte.
  l4[9] ^= 0xff;
  EXPECT_TRUE(decompress_payload(l4, 300));
  // 256 MiB exactly is allowed (it then fails on the missing input).
  EXPECT_EQ(error_text(B{}, 268435456), "decompression error: total decompressed length 0 != expected 268435456");
}

// Inflate, XZ and Zstandard keep one decoder per thread across records: a
// record that fails half way (damaged, or cut short) must leave nothing
// behind for the next one, and threads must not share state.
TEST(Decompress, DecoderStateSurvivesFailuresAndThreads) {
  const B raw = sample(3000);
  for (const char* tag : {"ZS", "ZL", "XZ"}) {
    SCOPED_TRACE(tag);
    B good = record(tag, raw);
    B bad = good;
    // Two flips, one near the end of the data and one at offset 15, six bytes into it, so that
    // each of the three formats is damaged.
    bad[bad.size() - 5] ^= 0xff;
    bad[15] ^= 0xff;
    B cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // The header must state the shortened size. Otherwise the record would be refused for claiming
    // more bytes than remain, and the decoder would never run into the early end. Byte 5 can stay
    // as it is because these records are far smaller than 65536 bytes.
    cut[3] = static_cast<std::uint8_t>(cut.size() - 9);
    cut[4] = static_cast<std::uint8_t>((cut.size() - 9) >> 8);
    EXPECT_FALSE(decompress_payload(bad, raw.size()));
    // This runs on the same thread as the failed call, so it meets whatever that failure left in
    // the thread's decoder.
    auto after_bad = decompress_payload(good, raw.size());
    ASSERT_TRUE(after_bad) << after_bad.error().to_string();
    EXPECT_TRUE(std::equal(after_bad->begin(), after_bad->end(), raw.begin(), raw.end()));
    EXPECT_FALSE(decompress_payload(cut, raw.size()));
    auto after_cut = decompress_payload(good, raw.size());
    ASSERT_TRUE(after_cut) << after_cut.error().to_string();
    EXPECT_TRUE(std::equal(after_cut->begin(), after_cut->end(), raw.begin(), raw.end()));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          auto r = decompress_payload(good, raw.size());
          // Threads only count successes, in an atomic because all four write to it. Four threads
          // with 50 rounds each must reach 200, and one wrong or failed decode makes the total
          // fall short.
          if (r && std::equal(r->begin(), r->end(), raw.begin(), raw.end())) ++ok;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 200);
  }
}

}  // namespace
}  // namespace qx::root
