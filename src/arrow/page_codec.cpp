// Page codecs: UNCOMPRESSED, SNAPPY, GZIP, BROTLI, ZSTD and LZ4_RAW; see
// page_codec.hpp.
#include "arrow/page_codec.hpp"

#include <brotli/decode.h>
#include <lz4.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace qx::arrow::parquet {

namespace {

// The densest element each format has bounds how far a stream can expand:
// Snappy's is a 3-byte copy of 64 bytes, deflate's a 258-byte match in
// about 2 bits (1032:1), an LZ4 sequence 255 bytes per byte of length, a
// Zstandard block at least 4 bytes (a 3-byte header and one RLE byte) for at
// most 128 KiB. Brotli has no such bound worth the name; its streams are
// counted.
constexpr std::uint64_t kSnappyMaxRatio = 22;
constexpr std::uint64_t kDeflateMaxRatio = 1032;
constexpr std::uint64_t kLz4MaxRatio = 255;
constexpr std::uint64_t kZstdMaxRatio = (std::uint64_t{128} << 10) / 4;

std::string size_text(std::size_t n) { return std::to_string(n); }

}  // namespace

std::optional<std::uint64_t> max_expansion(Codec codec) {
  switch (codec) {
    case Codec::Uncompressed:
      return 1;
    case Codec::Snappy:
      return kSnappyMaxRatio;
    case Codec::Gzip:
      return kDeflateMaxRatio;
    case Codec::Zstd:
      return kZstdMaxRatio;
    case Codec::Lz4Raw:
      return kLz4MaxRatio;
    default:
      return std::nullopt;
  }
}

