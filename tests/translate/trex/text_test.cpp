// The TREx text: lines, comments, quotes and separators; blocks, their
// closing order and parents; End lines; the boolean, list and quoted forms.
#include "translate/trex/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qx::translate::trex {
namespace {

TrexDocument tokenize_ok(const std::string& text) {
  auto doc = tokenize_trex_config(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
  return doc ? *doc : TrexDocument{};
}

using KeyValues = std::vector<std::pair<std::string, std::string>>;

KeyValues globals_of(const std::string& text) {
  KeyValues out;
  for (const TrexEntry& e : tokenize_ok(text).globals) out.emplace_back(e.key, e.value);
  return out;
}

TEST(TrexText, LinesCommentsQuotesAndSeparators) {
  struct Case {
    const char* name;
    std::string text;
    KeyValues expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"comments only", "# a\n% b\n// c\n   % d\n\t# e\n  // f\n", {}},
      {"colon and equals", "a: 1\nb = 2\n", {{"a", "1"}, {"b", "2"}}},
      {"key only", "Flag\n", {{"Flag", ""}}},
      {"empty key skipped", ": x\n= y\nk: v\n", {{"k", "v"}}},
      {"later separators stay", "Selection: a==b:c\n", {{"Selection", "a==b:c"}}},
      {"hash in quotes", "Sel: \"a # b\"\n", {{"Sel", "a # b"}}},
      {"hash outside quotes", "Sel: a # b\n", {{"Sel", "a"}}},
      {"double slash cuts a path", "Path: x//y\n", {{"Path", "x"}}},
      {"percent after a digit stays", "Scale: 5%\n", {{"Scale", "5%"}}},
      {"percent after a space starts a comment", "Scale: 5 % five\n", {{"Scale", "5"}}},
      // U+00E0 ends in the byte 0xA0 and U+00C5 in 0x85: a "%" after either
      // starts a comment; after U+00E9 (0xA9) it does not.
      {"percent after byte A0", "T: \xC3\xA0%x\n", {{"T", "\xC3\xA0"}}},
      {"percent after byte 85", "T: \xC3\x85%x\n", {{"T", "\xC3\x85"}}},
      {"percent after byte A9", "T: \xC3\xA9%x\n", {{"T", "\xC3\xA9%x"}}},
      {"single quotes with an escaped quote", "T: 'it\\'s'\n", {{"T", "it's"}}},
      {"unmatched quotes stay verbatim", "T: \"ab'\nU: \"a\\\"b\n", {{"T", "\"ab'"}, {"U", "\"a\\\"b"}}},
      {"empty quotes", "T: \"\"\n", {{"T", ""}}},
      {"escapes", "T: \"a\\tb\\nc\\\\d\\\"e\"\n", {{"T", "a\tb\nc\\d\"e"}}},
      {"quoted key kept", "\"Key\": v\n", {{"\"Key\"", "v"}}},
      {"separator inside quoted key", "\"a:b\": v\n", {{"\"a:b\"", "v"}}},
      {"unicode white space trimmed", "\xC2\xA0 k \xE3\x80\x80: \xE2\x80\x83v\xC2\x85\n", {{"k", "v"}}},
      {"last line without line feed", "a: 1\nb: 2", {{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(globals_of(c.text), c.expected) << c.name;
}

TEST(TrexText, CarriageReturnsAndLineNumbers) {
  const TrexDocument lf = tokenize_ok("\n# comment\na: 1\n\nb: 2\n");
  const TrexDocument crlf = tokenize_ok("\r\n# comment\r\na: 1\r\n\r\nb: 2\r\n");
  EXPECT_EQ(lf, crlf);
  ASSERT_EQ(lf.globals.size(), 2u);
  EXPECT_EQ(lf.globals[0].line, 3u);
  EXPECT_EQ(lf.globals[1].line, 5u);
}

// Headers that stand inside a Region or Sample block (at the indentation of
// its entries, or written without indentation at all) open blocks inside it.
TEST(TrexText, BlocksCloseInOrderAndKnowTheirParents) {
  for (const std::string& text : {
           std::string("Job: j\nA: 1\n"
                       "Region: A\nVariable: x\n"
                       "Sample: s1\nFile: f\n"
                       "Sample: s2\nFile: g\n"
                       "Systematic: x\nType: norm\n"
                       "Region: B\nVariable: y\n"),
           std::string("Job: j\n  A: 1\n"
                       "Region: A\n  Variable: x\n"
                       "  Sample: s1\n    File: f\n"
                       "  Sample: s2\n    File: g\n"
                       "    Systematic: x\n      Type: norm\n"
                       "Region: B\n  Variable: y\n"),
       }) {
    const TrexDocument doc = tokenize_ok(text);
    std::vector<std::string> order;
    for (const TrexBlock& b : doc.blocks) order.push_back(b.name);
    EXPECT_EQ(order, (std::vector<std::string>{"s1", "x", "s2", "A", "B", "j"})) << text;
    const auto& s1 = doc.blocks[0];
    const auto& x = doc.blocks[1];
    EXPECT_EQ(s1.parent_region, "A");
    EXPECT_EQ(s1.parent_sample, std::nullopt);
    EXPECT_EQ(x.kind, TrexBlockKind::Systematic);
    EXPECT_EQ(x.parent_region, "A");
    EXPECT_EQ(x.parent_sample, "s2");
    EXPECT_EQ(doc.blocks[3].parent_region, std::nullopt);
    EXPECT_EQ(doc.blocks[4].parent_region, std::nullopt);
    for (const TrexBlock& b : doc.blocks) EXPECT_FALSE(b.ended) << b.name;
    EXPECT_TRUE(doc.globals.empty());
  }
}

// A TREx configuration writes every header flush left and the entries
// indented: a header less indented than the open Region's or Sample's
// entries stands on its own, so samples written after the regions are in
// no region's block.
TEST(TrexText, FlushLeftHeadersStandOutsideTheBlockBefore) {
  const TrexDocument doc = tokenize_ok(
      "Job: j\n  A: 1\n"
      "Region: A\n  Variable: x\n"
      "Sample: s1\n  File: f\n"
      "Sample: s2\n  File: g\n"
      "Systematic: x\n  Type: norm\n"
      "Region: B\n  Variable: y\n");
  std::vector<std::string> order;
  for (const TrexBlock& b : doc.blocks) order.push_back(b.name);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "s1", "s2", "x", "B", "j"}));
  for (const TrexBlock& b : doc.blocks) {
    EXPECT_EQ(b.parent_region, std::nullopt) << b.name;
    EXPECT_EQ(b.parent_sample, std::nullopt) << b.name;
  }
}

TEST(TrexText, HeaderWordsNormFactorAndEndLines) {
  const TrexDocument doc = tokenize_ok(
      "REGION: A\n  VARIABLE: x\n"
      "  sample: s\n    NormFactor: mu,1,0,10\n"
      "  EndRegion\n"
      "after: 1\n"
      "channel: B\n"
      "  NormFactor: mu,1,0,10\n");
  ASSERT_EQ(doc.blocks.size(), 4u);
  EXPECT_EQ(doc.blocks[0].name, "s");
  EXPECT_FALSE(doc.blocks[0].ended);  // closed by the Region's End line
  EXPECT_EQ(doc.blocks[0].entries.front().key, "NormFactor");
  EXPECT_EQ(doc.blocks[1].name, "A");
  EXPECT_TRUE(doc.blocks[1].ended);
  EXPECT_EQ(doc.blocks[2].kind, TrexBlockKind::Region);  // Channel opens a Region
  EXPECT_EQ(doc.blocks[2].name, "B");
  EXPECT_EQ(doc.blocks[3].kind, TrexBlockKind::NormFactor);
  EXPECT_EQ(doc.blocks[3].name, "mu,1,0,10");
  ASSERT_EQ(doc.globals.size(), 1u);  // after the End line, entries are global again
  EXPECT_EQ(doc.globals[0].key, "after");
  // Keys that only begin with a header word are entries.
  EXPECT_EQ(tokenize_ok("Regions: a\nJobName: b\n").globals.size(), 2u);
}

// TREx configurations write headers flush left and entries indented: a
// NormFactor header standing back out of a Sample block opens a block; an
// indented one, or one in a flush-left file, is the sample's request.
TEST(TrexText, NormFactorOutOfASampleBlockOpensABlock) {
  const TrexDocument doc = tokenize_ok(
      "Sample: s\n  File: f\n  NormFactor: own\n"
      "NormFactor: mu\n  Samples: s\n  Min: 0\n"
      "Sample: t\nFile: g\nNormFactor: flat\n");
  ASSERT_EQ(doc.blocks.size(), 3u);
  EXPECT_EQ(doc.blocks[0].name, "s");
  EXPECT_EQ(doc.blocks[0].entries.back().key, "NormFactor");
  EXPECT_EQ(doc.blocks[1].kind, TrexBlockKind::NormFactor);
  EXPECT_EQ(doc.blocks[1].name, "mu");
  EXPECT_EQ(doc.blocks[1].entries.size(), 2u);
  EXPECT_EQ(doc.blocks[1].line, 4u);
  EXPECT_EQ(doc.blocks[2].kind, TrexBlockKind::Sample);
  EXPECT_EQ(doc.blocks[2].entries.back().value, "flat");
}

// The TREx format's multi-fit and unfolding blocks hold their own entries.
TEST(TrexText, UnsupportedBlocksHoldTheirEntries) {
  const TrexDocument doc = tokenize_ok(
      "Fit: f\n  FitType: UNFOLDING\n"
      "Unfolding: u\n  NumberOfTruthBins: 11\n"
      "Region: SR\n  Variable: x\n"
      "UnfoldingSample: s\n  MigrationFile: m\n"
      "Sample: b\n  HistoFile: h\n");
  ASSERT_EQ(doc.blocks.size(), 5u);
  EXPECT_EQ(doc.blocks[0].entries.size(), 1u);
  EXPECT_EQ(doc.blocks[1].kind, TrexBlockKind::Unsupported);
  EXPECT_EQ(doc.blocks[1].header, "Unfolding");
  EXPECT_EQ(doc.blocks[1].entries.front().key, "NumberOfTruthBins");
  EXPECT_EQ(doc.blocks[3].header, "UnfoldingSample");
  // The unsupported block closed the Region: the Sample after it is not inside.
  EXPECT_EQ(doc.blocks[4].name, "b");
  EXPECT_EQ(doc.blocks[4].parent_region, std::nullopt);
  EXPECT_EQ(trex_block_kind_text(TrexBlockKind::Unsupported), "Unsupported");
}

TEST(TrexText, MalformedHeadersAndEndLinesFail) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Job: j\n" + std::string(10, '\n') + "Region:\n", "Validation error: Region block missing name (line 12)"},
      {"Sample: \"\"\n", "Validation error: Sample block missing name (line 1)"},
      {"Job: j\nSample: s\n  EndRegion\n", "Validation error: EndRegion without an open block (line 3)"},
      {"endsample\n", "Validation error: endsample without an open block (line 1)"},
  };
  for (const Case& c : cases) {
    const auto doc = tokenize_trex_config(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().to_string(), c.message);
  }
}

