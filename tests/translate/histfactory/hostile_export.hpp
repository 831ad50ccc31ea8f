// A small valid HistFactory export (combination, one channel document, one
// ROOT file of 3-bin histograms) and the damaged variants that the import
// must refuse, each with a piece of the message it must give. Shared by the
// library table (also built under AddressSanitizer) and the end-to-end
// table of `import histfactory`.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../../root/fixture_file.hpp"

namespace qx::translate::histfactory::hostile {

namespace fs = std::filesystem;

// The texts and histograms of one export before it is written.
struct Export {
  std::string combination = R"(<Combination OutputFilePrefix="out">
  <Input>channel.xml</Input>
  <Measurement Name="meas" Lumi="1" LumiRelErr="0.02">
    <POI>mu</POI>
    <ParamSetting Const="True">Lumi</ParamSetting>
  </Measurement>
</Combination>
)";
  std::string channel = R"(<Channel Name="SR" InputFile="hists.root">
  <Data HistoName="data"/>
  <Sample Name="sig" HistoName="sig" NormalizeByTheory="True">
    <NormFactor Name="mu" Val="1" Low="0" High="10"/>
    <OverallSys Name="sig_xsec" Low="0.9" High="1.1"/>
  </Sample>
  <Sample Name="bkg" HistoName="bkg">
    <HistoSys Name="shape" HistoNameHigh="bkg_up" HistoNameLow="bkg_dn"/>
    <StatError Activate="True"/>
  </Sample>
</Channel>
)";
  // Extra documents beside the two above, by file name.
  std::map<std::string, std::string> extra;
  // name -> the three bin contents
  std::map<std::string, std::vector<double>> histograms = {
      {"data", {12, 20, 9}},     {"sig", {2, 4, 1}},       {"bkg", {10, 15, 8}},
      {"bkg_up", {11, 16, 8.5}}, {"bkg_dn", {9, 14, 7.5}},
  };
  bool input_is_fifo = false;  // channel.xml is made a FIFO nobody writes to

  // Writes everything into `dir`; returns the combination's path.
  fs::path write(const fs::path& dir) const {
    fs::create_directories(dir);
    const auto put = [&](const std::string& name, const std::string& text) {
      std::ofstream(dir / name, std::ios::binary) << text;
    };
    put("combination.xml", combination);
    if (input_is_fifo) {
      ::mkfifo((dir / "channel.xml").c_str(), 0600);
    } else {
      put("channel.xml", channel);
    }
    for (const auto& [name, text] : extra) put(name, text);
    root::fixture::Writer w;
    for (const auto& [name, bins] : histograms) {
      root::fixture::Hist h;
      h.name = name;
      h.cells = {0.0};
      h.cells.insert(h.cells.end(), bins.begin(), bins.end());
      h.cells.push_back(0.0);
      h.n_bins = static_cast<std::int32_t>(bins.size());
      h.n_cells = h.n_bins + 2;
      h.x_max = static_cast<double>(bins.size());
      w.add_key("TH1D", name, root::fixture::th1_object(h));
    }
    const auto bytes = w.finish();
    std::ofstream(dir / "hists.root", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir / "combination.xml";
  }
};

// `text` with the first `from` replaced by `to` (the fixture must contain it).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Case {
  const char* name;
  std::function<void(Export&)> damage;
  // Pieces the message must contain; "{dir}" stands for the export directory.
  std::vector<std::string> message;
};