namespace {

std::expected<void, std::string> within_ratio(std::string_view codec, std::size_t compressed, std::size_t stated,
                                              std::uint64_t ratio) {
  if (stated > compressed * ratio + 64) {
    return std::unexpected("corrupt " + std::string(codec) + " data: the page states " + size_text(stated) +
                           " uncompressed bytes, more than " + size_text(compressed) + " " + std::string(codec) +
                           " bytes can hold");
  }
  return {};
}

// The first buffer of a codec decoded as it grows: what the compressed bytes
// would give at a high but ordinary ratio, at least 64 KiB, at most the
// stated size. Each growth doubles it, up to the stated size.
std::size_t first_capacity(std::size_t compressed, std::size_t stated) {
  constexpr std::size_t kOrdinaryRatio = 8;
  constexpr std::size_t kSmallest = std::size_t{1} << 16;
  const std::size_t guess = compressed > stated / kOrdinaryRatio ? stated : compressed * kOrdinaryRatio;
  return std::min(stated, std::max(guess, kSmallest));
}

std::size_t grown_capacity(std::size_t capacity, std::size_t stated) {
  return capacity > stated / 2 ? stated : 2 * capacity;
}

// Runs `step(out, capacity)` over a 64 KiB scratch buffer until the stream
// ends, counting what it produces and stopping as soon as the count passes
// `limit`: the size a stream decompresses to, found without allocating it.
// `step` returns the bytes it wrote, or -1 on a corrupt stream, and sets
// `done` at the end of the stream.
template <class Step>
std::expected<std::size_t, std::string> counted_size(std::size_t limit, Step step) {
  std::array<std::uint8_t, 1 << 16> scratch;
  std::size_t total = 0;
  bool done = false;
  while (!done) {
    const long long n = step(scratch.data(), scratch.size(), done);
    if (n < 0) return std::unexpected(std::string("corrupt"));
    total += static_cast<std::size_t>(n);
    if (total > limit) return total;
  }
  return total;
}

// ---- gzip (a gzip or zlib stream, told apart by its header)

struct Inflater {
  z_stream z{};
  bool ok = false;
  explicit Inflater(std::span<const std::uint8_t> in) {
    ok = inflateInit2(&z, 15 + 32) == Z_OK;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
  }
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // One call: fills at most `cap` bytes at `out`; -1 on corrupt data.
  long long step(std::uint8_t* out, std::size_t cap, bool& done) {
    if (!ok) return -1;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(cap);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const auto wrote = static_cast<long long>(cap - z.avail_out);
    if (rc == Z_STREAM_END) {
      // Concatenated members (some writers emit them) decode as one stream.
      if (z.avail_in > 0 && inflateReset(&z) == Z_OK) return wrote;
      done = true;
      return wrote;
    }
    // Z_OK means progress; Z_BUF_ERROR none, so the input ended inside the stream.
    if (rc != Z_OK) return -1;
    return wrote;
  }
};

// ---- Brotli

struct BrotliStream {
  BrotliDecoderState* s = nullptr;
  const std::uint8_t* next_in;
  std::size_t avail_in;
  explicit BrotliStream(std::span<const std::uint8_t> in)
      : s(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), next_in(in.data()), avail_in(in.size()) {}
  ~BrotliStream() {
    if (s != nullptr) BrotliDecoderDestroyInstance(s);
  }
  BrotliStream(const BrotliStream&) = delete;
  BrotliStream& operator=(const BrotliStream&) = delete;
  long long step(std::uint8_t* out, std::size_t cap, bool& done) {
    if (s == nullptr) return -1;
    std::uint8_t* next_out = out;
    std::size_t avail_out = cap;
    const auto rc = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const auto wrote = static_cast<long long>(cap - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return -1;  // bytes after the stream
      done = true;
      return wrote;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return wrote;
    return -1;  // an error, or the input ended inside the stream
  }
};

// ---- Zstandard

struct ZstdStream {
  ZSTD_DStream* s = ZSTD_createDStream();
  ZSTD_inBuffer in;
  std::size_t last = 1;  // ZSTD_decompressStream's last hint: 0 at a frame's end
  explicit ZstdStream(std::span<const std::uint8_t> bytes) : in{bytes.data(), bytes.size(), 0} {
    if (s != nullptr) ZSTD_initDStream(s);
  }
  ~ZstdStream() { ZSTD_freeDStream(s); }
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;
  long long step(std::uint8_t* out, std::size_t cap, bool& done) {
    if (s == nullptr) return -1;
    if (in.pos == in.size && last == 0) {
      done = true;
      return 0;
    }
    const std::size_t before = in.pos;
    ZSTD_outBuffer o{out, cap, 0};
    last = ZSTD_decompressStream(s, &o, &in);
    if (ZSTD_isError(last)) return -1;
    if (last == 0 && in.pos == in.size) done = true;
    if (!done && o.pos == 0 && in.pos == before) return -1;  // no progress: the input ended inside a frame
    return static_cast<long long>(o.pos);
  }
};

// Checks that a streamed codec yields exactly `stated` bytes, decoding into
// scratch memory only.
template <class Stream>
std::expected<void, std::string> check_streamed(std::string_view codec, std::span<const std::uint8_t> compressed,
                                                std::size_t stated) {
  Stream stream(compressed);
  auto n = counted_size(stated, [&](std::uint8_t* out, std::size_t cap, bool& done) {
    return stream.step(out, cap, done);
  });
  if (!n) return std::unexpected("corrupt " + std::string(codec) + " data");
  if (*n != stated) {
    return std::unexpected("corrupt " + std::string(codec) + " data: it holds " + (*n > stated ? "more than " : "") +
                           size_text(*n) + " bytes, the page header states " + size_text(stated));
  }
  return {};
}

// Decodes a streamed codec into exactly `out_size` bytes at `out`.
template <class Stream>
std::expected<void, std::string> decode_streamed(std::string_view codec, std::span<const std::uint8_t> compressed,
                                                 std::uint8_t* out, std::size_t out_size) {
  Stream stream(compressed);
  std::size_t at = 0;
  bool done = false;
  while (!done) {
    std::uint8_t spare = 0;
    // At the end of the buffer one spare byte detects a stream that is longer.
    std::uint8_t* dst = at < out_size ? out + at : &spare;
    const std::size_t cap = at < out_size ? out_size - at : 1;
    const long long n = stream.step(dst, cap, done);
    if (n < 0 || (at >= out_size && n > 0)) return std::unexpected("corrupt " + std::string(codec) + " data");
    at += static_cast<std::size_t>(n);
  }
  if (at != out_size) return std::unexpected("corrupt " + std::string(codec) + " data");
  return {};
}

// Decodes a streamed codec into `out`, grown with the output (doubling from
// a size the compressed bytes suggest, never beyond `stated`): a stream
// that is corrupt fails at its first bad bytes with no more memory held
// than it has produced, and one that ends short of `stated` or runs past it
// is corrupt.
template <class Stream>
std::expected<void, std::string> decode_growing(std::string_view codec, std::span<const std::uint8_t> compressed,
                                                std::size_t stated, Values<std::uint8_t>& out) {
  Stream stream(compressed);
  out.resize(first_capacity(compressed.size(), stated));
  std::size_t at = 0;
  bool done = false;
  while (!done) {
    if (at == out.size() && out.size() < stated) out.resize(grown_capacity(out.size(), stated));
    std::uint8_t spare = 0;
    // At the stated size one spare byte detects a stream that is longer.
    std::uint8_t* dst = at < out.size() ? out.data() + at : &spare;
    const std::size_t cap = at < out.size() ? out.size() - at : 1;
    const long long n = stream.step(dst, cap, done);
    if (n < 0) return std::unexpected("corrupt " + std::string(codec) + " data");
    if (at >= out.size() && n > 0) {
      return std::unexpected("corrupt " + std::string(codec) + " data: it holds more than " + size_text(stated) +
                             " bytes, the page header states " + size_text(stated));
    }
    at += static_cast<std::size_t>(n);
  }
  if (at != stated) {
    return std::unexpected("corrupt " + std::string(codec) + " data: it holds " + size_text(at) +
                           " bytes, the page header states " + size_text(stated));
  }
  return {};
}

std::expected<void, std::string> check_zstd(std::span<const std::uint8_t> compressed, std::size_t stated) {
  if (auto ok = within_ratio("ZSTD", compressed.size(), stated, kZstdMaxRatio); !ok) return ok;
  // One frame that states its size (what Parquet writers produce) is checked
  // against that size; anything else is counted.
  const std::size_t frame = ZSTD_findFrameCompressedSize(compressed.data(), compressed.size());
  if (!ZSTD_isError(frame) && frame == compressed.size()) {
    const unsigned long long declared = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) return std::unexpected(std::string("corrupt ZSTD data: unreadable frame"));
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
      if (declared != stated) {
        return std::unexpected("corrupt ZSTD data: its frame holds " + std::to_string(declared) +
                               " bytes, the page header states " + size_text(stated));
      }
      return {};
    }
  }
  return check_streamed<ZstdStream>("ZSTD", compressed, stated);
}