TEST(TrexText, BooleanListAndQuotedForms) {
  const std::vector<std::pair<std::string, std::optional<bool>>> bools = {
      {"", true},
      {"  ", true},
      {"TRUE", true},
      {"on", true},
      {"Y", true},
      {"1", true},
      {"yes", true},
      {"0", false},
      {"n", false},
      {"OFF", false},
      {"No", false},
      {"false", false},
      {"2", std::nullopt},
      {"maybe", std::nullopt},
      {"truee", std::nullopt},
  };
  for (const auto& [text, value] : bools) EXPECT_EQ(parse_trex_bool(text), value) << "'" << text << "'";

  using List = std::vector<std::string>;
  const std::vector<std::pair<std::string, List>> lists = {
      {"a, b c", {"a", "b", "c"}},
      {"[a,b,c]", {"a", "b", "c"}},
      {"[ ]", {}},
      {"", {}},
      {"'my sample', b", {"my sample", "b"}},
      {"\"a,b\" c", {"a,b", "c"}},
      {"\" \", x", {"x"}},
      {"[[a]]", {"[a]"}},
      {"a\xE2\x80\x83"
       "b",
       {"a", "b"}},  // U+2003 separates
  };
  for (const auto& [text, items] : lists) EXPECT_EQ(split_trex_list(text), items) << text;

  EXPECT_EQ(split_trex_semicolon_list("SR;CR"), (List{"SR", "CR"}));
  EXPECT_EQ(split_trex_semicolon_list("'a;b'; c ,d"), (List{"a;b", "c ,d"}));
  EXPECT_EQ(unquote_trex_value("  'x'  "), "x");
  EXPECT_EQ(unquote_trex_value("\"x\\\""), "x");  // a backslash at the very end is dropped
  EXPECT_EQ(unquote_trex_value("'"), "'");
}

}  // namespace
}  // namespace qx::translate::trex
