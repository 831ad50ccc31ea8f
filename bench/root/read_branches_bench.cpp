// Reading every numeric branch of the HZZ sample tree, per compression
// algorithm, in decompressed MB/s (basket cache off, so every iteration
// decompresses), beside the raw codec speed over the very same baskets: the
// floor the reader is measured against. A third run reads from a warm
// basket cache, which leaves the column building alone.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "root/file.hpp"

namespace {

using namespace qx::root;

const char* const kFiles[] = {"uproot-HZZ-uncompressed.root", "uproot-HZZ-zlib.root", "uproot-HZZ-lz4.root",
                              "uproot-HZZ-lzma.root", "uproot-HZZ-zstd.root"};

std::string path_of(int i) { return std::string(TARVELIN_REFERENCE_DIR) + "/root-files/" + kFiles[i]; }

struct Basket {
  std::span<const std::uint8_t> stored;
  std::uint64_t obj_len;
};

std::vector<Basket> baskets_of(const RootFile& f, const RootTree& t) {
  std::vector<Basket> out;
  for (const auto& b : t.branches) {
    for (std::int64_t i = 0; i < b.write_basket; ++i) {
      RBuffer buf(f.bytes(), static_cast<std::uint64_t>(b.basket_seek[i]));
      auto k = read_key_header(buf, f.is_large());
      if (!k) continue;
      out.push_back({f.bytes().subspan(k->seek_key + k->key_len, k->n_bytes - k->key_len), k->obj_len});
    }
  }
  return out;
}

std::uint64_t decompressed_bytes(const std::vector<Basket>& baskets) {
  std::uint64_t n = 0;
  for (const auto& b : baskets) n += b.obj_len;
  return n;
}

// Every numeric branch read once per iteration, as a caller would.
void read_all(const RootFile& f, const RootTree& t) {
  for (const auto& b : t.branches) {
    if (b.entry_offset_len > 0) {
      auto col = f.read_jagged_branch(t, b.name);
      benchmark::DoNotOptimize(col);
    } else {
      auto v = f.read_branch_values(t, b.name);
      benchmark::DoNotOptimize(v);
    }
  }
}

void BM_ReadAllBranches(benchmark::State& state) {
  auto f = RootFile::open(path_of(static_cast<int>(state.range(0))));
  if (!f) return state.SkipWithError(f.error().to_string().c_str());
  auto t = f->get_tree("events");
  if (!t) return state.SkipWithError(t.error().to_string().c_str());
  f->basket_cache().set_enabled(false);
  const std::uint64_t bytes = decompressed_bytes(baskets_of(*f, *t));
  for (auto _ : state) read_all(*f, *t);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.SetLabel(kFiles[state.range(0)]);
}

// The same reads with every basket already in the basket cache: what is
// left is building the columns (offsets, byte swapping, widening) and the
// lookups around it, the reader's own share beside the codec.
void BM_BuildColumns(benchmark::State& state) {
  auto f = RootFile::open(path_of(static_cast<int>(state.range(0))));
  if (!f) return state.SkipWithError(f.error().to_string().c_str());
  auto t = f->get_tree("events");
  if (!t) return state.SkipWithError(t.error().to_string().c_str());
  const std::uint64_t bytes = decompressed_bytes(baskets_of(*f, *t));
  read_all(*f, *t);
  for (auto _ : state) read_all(*f, *t);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.SetLabel(kFiles[state.range(0)]);
}

// The codecs alone: every record of every basket decoded straight into a
// reused buffer, no checks beyond the codec's own.
void BM_RawCodec(benchmark::State& state) {
  auto f = RootFile::open(path_of(static_cast<int>(state.range(0))));
  if (!f) return state.SkipWithError(f.error().to_string().c_str());
  auto t = f->get_tree("events");
  if (!t) return state.SkipWithError(t.error().to_string().c_str());
  const auto baskets = baskets_of(*f, *t);
  std::vector<std::uint8_t> out(1 << 24);
  ZSTD_DCtx* zctx = ZSTD_createDCtx();
  z_stream zs{};
  inflateInit(&zs);
  for (auto _ : state) {
    for (const auto& b : baskets) {
      if (b.stored.size() == b.obj_len) {
        std::memcpy(out.data(), b.stored.data(), b.obj_len);
        continue;
      }
      std::size_t pos = 0, len = 0;
      while (pos + 9 <= b.stored.size() && len < b.obj_len) {
        const std::uint8_t* h = b.stored.data() + pos;
        const std::size_t c = h[3] | (h[4] << 8) | (h[5] << 16), u = h[6] | (h[7] << 8) | (h[8] << 16);
        const std::uint8_t* d = h + 9;
        if (h[0] == 'Z' && h[1] == 'L') {
          inflateReset(&zs);
          zs.next_in = const_cast<Bytef*>(d);
          zs.avail_in = static_cast<uInt>(c);
          zs.next_out = out.data() + len;
          zs.avail_out = static_cast<uInt>(u);
          inflate(&zs, Z_FINISH);
        } else if (h[0] == 'L' && h[1] == '4') {
          LZ4_decompress_safe(reinterpret_cast<const char*>(d + 8), reinterpret_cast<char*>(out.data() + len),
                              static_cast<int>(c - 8), static_cast<int>(u));
        } else if (h[0] == 'Z' && h[1] == 'S') {
          ZSTD_decompressDCtx(zctx, out.data() + len, u, d, c);
        } else if (h[0] == 'X' && h[1] == 'Z') {
          std::uint64_t memlimit = UINT64_MAX;
          std::size_t in_pos = 0, out_pos = 0;
          if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, d, &in_pos, c, out.data() + len, &out_pos, u) != LZMA_OK)
            state.SkipWithError("xz");
        }
        len += u;
        pos += 9 + c;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  inflateEnd(&zs);
  ZSTD_freeDCtx(zctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(decompressed_bytes(baskets) * state.iterations()));
  state.SetLabel(kFiles[state.range(0)]);
}

BENCHMARK(BM_ReadAllBranches)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCodec)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildColumns)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process: otherwise glibc returns the columns'
  // pages after every iteration and the next one measures the kernel
  // faulting them in again rather than the reader.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
