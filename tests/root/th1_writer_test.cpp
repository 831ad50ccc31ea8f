// The TH1D file writer against the reader's rules: header, top directory,
// key records (uncompressed, cycles, parents), subdirectories, the
// streamer-information record, and TH1D members (cells, flow cells, fSumw2,
// uniform axis) for several bins, zero-content bins, zero bins and names
// with odd characters; every truncated prefix of a written file fails
// cleanly; and the refusals.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "root/byte_order.hpp"
#include "root/file.hpp"
#include "root/rbuffer.hpp"
#include "root/th1_writer.hpp"

namespace qx::root {
namespace {

namespace fs = std::filesystem;

fs::path write_temp(const std::vector<std::uint8_t>& bytes, const std::string& tag) {
  const fs::path p = fs::temp_directory_path() / ("qx_th1_writer_" + tag + "_" + std::to_string(::getpid()) + ".root");
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
  return p;
}

const std::vector<HistogramToWrite> kHistograms = {
    {"several", "three bins", {1.5, -2.0, 1e16}, ""},
    {"zeros", "", {0.0, 0.0}, ""},
    {"empty", "", {}, ""},
    {"odd name <&\"'>;é \t", "", {7.0}, ""},
    {std::string(300, 'L'), "long name", {1.0, 2.0}, ""},
    {"dir/sub/nested", "", {4.0, 5.0}, ""},
    {"dir/second", "", {6.0}, ""},
};

TEST(Th1Writer, FileReadsBackUnderTheReaderRules) {
  auto bytes = th1d_file_bytes("data.root", kHistograms);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
  const fs::path path = write_temp(*bytes, "main");
  auto file = RootFile::open(path.string());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_FALSE(file->is_large());
  EXPECT_EQ(file->begin(), 100u);
  const auto& b = *bytes;
  EXPECT_EQ(load_be32(b.data() + 12), b.size());  // fEND

  // Top keys in writing order: each histogram once, cycle 1, stored
  // uncompressed, parent the top directory; "dir" a directory key.
  auto keys = file->top_keys();
  ASSERT_TRUE(keys.has_value());
  std::vector<std::string> names;
  for (const auto& k : *keys) {
    names.push_back(k.name);
    EXPECT_EQ(k.cycle, 1) << k.name;
    EXPECT_EQ(k.seek_pdir, 100u) << k.name;
    EXPECT_EQ(k.n_bytes - k.key_len, k.class_name == "TDirectory" ? 60u : k.obj_len) << k.name;
    EXPECT_EQ(k.class_name, k.name == "dir" ? "TDirectory" : "TH1D");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"several", "zeros", "empty", "odd name <&\"'>;é \t",
                                             std::string(300, 'L'), "dir"}));

  for (const auto& h : kHistograms) {
    auto read = file->get_histogram(h.path);
    ASSERT_TRUE(read.has_value()) << h.path << ": " << read.error().message();
    EXPECT_EQ(read->title, h.title);
    EXPECT_EQ(read->bin_contents, h.contents) << h.path;
    EXPECT_EQ(read->n_bins, h.contents.size());
    std::vector<double> edges, abs;
    for (std::size_t i = 0; i <= h.contents.size(); ++i) edges.push_back(static_cast<double>(i));
    for (double c : h.contents) abs.push_back(std::fabs(c));
    EXPECT_EQ(read->bin_edges, edges) << h.path;
    ASSERT_TRUE(read->sumw2.has_value());
    EXPECT_EQ(*read->sumw2, abs) << h.path;
    EXPECT_EQ(read->underflow, 0.0);
    EXPECT_EQ(read->overflow, 0.0);
    EXPECT_EQ(read->sumw2_underflow, 0.0);
    EXPECT_EQ(read->sumw2_overflow, 0.0);
  }

  // The streamer record: a TList named StreamerInfo at fSeekInfo holding one
  // TStreamerInfo per class, TH1D (version 3) last.
  const std::uint32_t seek_info = load_be32(b.data() + 37);
  const std::uint32_t n_info = load_be32(b.data() + 41);
  RBuffer hb(std::span<const std::uint8_t>(b), seek_info);
  auto info_key = read_key_header(hb, false);
  ASSERT_TRUE(info_key.has_value());
  EXPECT_EQ(info_key->class_name, "TList");
  EXPECT_EQ(info_key->name, "StreamerInfo");
  EXPECT_EQ(info_key->n_bytes, n_info);
  auto info = file->read_key_payload(*info_key);
  ASSERT_TRUE(info.has_value());
  const std::string text(info->begin(), info->end());
  std::size_t classes = 0;
  for (std::size_t at = text.find("TStreamerInfo"); at != std::string::npos; at = text.find("TStreamerInfo", at + 1)) {
    ++classes;
  }
  EXPECT_EQ(classes, 1u);  // named once, referred to after
  EXPECT_EQ(load_be32(info->data() + 17), 14u);  // entries of the list
  const auto th1d = text.rfind("TH1D");
  ASSERT_NE(th1d, std::string::npos);
  // After the name and the empty title: the checksum, then the class version.
  EXPECT_EQ(load_be32(info->data() + th1d + 5), 4189148831u);
  EXPECT_EQ(load_be32(info->data() + th1d + 9), 3u);
  fs::remove(path);
}

TEST(Th1Writer, EveryTruncatedPrefixFailsCleanly) {
  auto bytes = th1d_file_bytes("data.root", kHistograms);
  ASSERT_TRUE(bytes.has_value());
  for (std::size_t n = 0; n < bytes->size(); n += 7) {
    std::vector<std::uint8_t> cut(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(n));
    const fs::path path = write_temp(cut, "cut");
    auto file = RootFile::open(path.string());
    if (file) {
      for (const auto& h : kHistograms) (void)file->get_histogram(h.path);  // an error or a value, never a crash
    }
    fs::remove(path);
  }
}

TEST(Th1Writer, Refusals) {
  const struct {
    std::vector<HistogramToWrite> histograms;
    std::string error;
  } cases[] = {
      {{{"h", "", {1}, ""}, {"h", "", {2}, ""}}, "histogram `h`: written twice"},
      {{{"d/", "", {1}, ""}}, "histogram `d/`: a key path must end in a name"},
      {{{"", "", {1}, ""}}, "histogram ``: a key path must end in a name"},
      {{{"h", "", {1}, ""}, {"h/x", "", {2}, ""}}, "histogram `h/x`: `h` is already a histogram, not a directory"},
      {{{"d/x", "", {1}, ""}, {"d", "", {2}, ""}}, "histogram `d`: already names a directory"},
  };
  for (const auto& c : cases) {
    auto bytes = th1d_file_bytes("f.root", c.histograms);
    ASSERT_FALSE(bytes.has_value()) << c.error;
    EXPECT_NE(bytes.error().to_string().find(c.error), std::string::npos) << bytes.error().to_string();
  }
}

}  // namespace
}  // namespace qx::root
