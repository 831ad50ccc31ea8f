// Reading and writing 1M rows x 4 Float64 columns (Snappy pages) beside the
// floor the codec sets: snappy::RawUncompress / RawCompress of the same page
// payloads into buffers allocated once. The goal is that reading and writing
// stay within 1.5x of their floor.
//
//   build/bench/arrow/arrow_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <snappy.h>

#include <cmath>
#include <streambuf>

#include "arrow/parquet_metadata.hpp"
#include "arrow/parquet_reader.hpp"
#include "arrow/parquet_writer.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"

namespace {

using namespace qx::arrow;

// Times Parquet reading and writing in memory, with each direction paired against a run that does
// only the Snappy work. One table is built on first use, encoded once into a byte vector, and both
// are kept for the whole process. The floors walk that same byte vector to find the page bodies,
// so codec and library work on the same payloads. Each benchmark prepares its inputs before its
// timed loop and reports the same byte count per iteration, which makes the rates directly
// comparable.
constexpr std::size_t kRows = 1'000'000;

// Event-like columns: a smeared peak, a falling spectrum, an angle and
// weights with few distinct values.
RecordBatch make_table() {
  // The fixed seed and the single generator shared by the four columns make the table repeatable;
  // adding or reordering draws in the loop changes every later value.
  qx::core::rng::ChaCha12 rng(42);
  std::vector<double> mass(kRows), pt(kRows), phi(kRows), w(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    mass[i] = 125.0 + 2.5 * qx::core::rng::standard_normal(rng);
    // Inverse-transform draw of an exponential with mean 40; the open interval keeps zero out of
    // the logarithm.
    pt[i] = -40.0 * std::log(qx::core::rng::uniform_open01(rng));
    phi[i] = (2.0 * qx::core::rng::uniform01(rng) - 1.0) * 3.141592653589793;
    // An index of 0 gives 0.25 and an index of 3 gives 1.0, so the column holds just four values.
    w[i] = 0.25 * static_cast<double>(1 + qx::core::rng::uniform_index(rng, 4));
  }
  auto schema = std::make_shared<const Schema>(std::vector<Field>{{"mass", DataType::float64(), false},
                                                                  {"pt", DataType::float64(), false},
                                                                  {"phi", DataType::float64(), false},
                                                                  {"_weight", DataType::float64(), false}});
  return *RecordBatch::make(schema, {Array::from_values(std::move(mass)), Array::from_values(std::move(pt)),
                                     Array::from_values(std::move(phi)), Array::from_values(std::move(w))});
}

const RecordBatch& table() {
  static const RecordBatch t = make_table();
  return t;
}

const std::vector<std::uint8_t>& file() {
  static const std::vector<std::uint8_t> f = *write_parquet_bytes(table());
  return f;
}

// The compressed bodies of every data page of the file, with their sizes.
struct Page {
  std::span<const std::uint8_t> compressed;
  std::size_t uncompressed = 0;
};

std::vector<Page> pages() {
  std::vector<Page> out;
  auto reader = ParquetReader::open(file());
  for (const auto& rg : reader->metadata().row_groups) {
    for (const auto& c : rg.columns) {
      // Parquet counts page headers in total_compressed_size, so the walk steps over header and
      // body alike until it reaches end.
      std::size_t pos = static_cast<std::size_t>(c.meta_data->data_page_offset);
      const std::size_t end = pos + static_cast<std::size_t>(c.meta_data->total_compressed_size);
      while (pos < end) {
        std::size_t header = 0;
        // Decoding reports the header's length through its second argument; the body begins only
        // after pos has moved past it.
        const auto h = parquet::decode_page_header(std::span(file()).subspan(pos), header);
        pos += header;
        out.push_back({std::span(file()).subspan(pos, static_cast<std::size_t>(h->compressed_page_size)),
                       static_cast<std::size_t>(h->uncompressed_page_size)});
        pos += static_cast<std::size_t>(h->compressed_page_size);
      }
    }
  }
  return out;
}

void BM_ReadParquet(benchmark::State& state) {
  (void)file();  // built outside the timed loop
  for (auto _ : state) {
    auto reader = ParquetReader::open(file());
    auto batches = reader->read_batches();
    benchmark::DoNotOptimize(batches->data());
  }
  // 1,000,000 rows x 4 columns x 8 bytes is 32,000,000 bytes per iteration, counted uncompressed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRows * 4 * sizeof(double)));
}
BENCHMARK(BM_ReadParquet)->Unit(benchmark::kMillisecond);

void BM_RawUncompressFloor(benchmark::State& state) {
  const auto ps = pages();
  // RawUncompress is not told the capacity of its output, so this buffer must hold the
  // uncompressed sizes of all pages together.
  std::vector<char> out(kRows * 4 * sizeof(double));
  for (auto _ : state) {
    char* at = out.data();
    for (const auto& p : ps) {
      snappy::RawUncompress(reinterpret_cast<const char*>(p.compressed.data()), p.compressed.size(), at);
      at += p.uncompressed;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRows * 4 * sizeof(double)));
}
BENCHMARK(BM_RawUncompressFloor)->Unit(benchmark::kMillisecond);

// A stream into a buffer reserved once, so the benchmark measures the writer.
class Sink : public std::streambuf {
 public:
  // Clearing a vector keeps its capacity, so the reservation made here serves every iteration.
  explicit Sink(std::size_t capacity) { data_.reserve(capacity); }
  void clear() { data_.clear(); }
  std::size_t size() const { return data_.size(); }

 protected:
  // Appends a whole block at once; the inherited version would pass it on character by character
  // through overflow.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    data_.insert(data_.end(), s, s + n);
    return n;
  }
  // No put area is ever set, so each single-character put arrives here.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) data_.push_back(static_cast<char>(c));
    return c;
  }

 private:
  std::vector<char> data_;
};

void BM_WriteParquet(benchmark::State& state) {
  (void)table();
  Sink sink(file().size() + 4096);
  std::ostream out(&sink);
  for (auto _ : state) {
    // Without this, each iteration would append to the previous file and the buffer would keep
    // growing.
    sink.clear();
    auto w = ParquetWriter::open(out, table().shared_schema());
    (void)w->write(table());
    (void)w->close();
    benchmark::DoNotOptimize(sink.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRows * 4 * sizeof(double)));
}
BENCHMARK(BM_WriteParquet)->Unit(benchmark::kMillisecond);

void BM_RawCompressFloor(benchmark::State& state) {
  const auto ps = pages();
  std::vector<char> raw(kRows * 4 * sizeof(double));
  {
    // The page payloads are restored once, back to back and outside the timing, as input for the
    // compressor.
    char* at = raw.data();
    for (const auto& p : ps) {
      snappy::RawUncompress(reinterpret_cast<const char*>(p.compressed.data()), p.compressed.size(), at);
      at += p.uncompressed;
    }
  }
  // Room for the worst-case output of a page of up to 1 MiB uncompressed; each page overwrites the
  // one before.
  std::vector<char> out(snappy::MaxCompressedLength(1u << 20));
  for (auto _ : state) {
    const char* at = raw.data();
    std::size_t total = 0;
    for (const auto& p : ps) {
      std::size_t n = 0;
      snappy::RawCompress(at, p.uncompressed, out.data(), &n);
      total += n;
      at += p.uncompressed;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRows * 4 * sizeof(double)));
}
BENCHMARK(BM_RawCompressFloor)->Unit(benchmark::kMillisecond);

}  // namespace
