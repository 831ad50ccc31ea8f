// The file container and histogram lookup on files built by the test writer:
// header checks, key selection by cycle, 64-bit seeks, payload bounds, the
// path walk, and the TH1 layouts.
#include "root/file.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixture_file.hpp"

namespace qx::root {
namespace {

using fixture::Buf;
using Kind = root::RootError::Kind;

// Opens a file held in memory, so a test can hand over exact bytes without touching the disk. The
// buffer is taken by value and moved on, which leaves the caller's copy free for further use.
RootResult<RootFile> open_bytes(Buf bytes) {
  return RootFile::from_mapped(MappedFile::from_bytes(std::move(bytes)), "memory");
}

// Folds success and failure into one string, so that a table of paths can hold "ok" beside full
// error texts.
std::string error_of(const RootResult<RootHistogram>& r) { return r ? "ok" : r.error().to_string(); }

TEST(RootFileHeader, MagicAndLength) {
  // 63 bytes with the right magic still count as BadMagic, while the 64-byte buffer below gets
  // past that check: 64 is the shortest length accepted.
  Buf short_file(63, 0);
  std::memcpy(short_file.data(), "root", 4);
  EXPECT_EQ(open_bytes(short_file).error().kind(), Kind::BadMagic);
  Buf upper(64, 0);
  std::memcpy(upper.data(), "ROOT", 4);
  EXPECT_EQ(open_bytes(upper).error().to_string(), "not a ROOT file (bad magic)");
  Buf past(64, 0);
  std::memcpy(past.data(), "root", 4);
  // Offset 8 holds fBEGIN. The value 100 points beyond the 64 bytes present, so the directory
  // offset must be refused before anything is read there.
  fixture::set_u32(past, 8, 100);
  EXPECT_EQ(open_bytes(past).error().to_string(), "deserialization error: TDirectory offset past end of file");
  auto missing = RootFile::open("/nonexistent/file.root");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::Io);
  EXPECT_TRUE(missing.error().cause().has_value());
}

TEST(RootFileHeader, VersionSelectsTheSeekWidth) {
  // The values sit on both sides of the switch at 1000000: 999999 is still small and 1000000 is
  // the first large one. The negative version must count as small and come back with its sign.
  for (std::int32_t version : {62000, 999999, -937600, 1000000, 1062000}) {
    fixture::Writer w(version);
    fixture::Hist h;
    w.add_key("TH1D", "h", fixture::th1_object(h));
    auto f = open_bytes(w.finish());
    ASSERT_TRUE(f) << version << ": " << f.error().to_string();
    EXPECT_EQ(f->is_large(), version >= 1000000) << version;
    EXPECT_EQ(f->version(), version);
    // The histogram lookup matters more than the flag: the writer lays out the header, directory
    // and keys with the width the version calls for, so a reader using the other width would land
    // on wrong offsets.
    auto hist = f->get_histogram("h");
    EXPECT_TRUE(hist) << version << ": " << error_of(hist);
  }
}

TEST(RootFileKeys, WideKeysAndCycles) {
  fixture::Writer w;
  fixture::Hist a, b, c;
  a.title = "cycle 1";
  b.title = "cycle 2";
  c.title = "cycle 2 later";
  // For "h" the higher cycle is stored first, so neither the first nor the last match by position
  // is a substitute for comparing cycles. For "g" both cycles are 3, and the key stored later
  // wins.
  w.add_key("TH1D", "h", fixture::th1_object(b), 2);
  w.add_key("TH1D", "h", fixture::th1_object(a), 1);
  w.add_key("TH1D", "g", fixture::th1_object(a), 3, 1001);  // 8-byte seeks in a small file
  w.add_key("TH1D", "g", fixture::th1_object(c), 3, 1000);
  auto f = open_bytes(w.finish());
  ASSERT_TRUE(f) << f.error().to_string();
  auto keys = f->top_keys();
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 4u);
  // Records follow each other from offset 100 without gaps, so the third key starts at 100 plus
  // the sizes of the first two. It is the key with 8-byte seeks, so this also checks that its wide
  // seek is read whole.
  EXPECT_EQ((*keys)[2].seek_key, (*keys)[0].n_bytes + (*keys)[1].n_bytes + 100);
  EXPECT_EQ(f->get_histogram("h")->title, "cycle 2");
  EXPECT_EQ(f->get_histogram("g")->title, "cycle 2 later");
}

