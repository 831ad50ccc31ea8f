// The record loop and the four codecs behind decompress_payload.
#include "root/decompress.hpp"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <string>

#include "core/try.hpp"

namespace qx::root {

namespace {

std::string utf8_tag(const std::uint8_t* tag) {
  // The two tag bytes as text, or "??" when they are not valid UTF-8.
  if (tag[0] < 0x80 && tag[1] < 0x80) return std::string(reinterpret_cast<const char*>(tag), 2);
  if (tag[0] >= 0xC2 && tag[0] <= 0xDF && tag[1] >= 0x80 && tag[1] <= 0xBF)
    return std::string(reinterpret_cast<const char*>(tag), 2);
  return "??";
}

RootError derr(std::string text) { return RootError::decompression(std::move(text)); }

RootError length_error(std::uint64_t want, std::uint64_t got) {
  return derr("expected " + std::to_string(want) + " uncompressed bytes, got " + std::to_string(got));
}

std::uint32_t le24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}

// When the output is full but a stream goes on, the surplus is decoded into a
// scratch buffer only to count it, so that the length message names what the
// stream really holds. At most this many surplus bytes are counted.
constexpr std::uint64_t kMaxCountedExtra = std::uint64_t{1} << 28;

// The calling thread's inflate state, created on first use and reset for
// every record: the state and its 32 KiB window are allocated once per
// thread rather than once per record.
struct ThreadInflate {
  z_stream s{};
  bool ready = false;
  ~ThreadInflate() {
    if (ready) inflateEnd(&s);
  }
};

z_stream* thread_inflate() {
  thread_local ThreadInflate t;
  if (!t.ready) {
    t.s = z_stream{};
    if (inflateInit(&t.s) != Z_OK) return nullptr;
    t.ready = true;
  } else if (inflateReset(&t.s) != Z_OK) {
    return nullptr;
  }
  return &t.s;
}

RootResult<void> inflate_zlib(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t u) {
  z_stream* sp = thread_inflate();
  if (!sp) return fail(derr("zlib: cannot initialise inflate"));
  z_stream& s = *sp;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out;
  s.avail_out = static_cast<uInt>(u);
  std::uint8_t scratch[4096];
  for (;;) {
    if (s.avail_out == 0) {
      if (s.total_out - u >= kMaxCountedExtra) break;
      s.next_out = scratch;
      s.avail_out = sizeof scratch;
    }
    int rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) return fail(derr("zlib: out of memory"));
    // Z_DATA_ERROR and friends: damaged data; Z_BUF_ERROR: the input ended
    // before the stream did.
    if (rc != Z_OK) return fail(derr("zlib: corrupt deflate stream"));
  }
  if (s.total_out != u) return fail(length_error(u, s.total_out));
  return {};
}

const char* lzma_message(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "file format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK:
      return "unsupported integrity check";
    default:
      return "internal error";
  }
}

// Decoder memory is capped so that a damaged header cannot ask for an
// arbitrary dictionary.
constexpr std::uint64_t kXzMemLimit = std::uint64_t{256} << 20;

// The calling thread's XZ decoder. Initialising a stream that already has a
// decoder reuses its memory (the dictionary above all) where the new stream
// allows, so records after the first allocate little or nothing.
struct ThreadXz {
  lzma_stream s = LZMA_STREAM_INIT;
  ~ThreadXz() { lzma_end(&s); }
};

RootResult<void> decode_xz(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t u) {
  thread_local ThreadXz t;
  lzma_stream& s = t.s;
  lzma_ret rc = lzma_stream_decoder(&s, kXzMemLimit, 0);
  if (rc != LZMA_OK) return fail(derr(std::string("xz: ") + lzma_message(rc)));
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out;
  s.avail_out = u;
  std::uint8_t scratch[4096];
  for (;;) {
    if (s.avail_out == 0) {
      if (s.total_out - u >= kMaxCountedExtra) break;
      s.next_out = scratch;
      s.avail_out = sizeof scratch;
    }
    rc = lzma_code(&s, LZMA_FINISH);
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) return fail(derr(std::string("xz: ") + lzma_message(rc)));
  }
  if (s.total_out != u) return fail(length_error(u, s.total_out));
  return {};
}

RootResult<void> decode_lz4(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t u) {
  if (in.size() < 8) return fail(derr("LZ4 block too small for checksum header"));
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data() + 8), reinterpret_cast<char*>(out),
                              static_cast<int>(in.size() - 8), static_cast<int>(u));
  if (n < 0) return fail(derr("lz4: malformed block (error " + std::to_string(-n) + ")"));
  if (static_cast<std::uint64_t>(n) != u) return fail(length_error(u, static_cast<std::uint64_t>(n)));
  return {};
}

struct DctxDeleter {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// The calling thread's Zstandard context, created on first use.
ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxDeleter> ctx;
  if (!ctx) ctx.reset(ZSTD_createDCtx());
  return ctx.get();
}