// An LZ4 block states no size and cannot be decoded a piece at a time, so
// it is decoded again into a doubled buffer while it fills the one it has:
// the decoder stops at the buffer's end, corrupt bytes fail where they
// stand, and the work over all rounds is at most twice the last round's.
std::expected<void, std::string> decode_lz4_growing(std::span<const std::uint8_t> compressed, std::size_t stated,
                                                    Values<std::uint8_t>& out) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (compressed.size() > kMax || stated > kMax) return std::unexpected(std::string("LZ4 page too large"));
  const auto* src = reinterpret_cast<const char*>(compressed.data());
  const int src_size = static_cast<int>(compressed.size());
  for (std::size_t cap = first_capacity(compressed.size(), stated);; cap = grown_capacity(cap, stated)) {
    out.resize(cap);
    auto* dst = reinterpret_cast<char*>(out.data());
    const int n = cap < stated ? LZ4_decompress_safe_partial(src, dst, src_size, static_cast<int>(cap),
                                                             static_cast<int>(cap))
                               : LZ4_decompress_safe(src, dst, src_size, static_cast<int>(cap));
    if (n < 0) return std::unexpected(std::string("corrupt LZ4_RAW data"));
    if (static_cast<std::size_t>(n) < cap || cap == stated) {
      if (static_cast<std::size_t>(n) != stated) {
        return std::unexpected("corrupt LZ4_RAW data: it holds " + size_text(static_cast<std::size_t>(n)) +
                               " bytes, the page header states " + size_text(stated));
      }
      return {};
    }
  }
}

std::expected<void, std::string> decode_lz4_raw(std::span<const std::uint8_t> compressed, std::uint8_t* out,
                                                std::size_t out_size) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (compressed.size() > kMax || out_size > kMax) return std::unexpected(std::string("LZ4 page too large"));
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()), reinterpret_cast<char*>(out),
                                    static_cast<int>(compressed.size()), static_cast<int>(out_size));
  if (n < 0 || static_cast<std::size_t>(n) != out_size) return std::unexpected(std::string("corrupt LZ4_RAW data"));
  return {};
}

}  // namespace

bool codec_supported(Codec codec) {
  switch (codec) {
    case Codec::Uncompressed:
    case Codec::Snappy:
    case Codec::Gzip:
    case Codec::Brotli:
    case Codec::Zstd:
    case Codec::Lz4Raw:
      return true;
    default:
      return false;
  }
}