TEST(RootFileKeys, PayloadBounds) {
  fixture::Writer w;
  w.add_key("TH1D", "h", fixture::th1_object({}));
  auto f = open_bytes(w.finish());
  ASSERT_TRUE(f);
  RootKey k = (*f->top_keys())[0];
  auto same = f->read_key_payload(k);
  ASSERT_TRUE(same);
  // The writer stores the payload uncompressed, so the bytes returned have the object length
  // itself.
  EXPECT_EQ(same->size(), k.obj_len);
  RootKey beyond = k;
  // Only 10 bytes remain from this seek to the end of the file. The error names the whole record,
  // n_bytes, as the need, so the bound covers header and payload together.
  beyond.seek_key = f->bytes().size() - 10;
  auto e = f->read_key_payload(beyond);
  EXPECT_EQ(e.error().to_string(), "unexpected end of buffer at offset " + std::to_string(beyond.seek_key) + ", need " +
                                       std::to_string(k.n_bytes) + " bytes, have 10");
  RootKey inverted = k;
  // A header longer than its whole record would make the payload length n_bytes - key_len equal to
  // -1, which wraps to a huge value in unsigned arithmetic. The cast keeps the value because this
  // record is far below 65536 bytes.
  inverted.key_len = static_cast<std::uint16_t>(k.n_bytes + 1);
  EXPECT_EQ(f->read_key_payload(inverted).error().kind(), Kind::Deserialization);
}

// Basket keys are read for their numbers alone; every prefix of a header
// (narrow and wide seeks, a name long enough for the four-byte length) must
// fail or succeed exactly as the full reading does, at the same position.
TEST(RootFileKeys, NumbersAloneReadLikeTheWholeHeader) {
  fixture::Writer w;
  const std::string long_name(300, 'b');
  for (const Buf& h : {w.key_header("TBasket", "Jet_Px", 40, 1, 4, 1234, 96),
                       w.key_header("TBasket", long_name, 40, 1, 1004, 1234, 96)}) {
    // The bound is inclusive: the last turn passes the complete header, where both readings should
    // succeed, and each shorter length cuts it at another byte, including inside a seek or a
    // string length.
    for (std::size_t len = 0; len <= h.size(); ++len) {
      const std::span<const std::uint8_t> prefix(h.data(), len);
      RBuffer a(prefix), b(prefix);
      auto full = read_key_header(a, false);
      auto numbers = read_key_numbers(b, false);
      // This must be an ASSERT: the lines below take the error or the value of both results, which
      // is valid only if they agree.
      ASSERT_EQ(full.has_value(), numbers.has_value()) << len;
      if (!full) {
        EXPECT_EQ(full.error().to_string(), numbers.error().to_string()) << len;
        continue;
      }
      // The short reading gives back no strings but must still step over them, or whatever follows
      // the header would be read from the wrong place.
      EXPECT_EQ(a.pos(), b.pos());
      EXPECT_EQ(std::tie(full->n_bytes, full->version, full->obj_len, full->datime, full->key_len, full->cycle,
                         full->seek_key, full->seek_pdir),
                std::tie(numbers->n_bytes, numbers->version, numbers->obj_len, numbers->datime, numbers->key_len,
                         numbers->cycle, numbers->seek_key, numbers->seek_pdir));
    }
  }
}