RootResult<void> decode_zstd(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t capacity,
                             std::uint64_t u) {
  ZSTD_DCtx* dctx = thread_dctx();
  if (!dctx) return fail(derr("zstd(libzstd): cannot create a decompression context"));
  std::size_t n = ZSTD_decompressDCtx(dctx, out, capacity, in.data(), in.size());
  if (ZSTD_isError(n)) {
    // A failed frame can leave the context mid-stream; reset it for reuse.
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    return fail(derr("zstd(libzstd): error=" + std::to_string(static_cast<std::uint64_t>(n))));
  }
  if (n != u) {
    return fail(derr("zstd(libzstd): expected " + std::to_string(u) + " uncompressed bytes, got " +
                     std::to_string(static_cast<std::uint64_t>(n))));
  }
  return {};
}

RootResult<void> decode_one(const std::uint8_t* tag, std::span<const std::uint8_t> data, std::uint8_t* out,
                            std::uint64_t capacity, std::uint64_t u) {
  if (tag[0] == 'Z' && tag[1] == 'L') return inflate_zlib(data, out, u);
  if (tag[0] == 'X' && tag[1] == 'Z') return decode_xz(data, out, u);
  if (tag[0] == 'L' && tag[1] == '4') return decode_lz4(data, out, u);
  if (tag[0] == 'Z' && tag[1] == 'S') return decode_zstd(data, out, capacity, u);
  std::string name = utf8_tag(tag);
  return fail(derr("unsupported compression algorithm: " + name));
}

}  // namespace

// Whether the record headers alone account for exactly `expected` bytes
// (the normal case): then the output is sized once up front. Otherwise it
// grows record by record, so that damaged sizes never reserve more than the
// records that really decode.
static bool headers_cover(std::span<const std::uint8_t> input, std::uint64_t expected) {
  std::uint64_t total = 0, pos = 0;
  const std::uint64_t n = input.size();
  while (total < expected && n - pos >= 9) {
    const std::uint8_t* h = input.data() + pos;
    std::uint64_t c = le24(h + 3), u = le24(h + 6);
    if (c > n - (pos + 9) || u > expected - total) return false;
    total += u;
    pos += 9 + c;
  }
  return total == expected;
}

RootResult<void> decompress_root_records(std::span<const std::uint8_t> input, std::uint64_t expected, Bytes& out) {
  const bool sized = headers_cover(input, expected);
  if (sized) out.resize(expected);
  std::uint64_t len = 0;
  std::uint64_t pos = 0;
  const std::uint64_t n = input.size();
  while (len < expected && n - pos >= 9) {
    const std::uint8_t* h = input.data() + pos;
    std::uint64_t c = le24(h + 3);
    std::uint64_t u = le24(h + 6);
    std::uint64_t r = n - (pos + 9);
    if (c > r) {
      out.clear();
      return fail(
          derr("compressed block claims " + std::to_string(c) + " bytes but only " + std::to_string(r) + " remain"));
    }
    if (u > expected - len) {
      out.clear();
      return fail(derr("uncompressed block size " + std::to_string(u) + " exceeds remaining expected " +
                       std::to_string(expected - len)));
    }
    if (!(h[0] == 'Z' && h[1] == 'S' && u == 0)) {
      std::uint64_t capacity = expected - len;
      if (!sized) {
        // Room for what the record claims; a Zstandard frame that declares
        // more (within the expected total) gets that, so that its length
        // mismatch is reported as such.
        capacity = u;
        if (h[0] == 'Z' && h[1] == 'S') {
          unsigned long long fcs = ZSTD_getFrameContentSize(input.data() + pos + 9, c);
          if (fcs != ZSTD_CONTENTSIZE_UNKNOWN && fcs != ZSTD_CONTENTSIZE_ERROR && fcs > u && fcs <= expected - len)
            capacity = fcs;
        }
        out.resize(len + capacity);
      }
      auto rc = decode_one(h, input.subspan(pos + 9, c), out.data() + len, capacity, u);
      if (!rc) {
        out.clear();
        return rc;
      }
    }
    len += u;
    pos += 9 + c;
  }
  if (!sized) out.resize(len);
  if (len != expected) {
    out.clear();
    return fail(derr("total decompressed length " + std::to_string(len) + " != expected " + std::to_string(expected)));
  }
  return {};
}

RootResult<Bytes> decompress_payload(std::span<const std::uint8_t> input, std::uint64_t expected) {
  if (expected > kMaxDecompressedBytes) {
    return fail(derr("refusing to decompress " + std::to_string(expected) + " bytes (max " +
                     std::to_string(kMaxDecompressedBytes) + ")"));
  }
  Bytes out;
  if (expected == 0) return out;
  QX_TRY(decompress_root_records(input, expected, out));
  return out;
}

}  // namespace qx::root
