// Reading HistFactory combination and channel documents: the line filter for
// document type declarations, the Input selection, attribute and text rules
// with their defaults, and the messages of incomplete documents.
#include "translate/histfactory/xml_documents.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "translate/histfactory/xml_values.hpp"

namespace qx::translate::histfactory {
namespace {

using testing::TempDir;

std::string error_text(const core::CoreError& e) { return e.to_string(); }

TEST(HistFactoryXmlValues, NumbersAndBooleans) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1", 1.0},
      {"-2.5", -2.5},
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
      {" 0.5", std::nullopt},
      {"0.5 ", std::nullopt},
      {"", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"+-1", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_text(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isnan(*parse_number_text("NaN")));

  for (const char* yes : {"true", "True", "TRUE", "tRuE"}) EXPECT_TRUE(parse_bool_text(yes)) << yes;
  for (const char* no : {"1", "yes", " true", "true ", "false", ""}) EXPECT_FALSE(parse_bool_text(no)) << no;
}

TEST(HistFactoryXmlDocuments, DoctypeLinesAreDroppedAndLineEndsNormalised) {
  EXPECT_EQ(strip_doctype_lines("a\r\n  <!DOCTYPE x SYSTEM 'y'>\r\nb\n"), "a\nb");
  EXPECT_EQ(strip_doctype_lines("<!DOCTYPE x\n  SYSTEM 'y'>\n<C/>"), "  SYSTEM 'y'>\n<C/>");

  TempDir dir;
  const std::string body = "<Channel Name=\"c\"><Data HistoName=\"d\"/></Channel>";
  for (const std::string& text : {"<!DOCTYPE Channel SYSTEM 'HistFactorySchema.dtd'>\n" + body,
                                  "   <!DOCTYPE Channel SYSTEM 'x.dtd'>\r\n" + body, body}) {
    const auto channel = parse_channel_xml(dir.write("ch.xml", text));
    ASSERT_TRUE(channel.has_value()) << error_text(channel.error());
    EXPECT_EQ(channel->name, "c");
  }
  // A declaration spread over several lines leaves its tail, which the XML
  // reader refuses; so does a declaration that does not start its line.
  for (const std::string& text : {"<!DOCTYPE Channel\n  SYSTEM 'x.dtd'>\n" + body,
                                  "<?xml version=\"1.0\"?><!DOCTYPE Channel SYSTEM 'x.dtd'>\n" + body}) {
    const auto path = dir.write("bad.xml", text);
    const auto channel = parse_channel_xml(path);
    ASSERT_FALSE(channel.has_value()) << text;
    EXPECT_TRUE(error_text(channel.error()).starts_with("XML error: parsing " + path.string() + ": "))
        << error_text(channel.error());
  }
}

TEST(HistFactoryXmlDocuments, CombinationInputsAndMeasurementDefaults) {
  TempDir dir;
  const auto path = dir.write("combination.xml", R"(<?xml version="1.0"?>
<Combination>
  <Input>  ./config/a.xml </Input>
  <Input/>
  <Input><!-- none --></Input>
  <Wrapper><Input>nested.xml</Input></Wrapper>
  <Input>   </Input>
  <Measurement><POI>p</POI></Measurement>
  <Measurement Name="m" LumiRelErr="0.02" Lumi="1.">
    <POI> mu_sig </POI>
    <POI>second</POI>
    <ParamSetting Const="TRUE" Val="1.5">Lumi  alpha_x</ParamSetting>
    <ParamSetting Const="1" Val="abc">y</ParamSetting>
    <ParamSetting/>
    <ConstraintTerm Type="" RelativeUncertainty="0.3">a</ConstraintTerm>
    <ConstraintTerm>b c</ConstraintTerm>
  </Measurement>
</Combination>)");
  const auto comb = parse_combination_xml(path);
  ASSERT_TRUE(comb.has_value()) << error_text(comb.error());
  ASSERT_EQ(comb->inputs.size(), 2u);
  EXPECT_EQ(comb->inputs[0], "./config/a.xml");
  EXPECT_EQ(comb->inputs[1], "");  // white space only counts, as an empty path
  ASSERT_EQ(comb->measurements.size(), 2u);
  const auto& d = comb->measurements[0];
  EXPECT_EQ(d.name, "default");
  EXPECT_EQ(d.poi, "p");
  EXPECT_EQ(d.lumi_rel_err, 0.0);
  const auto& m = comb->measurements[1];
  EXPECT_EQ(m.name, "m");
  EXPECT_EQ(m.poi, "mu_sig");
  EXPECT_EQ(m.lumi_rel_err, 0.02);
  ASSERT_EQ(m.param_settings.size(), 3u);
  EXPECT_EQ(m.param_settings[0].parameters, (std::vector<std::string>{"Lumi", "alpha_x"}));
  EXPECT_EQ(m.param_settings[0].val, 1.5);
  EXPECT_TRUE(m.param_settings[0].constant);
  EXPECT_FALSE(m.param_settings[1].constant);
  EXPECT_EQ(m.param_settings[1].val, std::nullopt);
  EXPECT_TRUE(m.param_settings[2].parameters.empty());
  ASSERT_EQ(m.constraint_terms.size(), 2u);
  EXPECT_EQ(m.constraint_terms[0].constraint_type, "");
  EXPECT_EQ(m.constraint_terms[0].rel_uncertainty, 0.3);
  EXPECT_EQ(m.constraint_terms[1].constraint_type, "Gaussian");
  EXPECT_EQ(m.constraint_terms[1].parameters, (std::vector<std::string>{"b", "c"}));
}

TEST(HistFactoryXmlDocuments, ChannelSamplesAndModifiers) {
  TempDir dir;
  const auto path = dir.write("ch.xml", R"(<Channel Name="SR" InputFile="f.root" HistoPath="dir">
  <StatErrorConfig RelErrorThreshold="0.1"/>
  <StatErrorConfig RelErrorThreshold="0.5" ConstraintType="Gaussian"/>
  <Data HistoName="data" HistoPath=""/>
  <Data HistoName="ignored"/>
  <Sample Name="sig" HistoName="s" NormalizeByTheory="True" InputFile="g.root">
    <NormFactor Name="mu" Val="2" Low=" 0.5" High="5"/>
    <OverallSys Name="os" Low="0.9"/>
    <HistoSys Name="hs" HistoNameHigh="up" HistoNameLow="down" HistoPathLow="sub" InputFileHigh="h.root"/>
    <ShapeSys Name="ss" ConstraintType="Poisson"/>
    <ShapeFactor Name="sf"/>
    <StatError Activate="True" HistoName="rel"/>
    <StatError/>
    <StatError Activate="false"/>
    <Unknown Name="x"/>
  </Sample>
</Channel>)");
  const auto ch = parse_channel_xml(path);
  ASSERT_TRUE(ch.has_value()) << error_text(ch.error());
  EXPECT_EQ(ch->name, "SR");
  EXPECT_EQ(ch->input_file, "f.root");
  EXPECT_EQ(ch->histo_path, "dir");
  ASSERT_TRUE(ch->stat_error_config.has_value());
  EXPECT_EQ(ch->stat_error_config->rel_error_threshold, 0.1);
  EXPECT_EQ(ch->stat_error_config->constraint_type, "Poisson");
  EXPECT_EQ(ch->data.histo_name, "data");
  EXPECT_EQ(ch->data.histo_path, "");
  EXPECT_EQ(ch->data.input_file, std::nullopt);
  ASSERT_EQ(ch->samples.size(), 1u);
  const auto& s = ch->samples[0];
  EXPECT_TRUE(s.normalize_by_theory);
  EXPECT_EQ(s.input_file, "g.root");
  EXPECT_EQ(s.histo_path, std::nullopt);
  ASSERT_EQ(s.modifiers.size(), 6u);
  const auto& nf = std::get<XmlNormFactor>(s.modifiers[0]);
  EXPECT_EQ(nf.val, 2.0);
  EXPECT_EQ(nf.low, 0.0);  // " 0.5" is not a number: the default
  EXPECT_EQ(nf.high, 5.0);
  const auto& os = std::get<XmlOverallSys>(s.modifiers[1]);
  EXPECT_EQ(os.low, 0.9);
  EXPECT_EQ(os.high, 1.0);
  const auto& hs = std::get<XmlHistoSys>(s.modifiers[2]);
  EXPECT_EQ(hs.histo_path_low, "sub");
  EXPECT_EQ(hs.histo_path_high, std::nullopt);
  EXPECT_EQ(hs.input_file_high, "h.root");
  EXPECT_EQ(std::get<XmlShapeSys>(s.modifiers[3]).histo_name, std::nullopt);
  EXPECT_EQ(std::get<XmlShapeFactor>(s.modifiers[4]).name, "sf");
  EXPECT_EQ(std::get<XmlStatError>(s.modifiers[5]).histo_name, "rel");

  const auto empty = parse_channel_xml(dir.write("e.xml", R"(<C Name="c"><Data HistoName="d"/></C>)"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->samples.empty());
  EXPECT_FALSE(empty->stat_error_config.has_value());
}

TEST(HistFactoryXmlDocuments, IncompleteDocumentsFailWithTheirMessages) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* message;
  };
  const Case channel_cases[] = {
      {R"(<Channel><Data HistoName="d"/></Channel>)", "Channel element missing Name attribute"},
      {R"(<Channel Name="c"><Sample Name="s" HistoName="h"/></Channel>)", "channel c has no <Data> element"},
      {R"(<Channel Name="c"><Data/></Channel>)", "Data element missing HistoName"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample HistoName="h"/></Channel>)",
       "Sample element missing Name attribute"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s"/></Channel>)", "Sample 's' missing HistoName"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s" HistoName="h">
          <HistoSys Name="x" HistoNameHigh="u"/></Sample></Channel>)",
       "missing attribute 'HistoNameLow'"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s" HistoName="h">
          <HistoSys HistoNameHigh="u"/></Sample></Channel>)",
       "missing attribute 'Name'"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s" HistoName="h"><NormFactor/></Sample></Channel>)",
       "missing attribute 'Name'"},
  };
  for (const auto& c : channel_cases) {
    const auto r = parse_channel_xml(dir.write("c.xml", c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(error_text(r.error()), std::string("XML error: ") + c.message);
  }
  const Case combination_cases[] = {
      {"<Combination><Input/><Measurement/></Combination>", "combination.xml has no <Input> elements"},
      {"<Combination><Input>a.xml</Input></Combination>", "combination.xml has no <Measurement> elements"},
  };
  for (const auto& c : combination_cases) {
    const auto r = parse_combination_xml(dir.write("other_name.xml", c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(error_text(r.error()), std::string("XML error: ") + c.message);
  }

  const auto missing = dir.path() / "missing.xml";
  const auto r = parse_combination_xml(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(error_text(r.error()).starts_with("XML error: reading " + missing.string() + ": "));
  const auto malformed = parse_channel_xml(dir.write("m.xml", "<Channel Name=\"c\"><Data></Channel>"));
  ASSERT_FALSE(malformed.has_value());
  EXPECT_NE(error_text(malformed.error()).find(": parsing "), std::string::npos);
}

TEST(HistFactoryXmlDocuments, ChannelFilesAreJoinedOntoTheBaseDirectory) {
  TempDir dir;
  dir.write("config/a.xml", R"(<Channel Name="a"><Data HistoName="d"/></Channel>)");
  const auto absolute = dir.write("abs/b.xml", R"(<Channel Name="b"><Data HistoName="d"/></Channel>)");
  const auto channels = parse_channel_files(dir.path(), {"config/a.xml", absolute});
  ASSERT_TRUE(channels.has_value()) << error_text(channels.error());
  ASSERT_EQ(channels->size(), 2u);
  EXPECT_EQ((*channels)[0].name, "a");
  EXPECT_EQ((*channels)[1].name, "b");

  const auto failed = parse_channel_files(dir.path(), {"config/a.xml", "nope.xml"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(error_text(failed.error()).starts_with("XML error: reading " + (dir.path() / "nope.xml").string()));
}

}  // namespace
}  // namespace qx::translate::histfactory