inline std::vector<Case> refused_exports() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::string many_inputs;
  for (int i = 0; i <= 10000; ++i) many_inputs += "<Input>c" + std::to_string(i) + ".xml</Input>\n";
  return {
      {"nan_data_bin",
       [=](Export& e) { e.histograms["data"][1] = nan; },
       {"data of channel 'SR': histogram 'data' in 'hists.root' has NaN in bin 1; bin contents must be finite"}},
      {"inf_template_bin",
       [=](Export& e) { e.histograms["bkg_up"][2] = -inf; },
       {"HistoSys 'shape' of sample 'bkg' in channel 'SR': histogram 'bkg_up' in 'hists.root' has -inf in bin 2"}},
      {"nan_nominal_bin",
       [=](Export& e) { e.histograms["sig"][0] = nan; },
       {"sample 'sig' in channel 'SR': histogram 'sig'", "NaN in bin 0"}},
      {"char_ref_beyond_unicode",
       [](Export& e) { e.channel = replaced(e.channel, "Name=\"sig\"", "Name=\"s&#99999999999;\""); },
       {"parsing {dir}/channel.xml: the character reference '&#99999999999;' at line 3 column",
        "does not name a character XML allows"}},
      {"char_ref_nul",
       [](Export& e) { e.channel = replaced(e.channel, "Name=\"SR\"", "Name=\"S&#0;R\""); },
       {"the character reference '&#0;'"}},
      {"char_ref_hex_control",
       [](Export& e) { e.combination = replaced(e.combination, "<POI>mu", "<POI>m&#x1b;u"); },
       {"parsing {dir}/combination.xml: the character reference '&#x1b;'"}},
      {"normfactor_high_minus_inf",
       [](Export& e) { e.channel = replaced(e.channel, "High=\"10\"", "High=\"-inf\""); },
       {"<NormFactor> 'mu' of sample 'sig' in {dir}/channel.xml: attribute High=\"-inf\" must be a finite number"}},
      {"normfactor_low_nan",
       [](Export& e) { e.channel = replaced(e.channel, "Low=\"0\"", "Low=\"nan\""); },
       {"attribute Low=\"nan\" must be a finite number"}},
      {"normfactor_val_overflows",
       [](Export& e) { e.channel = replaced(e.channel, "Val=\"1\"", "Val=\"1e999\""); },
       {"attribute Val=\"1e999\" must be a finite number"}},
      {"normfactor_low_above_high",
       [](Export& e) { e.channel = replaced(e.channel, "Low=\"0\" High=\"10\"", "Low=\"5\" High=\"1\""); },
       {"<NormFactor> 'mu' of sample 'sig' in {dir}/channel.xml: Low=5 lies above High=1"}},
      {"overallsys_inf",
       [](Export& e) { e.channel = replaced(e.channel, "High=\"1.1\"", "High=\"inf\""); },
       {"<OverallSys> 'sig_xsec' of sample 'sig'", "attribute High=\"inf\""}},
      {"lumi_rel_err_nan",
       [](Export& e) { e.combination = replaced(e.combination, "LumiRelErr=\"0.02\"", "LumiRelErr=\"NaN\""); },
       {"<Measurement> 'meas' in {dir}/combination.xml: attribute LumiRelErr=\"NaN\" must be a finite number"}},
      {"param_setting_inf",
       [](Export& e) { e.combination = replaced(e.combination, "Const=\"True\"", "Const=\"True\" Val=\"inf\""); },
       {"<ParamSetting> 'Lumi' in {dir}/combination.xml: attribute Val=\"inf\""}},
      {"missing_poi",
       [](Export& e) { e.combination = replaced(e.combination, "<POI>mu</POI>", ""); },
       {"<Measurement> 'meas' in {dir}/combination.xml has no <POI> naming its parameter of interest"}},
      {"empty_poi",
       [](Export& e) { e.combination = replaced(e.combination, "<POI>mu</POI>", "<POI> </POI>"); },
       {"has no <POI>"}},
      {"duplicate_measurement",
       [](Export& e) {
         e.combination = replaced(e.combination, "</Combination>",
                                  "<Measurement Name=\"meas\"><POI>mu</POI></Measurement></Combination>");
       },
       {"combination {dir}/combination.xml has more than one <Measurement> named 'meas'"}},
      {"input_listed_twice",
       [](Export& e) {
         e.combination = replaced(e.combination, "<Input>channel.xml</Input>",
                                  "<Input>channel.xml</Input><Input>./channel.xml</Input>");
       },
       {"lists the channel document './channel.xml' in more than one <Input>"}},
      {"channel_declared_twice",
       [](Export& e) {
         e.combination = replaced(e.combination, "<Input>channel.xml</Input>",
                                  "<Input>channel.xml</Input><Input>again.xml</Input>");
         e.extra["again.xml"] = e.channel;
       },
       {"channel 'SR' is declared by both 'channel.xml' and 'again.xml'"}},
      {"too_many_inputs",
       [many_inputs](Export& e) { e.combination = replaced(e.combination, "<Input>channel.xml</Input>", many_inputs); },
       {"lists 10001 <Input> elements; at most 10000 channel documents are read"}},
      {"input_is_a_fifo",
       [](Export& e) { e.input_is_fifo = true; },
       {"reading {dir}/channel.xml: '{dir}/channel.xml' is not a regular file"}},
  };
}

// The message piece with "{dir}" replaced by the export directory.
inline std::string expand(std::string piece, const fs::path& dir) {
  const std::string key = "{dir}";
  for (auto at = piece.find(key); at != std::string::npos; at = piece.find(key, at)) {
    piece.replace(at, key.size(), dir.string());
    at += dir.string().size();
  }
  return piece;
}

}  // namespace qx::translate::histfactory::hostile
