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
  // name -> explicit bin edges (otherwise 0, 1, ..., n)
  std::map<std::string, std::vector<double>> edges;
  // Opening a FIFO for reading blocks until a writer comes, so the importer has to look at the
  // file type first; otherwise this case would hang instead of failing.
  bool input_is_fifo = false;  // channel.xml is made a FIFO nobody writes to

  // Writes everything into `dir`; returns the combination's path.
  fs::path write(const fs::path& dir) const {
    fs::create_directories(dir);
    const auto put = [&](const std::string& name, const std::string& text) {
      // Binary mode keeps the newlines as they are, and the temporary stream is closed at the end
      // of the statement, so each document is complete before write returns.
      std::ofstream(dir / name, std::ios::binary) << text;
    };
    put("combination.xml", combination);
    // put cannot be used for the FIFO, since opening one for writing waits in turn for a reader.
    if (input_is_fifo) {
      ::mkfifo((dir / "channel.xml").c_str(), 0600);
    } else {
      put("channel.xml", channel);
    }
    for (const auto& [name, text] : extra) put(name, text);
    root::fixture::Writer w;
    // The map is sorted by name, so the keys enter the ROOT file as bkg, bkg_dn, bkg_up, data,
    // sig, whatever order they were added in.
    for (const auto& [name, bins] : histograms) {
      root::fixture::Hist h;
      h.name = name;
      // A ROOT histogram stores an underflow cell before its bins and an overflow cell after them.
      // The three data bins become the cells {0, 12, 20, 9, 0}, so n_bins is 3 and n_cells is 5.
      h.cells = {0.0};
      h.cells.insert(h.cells.end(), bins.begin(), bins.end());
      h.cells.push_back(0.0);
      h.n_bins = static_cast<std::int32_t>(bins.size());
      h.n_cells = h.n_bins + 2;
      h.x_max = static_cast<double>(bins.size());
      // The axis limits are taken from the ends of the list, so an entry must not be empty. ROOT
      // needs n + 1 edges for n bins, which makes four for the histograms above.
      if (const auto it = edges.find(name); it != edges.end()) {
        h.x_bins = it->second;
        h.x_min = it->second.front();
        h.x_max = it->second.back();
      }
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
  // When from is absent the text comes back unchanged. With a single replacement the export then
  // stays valid and its case fails for being accepted, which is the sign that the piece no longer
  // matches the fixture.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Meant for a fresh Export: damage changes it in memory, before write puts it on disk, and the
// message pieces go through expand with the directory that write was given.
struct Case {
  const char* name;
  std::function<void(Export&)> damage;
  // Pieces the message must contain; "{dir}" stands for the export directory.
  std::vector<std::string> message;
};

inline std::vector<Case> refused_exports() {
  // nan and inf are captured by value in the damage functions, which run after this function has
  // returned.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::string many_inputs;
  // The loop runs from 0 to 10000 inclusive and so makes 10001 elements, one above the limit the
  // message names. None of the files c0.xml and so on is written, so the count has to be checked
  // before any of them is opened.
  for (int i = 0; i <= 10000; ++i) many_inputs += "<Input>c" + std::to_string(i) + ".xml</Input>\n";
  // Bin numbers in the messages start at 0 and leave out the underflow: index 1 of data is
  // reported as bin 1 though it is cell 2 of the stored histogram. Among the character references,
  // 99999999999 lies far above the last Unicode code point, 1114111, while 0 and hexadecimal 1b
  // are code points that XML 1.0 does not allow. The value 1e999 is spelt as a plain number but
  // overflows a double, whose largest value is about 1.8e308, so it is refused with the
  // infinities.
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
       {"{dir}/channel.xml, line 4, <Channel Name=\"SR\">/<Sample Name=\"sig\">/<NormFactor Name=\"mu\">: attribute "
        "High=\"-inf\" must be a finite number"}},
      {"normfactor_low_nan",
       [](Export& e) { e.channel = replaced(e.channel, "Low=\"0\"", "Low=\"nan\""); },
       {"attribute Low=\"nan\" must be a finite number"}},
      {"normfactor_val_overflows",
       [](Export& e) { e.channel = replaced(e.channel, "Val=\"1\"", "Val=\"1e999\""); },
       {"attribute Val=\"1e999\" must be a finite number"}},
      {"normfactor_low_above_high",
       [](Export& e) { e.channel = replaced(e.channel, "Low=\"0\" High=\"10\"", "Low=\"5\" High=\"1\""); },
       {"{dir}/channel.xml, line 4, <Channel Name=\"SR\">/<Sample Name=\"sig\">/<NormFactor Name=\"mu\">: Low=5 lies above High=1"}},
      {"overallsys_inf",
       [](Export& e) { e.channel = replaced(e.channel, "High=\"1.1\"", "High=\"inf\""); },
       {"<Sample Name=\"sig\">/<OverallSys Name=\"sig_xsec\">: attribute High=\"inf\""}},
      {"lumi_rel_err_nan",
       [](Export& e) { e.combination = replaced(e.combination, "LumiRelErr=\"0.02\"", "LumiRelErr=\"NaN\""); },
       {"{dir}/combination.xml, line 3, <Combination>/<Measurement Name=\"meas\">: attribute LumiRelErr=\"NaN\" must be "
        "a finite number"}},
      {"param_setting_inf",
       [](Export& e) { e.combination = replaced(e.combination, "Const=\"True\"", "Const=\"True\" Val=\"inf\""); },
       {"{dir}/combination.xml, line 5, <Combination>/<Measurement Name=\"meas\">/<ParamSetting>: attribute Val=\"inf\""}},
      {"missing_poi",
       [](Export& e) { e.combination = replaced(e.combination, "<POI>mu</POI>", ""); },
       {"{dir}/combination.xml, line 3, <Combination>/<Measurement Name=\"meas\">: no <POI> names its parameter of interest"}},
      {"empty_poi",
       [](Export& e) { e.combination = replaced(e.combination, "<POI>mu</POI>", "<POI> </POI>"); },
       {"no <POI> names its parameter of interest"}},
      {"duplicate_measurement",
       [](Export& e) {
         // The added measurement is complete, with its own Lumi, LumiRelErr and POI, so that the
         // repeated name is the only thing wrong with it.
         e.combination = replaced(e.combination, "</Combination>",
                                  "<Measurement Name=\"meas\" Lumi=\"1\" LumiRelErr=\"0\"><POI>mu</POI></Measurement></Combination>");
       },
       {"combination {dir}/combination.xml has more than one <Measurement> named 'meas'"}},
      {"input_listed_twice",
       [](Export& e) {
         // The second entry differs as text but names the same file, so comparing the Input
         // strings alone would miss it.
         e.combination = replaced(e.combination, "<Input>channel.xml</Input>",
                                  "<Input>channel.xml</Input><Input>./channel.xml</Input>");
       },
       {"lists the channel document './channel.xml' in more than one <Input>"}},
      {"channel_declared_twice",
       [](Export& e) {
         // Here the two paths name different files, so the clash can be seen only in the channel
         // names read from them.
         e.combination = replaced(e.combination, "<Input>channel.xml</Input>",
                                  "<Input>channel.xml</Input><Input>again.xml</Input>");
         // The copy has to be written beside the other document, or the import would fail on a
         // missing file instead.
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

// The export with one name misspelt, one value that does not read whole, or
// one value that cannot be: each used to be skipped or given a default, and
// the import went on with another model. Each must be refused, naming the
// file, the line, the element path and the rule.
inline std::vector<Case> misread_exports() {
  const std::string sig_xsec =
      "{dir}/channel.xml, line 5, <Channel Name=\"SR\">/<Sample Name=\"sig\">/<OverallSys Name=\"sig_xsec\">";
  const std::string meas = "{dir}/combination.xml, line 3, <Combination>/<Measurement Name=\"meas\">";
  // Builds a damage function out of one replacement in the channel text. The inner lambda holds
  // copies of both strings, because it runs after the arguments of this call are gone; references
  // would dangle.
  const auto channel = [](std::string from, std::string to) {
    return [from, to](Export& e) { e.channel = replaced(e.channel, from, to); };
  };
  // Counterpart for the combination. A case that needs two replacements, such as renaming a start
  // tag and its end tag, writes its own lambda instead.
  const auto combination = [](std::string from, std::string to) {
    return [from, to](Export& e) { e.combination = replaced(e.combination, from, to); };
  };
  // The bkg sample with one more systematic element.
  const auto bkg_with = [](std::string element) {
    // The ShapeSys cases refer to a histogram bkg_rel, which the default export lacks. It is added
    // here with three bins like the others, so that the constraint type is what gets refused and
    // not a missing histogram.
    return [element](Export& e) {
      e.channel = replaced(e.channel, "<StatError Activate=\"True\"/>", "<StatError Activate=\"True\"/>" + element);
      e.histograms["bkg_rel"] = {0.1, 0.2, 0.1};
    };
  };
  // Numbers have to read to their last character: "2.0abc" must not pass as 2.0, nor "1,5" as 1.
  // Values that do read are then held to a range: Low of an OverallSys must be above 0, LumiRelErr
  // not below 0, and Val of a NormFactor within its bounds, where 12 fails against [0, 10].
  return {
      // Names the schema does not know.
      {"input_misspelt",
       [](Export& e) {
         // Start and end tag are renamed together, so the document stays well-formed XML and the
         // refusal has to come from the unknown element.
         e.combination = replaced(replaced(e.combination, "<Input>", "<Inptu>"), "</Input>", "</Inptu>");
       },
       {"{dir}/combination.xml, line 2, <Combination>/<Inptu>: unknown element `Inptu` (did you mean `Input`?)"}},
      {"sample_misspelt",
       [](Export& e) {
         // Only the first end tag is changed, which belongs to sig; the sample bkg keeps its
         // proper name, and the document stays well-formed.
         e.channel = replaced(replaced(e.channel, "<Sample Name=\"sig\"", "<Sampel Name=\"sig\""), "</Sample>",
                              "</Sampel>");
       },
       {"{dir}/channel.xml, line 3, <Channel Name=\"SR\">/<Sampel Name=\"sig\">: unknown element `Sampel` (did you "
        "mean `Sample`?)"}},
      {"overallsys_misspelt",
       channel("<OverallSys Name", "<OverallSyst Name"),
       {"line 5, <Channel Name=\"SR\">/<Sample Name=\"sig\">/<OverallSyst Name=\"sig_xsec\">: unknown element "
        "`OverallSyst` (did you mean `OverallSys`?)"}},
      {"histosys_misspelt",
       channel("<HistoSys Name", "<HistoSyst Name"),
       {"unknown element `HistoSyst` (did you mean `HistoSys`?)"}},
      {"param_setting_misspelt",
       [](Export& e) {
         e.combination =
             replaced(replaced(e.combination, "<ParamSetting ", "<ParamSettings "), "</ParamSetting>", "</ParamSettings>");
       },
       {"line 5, <Combination>/<Measurement Name=\"meas\">/<ParamSettings>: unknown element `ParamSettings` (did you "
        "mean `ParamSetting`?)"}},
      {"high_misspelt",
       channel("High=\"1.1\"", "Hihg=\"1.1\""),
       {sig_xsec + ": unknown attribute `Hihg` (did you mean `High`?)"}},
      {"root_misspelt",
       [](Export& e) {
         e.channel = replaced(replaced(e.channel, "<Channel Name", "<Chanel Name"), "</Channel>", "</Chanel>");
       },
       {"{dir}/channel.xml, line 1, <Chanel Name=\"SR\">: unknown element `Chanel` (did you mean `Channel`?)"}},
      {"combination_as_channel",
       [](Export& e) {
         // The combination is well-formed and its root is a known element, so a check of spelling
         // has nothing to object to; it is refused for being the wrong kind of document for an
         // Input.
         e.combination = replaced(e.combination, "<Input>channel.xml</Input>", "<Input>combination.xml</Input>");
       },
       {"{dir}/combination.xml, line 1, <Combination>: this document's root element must be <Channel>, not "
        "<Combination>"}},
      {"element_in_the_wrong_place",
       channel("<Data HistoName=\"data\"/>", "<Data HistoName=\"data\"/><POI>mu</POI>"),
       {"<Channel Name=\"SR\">/<POI>: <POI> is not allowed inside <Channel>"}},
      // Required attributes, counts and stray text.
      {"overallsys_without_low",
       channel("Low=\"0.9\" ", ""),
       {sig_xsec + ": missing attribute 'Low'"}},
      {"measurement_without_lumi_rel_err",
       combination(" LumiRelErr=\"0.02\"", ""),
       {meas + ": missing attribute 'LumiRelErr'"}},
      {"attribute_twice",
       channel("Low=\"0.9\"", "Low=\"0.9\" Low=\"0.8\""),
       {"<OverallSys Name=\"sig_xsec\">: attribute `Low` is given twice"}},
      {"second_data",
       channel("<Data HistoName=\"data\"/>", "<Data HistoName=\"data\"/>\n<Data HistoName=\"sig\"/>"),
       {"line 3, <Channel Name=\"SR\">/<Data>: <Channel> may hold one <Data> element at most"}},
      {"second_poi",
       combination("<POI>mu</POI>", "<POI>mu</POI><POI>sig_xsec</POI>"),
       {"<Measurement> may hold one <POI> element at most"}},
      {"two_pois_in_one",
       combination("<POI>mu</POI>", "<POI>mu sig_xsec</POI>"),
       {"{dir}/combination.xml, line 4, <Combination>/<Measurement Name=\"meas\">/<POI>: names 2 parameters of interest; a measurement has one"}},
      {"text_after_a_comment",
       combination("<POI>mu</POI>", "<POI><!-- the signal -->mu</POI>"),
       {"<POI>: the text \"mu\" follows a comment or processing instruction inside <POI>, where it is not read"}},
      {"text_inside_a_sample",
       channel("<HistoSys", "shape\n    <HistoSys"),
       {"<Sample Name=\"bkg\">: the text \"shape\" is not part of <Sample>, which holds elements only"}},
      {"empty_input",
       combination("<Input>channel.xml</Input>", "<Input>channel.xml</Input><Input> </Input>"),
       {"<Combination>/<Input>: <Input> names no channel document"}},
      {"param_setting_naming_nothing",
       combination(">Lumi</ParamSetting>", "></ParamSetting>"),
       {"<ParamSetting>: names no parameter"}},
      {"empty_name",
       channel("<NormFactor Name=\"mu\"", "<NormFactor Name=\"\""),
       {"<NormFactor Name=\"\">: attribute Name=\"\" names nothing"}},
      // Values that do not read whole.
      {"lumi_with_junk", combination("Lumi=\"1\"", "Lumi=\"2.0abc\""),
       {meas + ": attribute Lumi=\"2.0abc\" is not a number (invalid float literal)"}},
      {"lumi_with_comma", combination("Lumi=\"1\"", "Lumi=\"1,5\""), {"attribute Lumi=\"1,5\" is not a number"}},
      {"lumi_empty", combination("Lumi=\"1\"", "Lumi=\"\""),
       {"attribute Lumi=\"\" is not a number (cannot parse float from empty string)"}},
      {"lumi_rel_err_with_junk", combination("LumiRelErr=\"0.02\"", "LumiRelErr=\"0.05xyz\""),
       {"attribute LumiRelErr=\"0.05xyz\" is not a number"}},
      {"lumi_rel_err_empty", combination("LumiRelErr=\"0.02\"", "LumiRelErr=\"\""),
       {"attribute LumiRelErr=\"\" is not a number"}},
      {"overallsys_high_with_junk", channel("High=\"1.1\"", "High=\"1.5abc\""),
       {sig_xsec + ": attribute High=\"1.5abc\" is not a number"}},
      {"normfactor_high_with_junk", channel("High=\"10\"", "High=\"5abc\""),
       {"<NormFactor Name=\"mu\">: attribute High=\"5abc\" is not a number"}},
      {"activate_perhaps", channel("Activate=\"True\"", "Activate=\"Perhaps\""),
       {"<Sample Name=\"bkg\">/<StatError>: attribute Activate=\"Perhaps\" is not a boolean (True or False)"}},
      {"const_one", combination("Const=\"True\"", "Const=\"1\""),
       {"<ParamSetting>: attribute Const=\"1\" is not a boolean"}},
      {"normalize_by_theory_yes", channel("NormalizeByTheory=\"True\"", "NormalizeByTheory=\"yes\""),
       {"attribute NormalizeByTheory=\"yes\" is not a boolean"}},
      {"threshold_with_junk",
       channel("<Data HistoName=\"data\"/>", "<Data HistoName=\"data\"/><StatErrorConfig RelErrorThreshold=\"0.05%\"/>"),
       {"<StatErrorConfig>: attribute RelErrorThreshold=\"0.05%\" is not a number"}},
      // Values that cannot be.
      {"lumi_rel_err_negative", combination("LumiRelErr=\"0.02\"", "LumiRelErr=\"-0.017\""),
       {meas + ": attribute LumiRelErr=\"-0.017\" must not be negative (a relative uncertainty)"}},
      {"lumi_zero", combination("Lumi=\"1\"", "Lumi=\"0\""),
       {"attribute Lumi=\"0\" must be greater than 0 (the nominal luminosity)"}},
      {"threshold_negative",
       channel("<Data HistoName=\"data\"/>", "<Data HistoName=\"data\"/><StatErrorConfig RelErrorThreshold=\"-0.1\"/>"),
       {"<StatErrorConfig>: attribute RelErrorThreshold=\"-0.1\" must not be negative"}},
      {"overallsys_low_zero", channel("Low=\"0.9\"", "Low=\"0\""),
       {"attribute Low=\"0\" must be greater than 0 (a factor on the nominal yield)"}},
      {"overallsys_low_negative", channel("Low=\"0.9\"", "Low=\"-0.9\""),
       {"attribute Low=\"-0.9\" must be greater than 0"}},
      {"normfactor_val_outside_bounds", channel("Val=\"1\"", "Val=\"12\""),
       {"<NormFactor Name=\"mu\">: Val=12 lies outside [Low, High] = [0, 10]"}},
      {"histosys_files_disagree",
       channel("HistoNameLow=\"bkg_dn\"", "HistoNameLow=\"bkg_dn\" InputFileHigh=\"hists.root\" HistoFileHigh=\"other.root\""),
       {"<HistoSys Name=\"shape\">: InputFileHigh=\"hists.root\" and HistoFileHigh=\"other.root\" name different files"}},
      // Constraint types.
      {"shapesys_constraint_gauss", bkg_with("<ShapeSys Name=\"u\" HistoName=\"bkg_rel\" ConstraintType=\"Gauss\"/>"),
       {"<ShapeSys Name=\"u\">: attribute ConstraintType: unknown constraint type `Gauss` (did you mean `Gaussian`?)"}},
      {"shapesys_constraint_const", bkg_with("<ShapeSys Name=\"u\" HistoName=\"bkg_rel\" ConstraintType=\"Const\"/>"),
       {"unknown constraint type `Const`"}},
      {"shapesys_constraint_bogus", bkg_with("<ShapeSys Name=\"u\" HistoName=\"bkg_rel\" ConstraintType=\"Bogus\"/>"),
       {"unknown constraint type `Bogus` (expected one of `Gaussian`, `Poisson`)"}},
      {"staterror_constraint_unknown",
       channel("<Data HistoName=\"data\"/>", "<Data HistoName=\"data\"/><StatErrorConfig ConstraintType=\"Poison\"/>"),
       {"<StatErrorConfig>: attribute ConstraintType: unknown constraint type `Poison` (did you mean `Poisson`?)"}},
      {"constraint_term_unknown",
       combination("</Measurement>", "<ConstraintTerm Type=\"Gama\" RelativeUncertainty=\"0.1\">sig_xsec</ConstraintTerm></Measurement>"),
       {"<ConstraintTerm>: attribute Type: unknown constraint type `Gama` (did you mean `Gamma`?)"}},
      {"constraint_term_gamma_without_uncertainty",
       combination("</Measurement>", "<ConstraintTerm Type=\"Gamma\">sig_xsec</ConstraintTerm></Measurement>"),
       {"<ConstraintTerm>: a Gamma constraint needs a RelativeUncertainty greater than 0"}},
      {"constraint_term_gaussian_with_uncertainty",
       combination("</Measurement>",
                   "<ConstraintTerm Type=\"Gaussian\" RelativeUncertainty=\"0.1\">sig_xsec</ConstraintTerm></Measurement>"),
       {"a Gaussian constraint has no use for RelativeUncertainty"}},
  };
}

// Both tables above.
inline std::vector<Case> every_refused_export() {
  auto out = refused_exports();
  // The temporary vector lives until the loop ends, so its cases can be moved out rather than
  // copied.
  for (auto& c : misread_exports()) out.push_back(std::move(c));
  return out;
}

// The message piece with "{dir}" replaced by the export directory.
inline std::string expand(std::string piece, const fs::path& dir) {
  const std::string key = "{dir}";
  // A piece may hold the key more than once, as the FIFO message does, so the loop goes on until
  // find gives npos. With the directory /tmp/x, "{dir}/channel.xml" becomes "/tmp/x/channel.xml".
  for (auto at = piece.find(key); at != std::string::npos; at = piece.find(key, at)) {
    piece.replace(at, key.size(), dir.string());
    // The search resumes behind the inserted path. Starting again at its first character would
    // loop forever for a directory whose own name contains the key.
    at += dir.string().size();
  }
  return piece;
}

}  // namespace qx::translate::histfactory::hostile