// A file with: h (TH1D), dir/ (with sub/ holding g, and an empty directory
// "none"), a TH1I and a TH2D key.
RootFile nested_file() {
  // The tree is built from the inside out, because a directory's key list contains the headers of
  // its children and those hold seeks known only once the children are written. Inner keys pass
  // to_top = false, so they are reachable only through their directory.
  fixture::Writer w;
  fixture::Hist g;
  g.name = "g";
  w.add_key("TH1D", "g", fixture::th1_object(g), 1, 4, false);
  // The header has to be fetched before directory() is called, since writing the key list makes a
  // header of its own and replaces the last one.
  Buf g_header = w.last_header();
  Buf sub = w.directory({g_header});
  w.add_key("TDirectoryFile", "sub", sub, 1, 4, false);
  Buf sub_header = w.last_header();
  Buf empty_dir;
  for (int i = 0; i < 18; ++i) empty_dir.push_back(0);
  // The two high bytes are the directory version, 5, and the two low ones fall into the next
  // field, which stays zero. The full size is 30: a 2-byte version, four 4-byte fields and three
  // 4-byte seeks.
  fixture::set_u32(empty_dir, 0, 0x00050000);
  empty_dir.resize(30, 0);  // fSeekKeys 0: no keys
  w.add_key("TDirectory", "none", empty_dir, 1, 4, false);
  Buf none_header = w.last_header();
  Buf dir = w.directory({sub_header, none_header});
  w.add_key("TDirectory", "dir", dir);
  w.add_key("TH1D", "h", fixture::th1_object({}));
  // Ten zero bytes are no valid histogram, but the class name is refused before the payload would
  // be decoded.
  w.add_key("TH1I", "hi", Buf(10, 0));
  w.add_key("TH2D", "h2", Buf(10, 0));
  auto f = open_bytes(w.finish());
  EXPECT_TRUE(f) << f.error().to_string();
  return std::move(*f);
}

TEST(HistogramPaths, WalkAndErrors) {
  RootFile f = nested_file();
  // Leading, trailing and doubled slashes give empty path parts, which are skipped.
  for (const char* p : {"h", "/h", "h/", "//h"}) EXPECT_EQ(error_of(f.get_histogram(p)), "ok") << p;
  EXPECT_EQ(f.get_histogram("dir/sub/g")->name, "g");
  EXPECT_EQ(f.get_histogram("/dir//sub/g/")->name, "g");
  // A path with no parts at all is reported as it was given. A missing directory names the part
  // and the whole path, while a missing last part names only itself, as in "dir/none/g".
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"", "key not found: "},
      {"///", "key not found: ///"},
      {"nothing", "key not found: nothing"},
      {"dir/b/g", "key not found: b (in path dir/b/g)"},
      {"h/g", "deserialization error: 'h' is not a directory (class: TH1D)"},
      {"dir/none/g", "key not found: g"},
      {"hi", "unsupported class: TH1I"},
      {"h2", "unsupported class: TH2D"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(f.get_histogram(c.path)), c.text) << c.path;
}

TEST(Th1Decode, UniformAndVariableBins) {
  fixture::Hist h;
  auto r = decode_th1_payload(fixture::th1_object(h), "TH1D");
  ASSERT_TRUE(r) << r.error().to_string();
  // With no stored edges they are computed from the axis: 3 bins from 0 to 3 give 0, 1, 2, 3. The
  // first and last of the five cells are the flows, so the sum is 1 + 2 + 3 = 6 and leaves out 0.5
  // and 0.25.
  EXPECT_EQ(r->bin_edges, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(r->bin_contents, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r->underflow, 0.5);
  EXPECT_EQ(r->overflow, 0.25);
  EXPECT_FALSE(r->sumw2.has_value());
  EXPECT_FALSE(r->sumw2_underflow.has_value());
  EXPECT_EQ(r->sum_of_contents, 6.0);
  EXPECT_EQ(r->name, "h");
  EXPECT_EQ(r->title, "a histogram");

  h.x_bins = {0, 0.5, 2, 3};
  // One value per cell, flows included: 9 and 16 are split off and 1, 4, 9 stay with the bins.
  h.sumw2 = {9, 1, 4, 9, 16};
  r = decode_th1_payload(fixture::th1_object(h), "TH1D");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bin_edges, h.x_bins);
  EXPECT_EQ(*r->sumw2, (std::vector<double>{1, 4, 9}));
  EXPECT_EQ(r->sumw2_underflow, 9.0);
  EXPECT_EQ(r->sumw2_overflow, 16.0);
  // A stored fSumw2 of another length is kept whole, without flow values.
  h.sumw2 = {1, 2};
  r = decode_th1_payload(fixture::th1_object(h), "TH1D");
  EXPECT_EQ(*r->sumw2, (std::vector<double>{1, 2}));
  EXPECT_FALSE(r->sumw2_overflow.has_value());
}

