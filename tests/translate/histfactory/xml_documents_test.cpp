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

// Two readers share one number grammar and differ in outer white space: parse_number_text refuses
// " 0.5", while parse_attribute_number reads it as 0.5. Both must consume the whole text, so "1,5"
// gives nothing rather than a leading 1.
TEST(HistFactoryXmlValues, NumbersAndBooleans) {
  // A want of nullopt means the text must be refused, which keeps a refusal apart from a number
  // that happens to be 0.
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // The grammar is narrower than that of strtod, which would take "0x10", "nan(1)" and leading
  // blanks. A change of the underlying conversion has to keep these rows refused.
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
  // NaN compares unequal to itself, so it cannot be a row of the table above and needs isnan. The
  // infinities compare equal to themselves and can stay there.
  EXPECT_TRUE(std::isnan(*parse_number_text("NaN")));

  // Attribute values: the same literal, XML white space around it allowed.
  const Case attribute_cases[] = {
      {" 0.5", 0.5}, {"2.0 ", 2.0}, {"\t1e3\n", 1000.0}, {"", std::nullopt}, {"  ", std::nullopt},
      {"2.0abc", std::nullopt}, {"1,5", std::nullopt}, {"1 5", std::nullopt}, {"\xC2\xA0" "1", std::nullopt},
  };
  // The result is turned into a plain optional so that a failure compares equal to nullopt. The
  // row starting with the bytes C2 A0 is a no-break space in UTF-8, which XML does not count as
  // white space, so it must fail.
  for (const auto& c : attribute_cases) {
    const auto got = parse_attribute_number(c.text);
    EXPECT_EQ(got ? std::optional<double>(*got) : std::nullopt, c.want) << c.text;
  }

  // Case is ignored and outer blanks are dropped, but the word must match whole: "truee" is among
  // the refused texts below.
  for (const char* yes : {"true", "True", "TRUE", "tRuE", " True "}) EXPECT_EQ(parse_bool_text(yes), true) << yes;
  for (const char* no : {"false", "False", "FALSE"}) EXPECT_EQ(parse_bool_text(no), false) << no;
  // "1", "0" and the empty text give nullopt and not false, so a caller can tell a value it cannot
  // read from a real "false".
  for (const char* neither : {"1", "0", "yes", "", "truee", "Perhaps"}) {
    EXPECT_EQ(parse_bool_text(neither), std::nullopt) << neither;
  }
}

TEST(HistFactoryXmlDocuments, DoctypeLinesAreDroppedAndLineEndsNormalised) {
  // The filter works by line: one whose first text after any indentation is the declaration goes
  // as a whole, CRLF becomes LF, and the line end after the last line is not kept, so "b\n" comes
  // back as "b".
  EXPECT_EQ(strip_doctype_lines("a\r\n  <!DOCTYPE x SYSTEM 'y'>\r\nb\n"), "a\nb");
  // Only the line that opens the declaration goes. The next one stays with its indentation, which
  // is why a declaration over two lines cannot be read further down.
  EXPECT_EQ(strip_doctype_lines("<!DOCTYPE x\n  SYSTEM 'y'>\n<C/>"), "  SYSTEM 'y'>\n<C/>");

  TempDir dir;
  const std::string body = "<Channel Name=\"c\"><Data HistoName=\"d\"/></Channel>";
  // The same channel must come out with a declaration ended by LF, with an indented one ended by
  // CRLF, and with none at all.
  for (const std::string& text : {"<!DOCTYPE Channel SYSTEM 'HistFactorySchema.dtd'>\n" + body,
                                  "   <!DOCTYPE Channel SYSTEM 'x.dtd'>\r\n" + body, body}) {
    // Each pass writes the same name again. The stream truncates the file, so nothing of a longer
    // earlier text is left behind it.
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
    // Only the start of the message is fixed: the stage ("parsing") and the path. What follows the
    // colon is left open, so the wording of the XML reader can change without breaking the test.
    EXPECT_TRUE(error_text(channel.error()).starts_with("XML error: parsing " + path.string() + ": "))
        << error_text(channel.error());
  }
}