std::expected<void, std::string> check_uncompressed_size(Codec codec, std::span<const std::uint8_t> compressed,
                                                         std::size_t uncompressed_size) {
  switch (codec) {
    case Codec::Uncompressed:
      if (compressed.size() != uncompressed_size) {
        return std::unexpected("corrupt page: " + size_text(compressed.size()) + " uncompressed bytes, the page "
                               "header states " + size_text(uncompressed_size));
      }
      return {};
    case Codec::Snappy: {
      if (auto ok = within_ratio("Snappy", compressed.size(), uncompressed_size, kSnappyMaxRatio); !ok) return ok;
      std::size_t declared = 0;
      if (snappy_uncompressed_length(reinterpret_cast<const char*>(compressed.data()), compressed.size(),
                                     &declared) != SNAPPY_OK) {
        return std::unexpected(std::string("corrupt Snappy data: unreadable length"));
      }
      if (declared != uncompressed_size) {
        return std::unexpected("corrupt Snappy data: it holds " + size_text(declared) +
                               " bytes, the page header states " + size_text(uncompressed_size));
      }
      return {};
    }
    case Codec::Gzip:
      // Deflate's expansion is bounded; decoding checks the exact size.
      return within_ratio("GZIP", compressed.size(), uncompressed_size, kDeflateMaxRatio);
    case Codec::Brotli:
      return check_streamed<BrotliStream>("BROTLI", compressed, uncompressed_size);
    case Codec::Zstd:
      return check_zstd(compressed, uncompressed_size);
    case Codec::Lz4Raw:
      // LZ4 blocks state no size; the bound is the format's densest sequence,
      // and decoding checks the exact size.
      return within_ratio("LZ4_RAW", compressed.size(), uncompressed_size, kLz4MaxRatio);
    default:
      return std::unexpected("unsupported codec " + codec_name(codec));
  }
}

std::expected<void, std::string> decompress_into(Codec codec, std::span<const std::uint8_t> compressed,
                                                 std::uint8_t* out, std::size_t out_size) {
  switch (codec) {
    case Codec::Uncompressed:
      if (out_size > 0) std::memcpy(out, compressed.data(), out_size);
      return {};
    case Codec::Snappy: {
      std::size_t n = out_size;
      if (snappy_uncompress(reinterpret_cast<const char*>(compressed.data()), compressed.size(),
                            reinterpret_cast<char*>(out), &n) != SNAPPY_OK ||
          n != out_size) {
        return std::unexpected(std::string("corrupt Snappy data"));
      }
      return {};
    }
    case Codec::Gzip:
      return decode_streamed<Inflater>("GZIP", compressed, out, out_size);
    case Codec::Brotli:
      return decode_streamed<BrotliStream>("BROTLI", compressed, out, out_size);
    case Codec::Zstd:
      return decode_streamed<ZstdStream>("ZSTD", compressed, out, out_size);
    case Codec::Lz4Raw:
      return decode_lz4_raw(compressed, out, out_size);
    default:
      return std::unexpected("unsupported codec " + codec_name(codec));
  }
}

bool size_proven_by_check(Codec codec) { return codec != Codec::Gzip && codec != Codec::Lz4Raw; }

std::expected<void, std::string> decompress_page(Codec codec, std::span<const std::uint8_t> compressed,
                                                 std::size_t stated, Values<std::uint8_t>& out) {
  if (auto ok = check_uncompressed_size(codec, compressed, stated); !ok) return ok;
  switch (codec) {
    case Codec::Gzip:
      return decode_growing<Inflater>("GZIP", compressed, stated, out);
    case Codec::Lz4Raw:
      return decode_lz4_growing(compressed, stated, out);
    default:
      out.resize(stated);
      return decompress_into(codec, compressed, out.data(), stated);
  }
}

void snappy_compress_append(std::span<const std::uint8_t> in, Values<std::uint8_t>& out) {
  const std::size_t at = out.size();
  std::size_t n = snappy_max_compressed_length(in.size());
  out.resize(at + n);
  snappy_compress(reinterpret_cast<const char*>(in.data()), in.size(), reinterpret_cast<char*>(out.data() + at), &n);
  out.resize(at + n);
}

}  // namespace qx::arrow::parquet