TEST(Th1Decode, FloatsVersionsAndEmptyHistograms) {
  fixture::Hist h;
  h.is_float = true;
  h.cells = {0, 0.1, 0.2, 0.3, 0};
  auto r = decode_th1_payload(fixture::th1_object(h), "TH1F");
  ASSERT_TRUE(r);
  // The value went through a 32-bit float, so it equals 0.1f widened to double and not the double
  // 0.1. Index 0 is the second cell, as the first is the underflow.
  EXPECT_EQ(r->bin_contents[0], static_cast<double>(0.1f));
  // The writer leaves out fields that older TH1 versions lack, so each value checks that the
  // reader skips the same ones.
  for (std::uint16_t v : {1, 2, 3, 5, 8}) {
    fixture::Hist hv;
    hv.th1_version = v;
    EXPECT_TRUE(decode_th1_payload(fixture::th1_object(hv), "TH1D")) << v;
  }
  // With no bins the two cells are just underflow and overflow.
  fixture::Hist none;
  none.n_bins = 0;
  none.n_cells = 2;
  none.cells = {1, 2};
  r = decode_th1_payload(fixture::th1_object(none), "TH1D");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->bin_contents.empty());
  // The sum over no bins is negative zero. It compares equal to 0.0, so only the sign bit can tell
  // the two apart.
  EXPECT_TRUE(std::signbit(r->sum_of_contents));
  EXPECT_EQ(r->sum_of_contents, 0.0);
}

TEST(Th1Decode, Errors) {
  auto text = [](const fixture::Hist& h, const char* cls) {
    auto r = decode_th1_payload(fixture::th1_object(h), cls);
    return r ? std::string("ok") : r.error().to_string();
  };
  fixture::Hist h;
  EXPECT_EQ(text(h, "TProfile"), "unsupported class: TProfile");
  fixture::Hist v0;
  v0.object_version = 0;
  EXPECT_EQ(text(v0, "TH1F"), "deserialization error: unsupported TH1F version: 0");
  // Four cells are written while fNcells stays 5, so the array's own count disagrees with the
  // histogram's.
  fixture::Hist cells;
  cells.cells = {1, 2, 3, 4};
  EXPECT_EQ(text(cells, "TH1D"), "deserialization error: TH1D array size 4 != fNcells 5");
  // Here the array matches fNcells, both 5, so the check against n_bins + 2 = 6 is the one that
  // fails.
  fixture::Hist bins;
  bins.n_bins = 4;
  EXPECT_EQ(text(bins, "TH1D"),
            "deserialization error: unexpected fNcells for TH1: n_cells=5 n_bins=4 (expected n_bins+2)");
  // -1 breaks both rules, and the message shows that the array size is compared first.
  fixture::Hist negative;
  negative.n_cells = -1;
  negative.cells = {};
  EXPECT_EQ(text(negative, "TH1D"), "deserialization error: TH1D array size 0 != fNcells -1");
  // Two bytes cannot hold the 4-byte count that opens a streamed object.
  auto tiny = decode_th1_payload(Buf{0x40, 0}, "TH1D");
  EXPECT_EQ(tiny.error().to_string(), "unexpected end of buffer at offset 0, need 4 bytes, have 2");
}

}  // namespace
}  // namespace qx::root