TEST(HistFactoryXmlDocuments, CombinationInputsAndMeasurements) {
  TempDir dir;
  // OutputFilePrefix, ExportOnly, BinLow, BinHigh and the two Mode attributes are not asserted
  // below. They are here because a document can be refused for an unknown attribute, so a
  // successful parse shows that these are accepted.
  const auto path = dir.write("combination.xml", R"xml(<?xml version="1.0"?>
<!DOCTYPE Combination SYSTEM 'HistFactorySchema.dtd'>
<Combination OutputFilePrefix="results/x" Mode="comb">
  <Input>  ./config/a.xml </Input>
  <Input><![CDATA[b.xml]]></Input>
  <Measurement Name="m" LumiRelErr=" 0.02" Lumi="1." ExportOnly="True" BinLow="0" BinHigh="2" Mode="x">
    <POI> mu_sig </POI>
    <ParamSetting Const="TRUE" Val="1.5">Lumi  alpha_x</ParamSetting>
    <ParamSetting Const="false" Val="-2">y</ParamSetting>
    <ConstraintTerm Type=" gamma " RelativeUncertainty="0.3">a</ConstraintTerm>
    <ConstraintTerm Type="Uniform">b c</ConstraintTerm>
  </Measurement>
  <Measurement Name="n" Lumi="2" LumiRelErr="0"><POI>p</POI></Measurement>
</Combination>)xml");
  const auto comb = parse_combination_xml(path);
  ASSERT_TRUE(comb.has_value()) << error_text(comb.error());
  // Blanks around the text are dropped and CDATA counts as text. Paths compare element by element
  // without being normalised, so the leading "./" must survive the parse.
  EXPECT_EQ(comb->inputs, (std::vector<std::filesystem::path>{"./config/a.xml", "b.xml"}));
  ASSERT_EQ(comb->measurements.size(), 2u);
  const auto& m = comb->measurements[0];
  EXPECT_EQ(m.name, "m");
  EXPECT_EQ(m.poi, "mu_sig");
  // The leading blank in " 0.02" is allowed. Exact comparison works because the attribute and the
  // literal here are the same decimal and so give the same double.
  EXPECT_EQ(m.lumi_rel_err, 0.02);
  EXPECT_EQ(m.lumi, 1.0);
  ASSERT_EQ(m.param_settings.size(), 2u);
  // The element text is split at runs of white space: the two blanks between the names must not
  // produce an empty third name. The one Val and Const of the element belong to both names.
  EXPECT_EQ(m.param_settings[0].parameters, (std::vector<std::string>{"Lumi", "alpha_x"}));
  EXPECT_EQ(m.param_settings[0].val, 1.5);
  EXPECT_TRUE(m.param_settings[0].constant);
  EXPECT_FALSE(m.param_settings[1].constant);
  EXPECT_EQ(m.param_settings[1].val, -2.0);
  ASSERT_EQ(m.constraint_terms.size(), 2u);
  EXPECT_EQ(m.constraint_terms[0].constraint_type, " gamma ");  // as written; the model trims it
  EXPECT_EQ(m.constraint_terms[0].rel_uncertainty, 0.3);
  EXPECT_EQ(m.constraint_terms[1].constraint_type, "Uniform");
  // An omitted RelativeUncertainty stays nullopt and is not replaced by a default, so later steps
  // can tell it from a value that was written.
  EXPECT_EQ(m.constraint_terms[1].rel_uncertainty, std::nullopt);
  EXPECT_EQ(m.constraint_terms[1].parameters, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(comb->measurements[1].lumi, 2.0);
  // A LumiRelErr of "0" is a value like others and is not taken for a missing one. Measurements
  // keep document order, so index 1 is "n".
  EXPECT_EQ(comb->measurements[1].lumi_rel_err, 0.0);
}

TEST(HistFactoryXmlDocuments, ChannelSamplesAndModifiers) {
  TempDir dir;
  // Each modifier element occurs in a fixed place, and the checks below reach it by index.
  // HistoSys occurs twice to cover the two spellings of the file attribute for one side.
  const auto path = dir.write("ch.xml", R"(<Channel Name="SR" InputFile="f.root" HistoPath="dir" HistoName="unused">
  <!-- comments and processing instructions between elements are fine -->
  <Data HistoName="data" HistoPath="" Name="obs"/>
  <StatErrorConfig RelErrorThreshold="0.1" ConstraintType="gaussian"/>
  <Sample Name="sig" HistoName="s" NormalizeByTheory="True" InputFile="g.root">
    <NormFactor Name="mu" Val="2" Low=" 0.5" High="5" Const="True"/>
    <OverallSys Name="os" Low="0.9" High="1.2"/>
    <HistoSys Name="hs" HistoNameHigh="up" HistoNameLow="down" HistoPathLow="sub" InputFileHigh="h.root"
              InputFile="both.root"/>
    <HistoSys Name="hs2" HistoNameHigh="up" HistoNameLow="down" HistoFileLow="l.root" HistoFileHigh="h.root"
              InputFileHigh="h.root"/>
    <ShapeSys Name="ss" HistoName="rel" ConstraintType="Poisson"/>
    <ShapeFactor Name="sf"/>
    <StatError Activate="True" HistoName="rel"/>
  </Sample>
</Channel>)");
  const auto ch = parse_channel_xml(path);
  ASSERT_TRUE(ch.has_value()) << error_text(ch.error());
  EXPECT_EQ(ch->name, "SR");
  EXPECT_EQ(ch->input_file, "f.root");
  EXPECT_EQ(ch->histo_path, "dir");
  ASSERT_TRUE(ch->stat_error_config.has_value());
  EXPECT_EQ(ch->stat_error_config->rel_error_threshold, 0.1);
  EXPECT_EQ(ch->stat_error_config->constraint_type, "gaussian");
  EXPECT_EQ(ch->data.histo_name, "data");
  // An empty HistoPath that was written is kept as an empty string, while the InputFile that was
  // not written is nullopt. The two must stay distinct, since the channel has a path and a file of
  // its own ("dir", "f.root").
  EXPECT_EQ(ch->data.histo_path, "");
  EXPECT_EQ(ch->data.input_file, std::nullopt);
  ASSERT_EQ(ch->samples.size(), 1u);
  const auto& s = ch->samples[0];
  EXPECT_TRUE(s.normalize_by_theory);
  EXPECT_EQ(s.input_file, "g.root");
  EXPECT_EQ(s.histo_path, std::nullopt);
  // Modifiers of different kinds share one list in document order. std::get throws if the index
  // holds another kind, so moving an element in the document above means renumbering the lines
  // below.
  ASSERT_EQ(s.modifiers.size(), 7u);
  const auto& nf = std::get<XmlNormFactor>(s.modifiers[0]);
  EXPECT_EQ(nf.val, 2.0);
  EXPECT_EQ(nf.low, 0.5);  // white space around a number is allowed
  EXPECT_EQ(nf.high, 5.0);
  EXPECT_TRUE(nf.constant);
  const auto& os = std::get<XmlOverallSys>(s.modifiers[1]);
  EXPECT_EQ(os.low, 0.9);
  EXPECT_EQ(os.high, 1.2);
  // The element's InputFile stands for a side that names none of its own.
  const auto& hs = std::get<XmlHistoSys>(s.modifiers[2]);
  // Attributes of one side do not spill over to the other: HistoPathLow sets the low path and
  // leaves the high one unset.
  EXPECT_EQ(hs.histo_path_low, "sub");
  EXPECT_EQ(hs.histo_path_high, std::nullopt);
  // The side's own InputFileHigh wins over the element's InputFile, "both.root", which fills only
  // the low side.
  EXPECT_EQ(hs.input_file_high, "h.root");
  EXPECT_EQ(hs.input_file_low, "both.root");
  // HistoFile<Side>, the DTD's name, is the side's file as well.
  const auto& hs2 = std::get<XmlHistoSys>(s.modifiers[3]);
  // This side is named twice, by HistoFileHigh and by InputFileHigh, with the same value. Such
  // agreement is accepted.
  EXPECT_EQ(hs2.input_file_high, "h.root");
  EXPECT_EQ(hs2.input_file_low, "l.root");
  EXPECT_EQ(std::get<XmlShapeSys>(s.modifiers[4]).histo_name, "rel");
  EXPECT_EQ(std::get<XmlShapeFactor>(s.modifiers[5]).name, "sf");
  EXPECT_EQ(std::get<XmlStatError>(s.modifiers[6]).histo_name, "rel");

  // The smallest channel that reads: a Name and a Data with a HistoName. Samples and
  // StatErrorConfig may be absent, and an absent StatErrorConfig is reported as such and not as
  // one filled with defaults.
  const auto empty = parse_channel_xml(dir.write("e.xml", R"(<Channel Name="c"><Data HistoName="d"/></Channel>)"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->samples.empty());
  EXPECT_FALSE(empty->stat_error_config.has_value());

  // A constraint type is kept without the white space around it, so that
  // the import tells Poisson from Gaussian.
  const auto spaced = parse_channel_xml(dir.write(
      "p.xml", R"(<Channel Name="c"><Data HistoName="d"/><StatErrorConfig ConstraintType=" Poisson "/></Channel>)"));
  ASSERT_TRUE(spaced.has_value()) << error_text(spaced.error());
  // This differs from the Type of a ConstraintTerm, which the combination reader hands on with its
  // blanks, as " gamma " shows above.
  EXPECT_EQ(spaced->stat_error_config->constraint_type, "Poisson");
}

TEST(HistFactoryXmlDocuments, IncompleteDocumentsFailWithTheirMessages) {
  TempDir dir;
  // The message is only the end of the expected text, because the start holds the path of a
  // temporary directory that changes with every run.
  struct Case {
    const char* text;
    const char* message;
  };
  const Case channel_cases[] = {
      {R"(<Channel><Data HistoName="d"/></Channel>)", "line 1, <Channel>: Channel element missing Name attribute"},
      {R"(<Channel Name="c"><Sample Name="s" HistoName="h"/></Channel>)",
       "line 1, <Channel Name=\"c\">: channel c has no <Data> element"},
      {R"(<Channel Name="c"><Data/></Channel>)", "<Channel Name=\"c\">/<Data>: Data element missing HistoName"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample HistoName="h"/></Channel>)",
       "<Sample>: Sample element missing Name attribute"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s"/></Channel>)",
       "<Sample Name=\"s\">: Sample 's' missing HistoName"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s" HistoName="h">
          <HistoSys Name="x" HistoNameHigh="u"/></Sample></Channel>)",
       "line 2, <Channel Name=\"c\">/<Sample Name=\"s\">/<HistoSys Name=\"x\">: missing attribute 'HistoNameLow'"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s" HistoName="h">
          <HistoSys HistoNameHigh="u"/></Sample></Channel>)",
       "<HistoSys>: missing attribute 'Name'"},
      {R"(<Channel Name="c"><Data HistoName="d"/><Sample Name="s" HistoName="h"><NormFactor/></Sample></Channel>)",
       "<NormFactor>: missing attribute 'Name'"},
  };
  for (const auto& c : channel_cases) {
    const auto path = dir.write("c.xml", c.text);
    const auto r = parse_channel_xml(path);
    ASSERT_FALSE(r.has_value()) << c.text;
    const std::string text = error_text(r.error());
    // Together the two checks cover the stage, the path and the element chain with its reason. For
    // rows whose message leaves out the line number, only the word "line" is checked.
    EXPECT_TRUE(text.starts_with("XML error: " + path.string() + ", line ")) << text;
    EXPECT_TRUE(text.ends_with(c.message)) << text << "\n  wanted: " << c.message;
  }
  // Each document lacks exactly one of the two required kinds of element and is otherwise
  // complete, so the message can come from that gap alone.
  const Case combination_cases[] = {
      {R"(<Combination OutputFilePrefix="o"><Measurement Name="m" Lumi="1" LumiRelErr="0"><POI>mu</POI></Measurement>
          </Combination>)",
       "<Combination>: combination.xml has no <Input> elements"},
      {R"(<Combination OutputFilePrefix="o"><Input>a.xml</Input></Combination>)",
       "<Combination>: combination.xml has no <Measurement> elements"},
  };
  for (const auto& c : combination_cases) {
    // The name written here differs on purpose from the "combination.xml" in the expected
    // messages: that word is fixed text and does not follow the name of the document.
    const auto r = parse_combination_xml(dir.write("other_name.xml", c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(error_text(r.error()).ends_with(c.message)) << error_text(r.error());
  }

  const auto missing = dir.path() / "missing.xml";
  const auto r = parse_combination_xml(missing);
  ASSERT_FALSE(r.has_value());
  // A document that cannot be opened fails at the "reading" stage, before any parsing. The reason
  // after the colon is left open.
  EXPECT_TRUE(error_text(r.error()).starts_with("XML error: reading " + missing.string() + ": "));
  // Data is closed by the wrong end tag, so the text is not well-formed XML. It must fail in the
  // parsing stage, without reaching the checks for missing elements.
  const auto malformed = parse_channel_xml(dir.write("m.xml", "<Channel Name=\"c\"><Data></Channel>"));
  ASSERT_FALSE(malformed.has_value());
  EXPECT_NE(error_text(malformed.error()).find(": parsing "), std::string::npos);
}

// Lines are those of the file as written: the dropped document type line
// still counts.
TEST(HistFactoryXmlDocuments, MessagesGiveTheLineOfTheFileAsWritten) {
  TempDir dir;
  // Counting as written: 1 is the declaration, 2 is empty, 3 opens Channel, 4 is Data, 5 opens
  // Sample and 6 is OverallSys. Counting after the declaration was dropped would give 5.
  const auto path = dir.write("c.xml",
                              "<!DOCTYPE Channel SYSTEM '../HistFactorySchema.dtd'>\n\n<Channel Name=\"c\">\n"
                              "  <Data HistoName=\"d\"/>\n  <Sample Name=\"s\" HistoName=\"h\">\n"
                              "    <OverallSys Name=\"o\" High=\"1.1\" Low=\"0.9\" Hihg=\"2\"/>\n"
                              "  </Sample>\n</Channel>\n");
  const auto r = parse_channel_xml(path);
  ASSERT_FALSE(r.has_value());
  // The whole message is compared here, suggestion included. High and Low are both present, so the
  // refusal comes from the extra attribute alone and not from a missing one.
  EXPECT_EQ(error_text(r.error()), "XML error: " + path.string() +
                                       ", line 6, <Channel Name=\"c\">/<Sample Name=\"s\">/<OverallSys Name=\"o\">: "
                                       "unknown attribute `Hihg` (did you mean `High`?)");
}

TEST(HistFactoryXmlDocuments, ChannelFilesAreJoinedOntoTheBaseDirectory) {
  TempDir dir;
  dir.write("config/a.xml", R"(<Channel Name="a"><Data HistoName="d"/></Channel>)");
  // write returns an absolute path, because the temporary directory is absolute. Joining it onto a
  // base with the path operator yields the absolute path unchanged, so both kinds of entry can
  // share one list.
  const auto absolute = dir.write("abs/b.xml", R"(<Channel Name="b"><Data HistoName="d"/></Channel>)");
  const auto channels = parse_channel_files(dir.path(), {"config/a.xml", absolute});
  ASSERT_TRUE(channels.has_value()) << error_text(channels.error());
  ASSERT_EQ(channels->size(), 2u);
  // The channels come back in the order of the list given.
  EXPECT_EQ((*channels)[0].name, "a");
  EXPECT_EQ((*channels)[1].name, "b");

  // One unreadable entry fails the whole call, although config/a.xml can be read: no partial list
  // is returned. The message names the joined path and not the bare entry.
  const auto failed = parse_channel_files(dir.path(), {"config/a.xml", "nope.xml"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(error_text(failed.error()).starts_with("XML error: reading " + (dir.path() / "nope.xml").string()));
}

}  // namespace
}  // namespace qx::translate::histfactory
