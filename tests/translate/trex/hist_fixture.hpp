// Small HistFactory exports for the HIST-mode tests: ROOT files of TH1D
// histograms (top level or one directory deep) written with the ROOT test
// writer, and combination and channel documents naming them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../root/fixture_file.hpp"

namespace qx::translate::trex::testing {

// Writes TH1D histograms, each {"name" or "dir/name", bin contents}, with
// unit-width bins from 0 and no flow content.
inline void write_histograms(const std::filesystem::path& path,
                             const std::vector<std::pair<std::string, std::vector<double>>>& histograms) {
  using namespace qx::root::fixture;
  Writer w;
  std::map<std::string, std::vector<Buf>> by_dir;
  const auto make = [](const std::string& name, const std::vector<double>& bins) {
    Hist h;
    h.name = name;
    h.n_bins = static_cast<std::int32_t>(bins.size());
    h.n_cells = h.n_bins + 2;
    h.x_min = 0;
    h.x_max = static_cast<double>(bins.size());
    h.cells = {0.0};
    h.cells.insert(h.cells.end(), bins.begin(), bins.end());
    h.cells.push_back(0.0);
    return th1_object(h);
  };
  for (const auto& [path_in_file, bins] : histograms) {
    const auto slash = path_in_file.find('/');
    if (slash == std::string::npos) {
      w.add_key("TH1D", path_in_file, make(path_in_file, bins));
    } else {
      const std::string name = path_in_file.substr(slash + 1);
      w.add_key("TH1D", name, make(name, bins), 1, 4, false);
      by_dir[path_in_file.substr(0, slash)].push_back(w.last_header());
    }
  }
  for (const auto& [dir, headers] : by_dir) w.add_key("TDirectoryFile", dir, w.directory(headers));
  const Buf bytes = w.finish();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct ExportSample {
  std::string name;
  std::string histo_path;  // directory inside the input file, may be empty
  std::string histo_name;
  bool norm_factor = false;  // a NormFactor "mu" (0 to 10)
};

struct ExportChannel {
  std::string name;
  std::filesystem::path input_file;  // absolute
  std::string data_path;
  std::string data_name;
  std::vector<ExportSample> samples;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes dir/combination.xml and one channel document per channel (named by
// absolute path), with the measurement "meas" whose POI is `poi`.
inline std::filesystem::path write_export(const std::filesystem::path& dir, const std::vector<ExportChannel>& channels,
                                          const std::string& poi = "mu") {
  std::string combination = "<Combination OutputFilePrefix=\"results/x\">\n";
  for (const ExportChannel& c : channels) {
    const std::filesystem::path doc = dir / ("channel_" + c.name + ".xml");
    std::string xml = "<Channel Name=\"" + c.name + "\" InputFile=\"" + c.input_file.string() + "\">\n";
    xml += "  <Data HistoName=\"" + c.data_name + "\" HistoPath=\"" + c.data_path + "\"/>\n";
    for (const ExportSample& s : c.samples) {
      xml += "  <Sample Name=\"" + s.name + "\" HistoPath=\"" + s.histo_path + "\" HistoName=\"" + s.histo_name +
             "\" NormalizeByTheory=\"True\">\n";
      if (s.norm_factor) xml += "    <NormFactor Name=\"mu\" Val=\"1\" Low=\"0\" High=\"10\"/>\n";
      xml += "  </Sample>\n";
    }
    xml += "</Channel>\n";
    write_text(doc, xml);
    combination += "  <Input>" + doc.string() + "</Input>\n";
  }
  combination += "  <Measurement Name=\"meas\" Lumi=\"1\" LumiRelErr=\"0.1\">\n    <POI>" + poi +
                 "</POI>\n    <ParamSetting Const=\"True\">Lumi</ParamSetting>\n  </Measurement>\n</Combination>\n";
  write_text(dir / "combination.xml", combination);
  return dir / "combination.xml";
}

}  // namespace qx::translate::trex::testing
