// Damaged copies of the public sample files (cut at many offsets, bytes
// overwritten) must give errors or values, never crashes, hangs or
// unbounded allocations. The same test runs under AddressSanitizer in
// tests/root/asan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "root/file.hpp"
#include "test_paths.hpp"

namespace qx::root {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads everything reachable: every histogram (one directory level deep)
// and every branch of every top-level tree, flat, jagged and element 0.
// Returns how many reads failed, only to keep the work observable.
int exercise(std::vector<std::uint8_t> bytes) {
  auto file = RootFile::from_mapped(MappedFile::from_bytes(std::move(bytes)), "damaged");
  if (!file) return 1;
  int failures = 0;
  auto keys = file->top_keys();
  if (!keys) return failures + 1;
  for (const auto& k : *keys) {
    if (k.class_name == "TTree") {
      auto tree = file->get_tree(k.name);
      if (!tree) {
        ++failures;
        continue;
      }
      for (const auto& b : tree->branches) {
        failures += !file->read_branch_values(*tree, b.name);
        failures += !file->read_jagged_branch(*tree, b.name);
        failures += !file->read_branch_values(*tree, b.name + "[0]");
      }
    } else if (k.class_name == "TDirectory" || k.class_name == "TDirectoryFile") {
      auto payload = file->read_key_payload(k);
      if (!payload) {
        ++failures;
        continue;
      }
      auto sub = read_subdirectory(std::span<const std::uint8_t>(payload->data(), payload->size()), file->is_large(),
                                   file->bytes());
      if (!sub) {
        ++failures;
        continue;
      }
      for (const auto& s : *sub) failures += !file->get_histogram(k.name + "/" + s.name);
    } else {
      failures += !file->get_histogram(k.name);
    }
  }
  return failures;
}

struct Sample {
  const char* path;
  int cuts;
  int flips;
};

const Sample kSamples[] = {
    {"root-files/uproot-HZZ-zlib.root", 24, 60},
    {"root-files/uproot-HZZ-lz4.root", 24, 60},
    {"root-files/uproot-HZZ-lzma.root", 12, 30},
    {"root-files/uproot-HZZ-zstd.root", 24, 60},
    {"root-files/uproot-HZZ-uncompressed.root", 24, 60},
    {"root-files/uproot-sample-6.20.04-uncompressed.root", 48, 120},
    {"root-files/uproot-small-evnt-tree-fullsplit.root", 24, 60},
    {"root-files/uproot-histograms.root", 48, 120},
    {"histfactory-xml/xmlimport_input4/data/example.root", 48, 120},
};

class DamagedFiles : public ::testing::TestWithParam<Sample> {};

TEST_P(DamagedFiles, CutsAndFlippedBytesNeverCrash) {
  const fs::path path = fs::path(TARVELIN_REFERENCE_DIR) / GetParam().path;
  if (!fs::exists(path)) FAIL() << "reference file absent: " << path;
  const std::vector<std::uint8_t> original = read_all(path);
  ASSERT_GT(original.size(), 1000u);
  // Some branches of the undamaged files (strings, members typed only by
  // streamer info) fail by design; the damaged copies must fail no worse
  // than by returning errors.
  const int baseline = exercise(original);
  EXPECT_LT(baseline, 1000);

  // Cuts: evenly spread, plus the first bytes and the last bytes.
  std::vector<std::size_t> cuts{0, 3, 4, 63, 64, 100, original.size() - 1, original.size() - 9};
  for (int i = 1; i <= GetParam().cuts; ++i)
    cuts.push_back(original.size() * static_cast<std::size_t>(i) / (GetParam().cuts + 1));
  for (std::size_t cut : cuts) {
    std::vector<std::uint8_t> copy(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
    exercise(std::move(copy));
  }
  // Overwritten bytes: single bytes anywhere, and runs in the metadata at
  // the end of the file (key lists, tree records).
  std::mt19937_64 rng(12345);
  for (int i = 0; i < GetParam().flips; ++i) {
    std::vector<std::uint8_t> copy = original;
    const bool tail = i % 2 == 1;
    std::size_t lo = tail ? copy.size() - std::min<std::size_t>(copy.size(), 4096) : 0;
    std::size_t at = lo + rng() % (copy.size() - lo);
    std::size_t run = tail ? 1 + rng() % 4 : 1;
    for (std::size_t j = 0; j < run && at + j < copy.size(); ++j) copy[at + j] = static_cast<std::uint8_t>(rng());
    exercise(std::move(copy));
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, DamagedFiles, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                           std::string n = fs::path(info.param.path).stem().string();
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace qx::root
