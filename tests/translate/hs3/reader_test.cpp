// Reading HS3 documents: the records read from the text (messages with the
// position of the fault), the distributions read through a free-form value
// (keys in byte order, last repeated key wins, failures placed behind the
// failing distribution), tag dispatch with unknown kinds kept whole, array
// forms, and the unbinned extension records.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/value_reader.hpp"
#include "hs3_documents.hpp"
#include "translate/hs3/reader.hpp"
#include "test_paths.hpp"

namespace qx::translate::hs3 {
namespace {

using testing::document;
using testing::DocumentParts;
using testing::with_distributions;

// Success is turned into the text "ok", so one string comparison covers both outcomes and a failed
// check prints the real error.
std::string error_of(std::string_view text) {
  const auto r = read_hs3_document(text);
  return r ? "ok" : r.error().to_string();
}

// For documents that must read. The check is an EXPECT because the fatal gtest macros need a
// function returning void. The streamed error() is evaluated only when the check fails, so it is
// not called on a good result. After a failure the caller goes on with an empty workspace.
Hs3Workspace read_ok(std::string_view text) {
  auto r = read_hs3_document(text);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(*r) : Hs3Workspace{};
}

// `message` placed on line 1 at the end of the first occurrence of `marker`
// in `text` (the end of the text for an empty marker).
std::string at(std::string_view message, std::string_view text, std::string_view marker) {
  // Only the first occurrence counts, so a marker must carry enough context to skip earlier
  // matches. An empty marker is found at 0 and passes the check below.
  const std::size_t pos = text.find(marker);
  EXPECT_NE(pos, std::string_view::npos) << marker;
  // The column is the 1-based place of the marker's last byte. In {"a":null} the marker null is
  // found at 5 and has 4 bytes, which gives column 9.
  const std::size_t column = marker.empty() ? text.size() : pos + marker.size();
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

// The member pointer picks the one list to replace; the others keep their defaults. `value` is the
// list's whole JSON text, brackets included, and the result still has to go through document().
DocumentParts with(std::string DocumentParts::*field, std::string value) {
  DocumentParts p;
  p.*field = std::move(value);
  return p;
}

TEST(Hs3Reader, MinimalDocumentAndDefaults) {
  auto ws = read_ok(document({}));
  EXPECT_TRUE(ws.distributions.empty());
  EXPECT_EQ(ws.metadata.hs3_version, "0.2");
  EXPECT_FALSE(ws.metadata.packages);
  EXPECT_FALSE(ws.misc);

  // misc: null is none, anything else is kept whole; the standard's
  // "functions" is passed over, a key the standard does not have at the root
  // (hs3_version belongs in metadata) is refused.
  const std::string base = document({});
  // The document without its closing brace, so that another root key can be appended. Each use
  // below therefore ends its own text with "}".
  const std::string body = base.substr(0, base.size() - 1);
  EXPECT_FALSE(read_ok(body + R"(,"misc":null})").misc);
  EXPECT_EQ(*read_ok(body + R"(,"misc":3})").misc, 3);
  // The keys come out sorted, a before b, although the text has b first. A null inside misc is
  // kept; only a null in place of misc itself means none.
  EXPECT_EQ(qx::core::json::value_to_reader_text(*read_ok(body + R"(,"misc":{"b":[1],"a":null}})").misc),
            R"({"a":null,"b":[1]})");
  EXPECT_EQ(error_of(body + R"(,"functions":[{"x":[[1]]}]})"), "ok");
  // Only part of the message is searched for, since the display text goes on with more, such as
  // the position. The same key inside metadata is accepted in this document, so the refusal
  // concerns the root one.
  EXPECT_NE(error_of(body + R"(,"hs3_version":"0.2"})").find("unknown key `hs3_version`"), std::string::npos);

  // packages: null and absent give none, [] an empty list.
  EXPECT_FALSE(
      read_ok(document(with(&DocumentParts::metadata, R"({"hs3_version":"0.2","packages":null})"))).metadata.packages);
  const auto pk = read_ok(document(with(&DocumentParts::metadata, R"({"hs3_version":"0.2","packages":[]})")));
  ASSERT_TRUE(pk.metadata.packages);
  // An optional holding an empty list is not the same as no list, so both the optional and its
  // content are checked.
  EXPECT_TRUE(pk.metadata.packages->empty());

  // Domain axes: max defaults to 10; numbers written as integers read as doubles.
  const auto dom = read_ok(document(
      with(&DocumentParts::domains, R"([{"name":"d","type":"product_domain","axes":[{"name":"p","min":0}]}])")));
  EXPECT_EQ(dom.domains.at(0).axes.at(0).max, 10.0);
  const auto pts = read_ok(document(
      with(&DocumentParts::parameter_points, R"([{"name":"s","parameters":[{"name":"p","value":1,"const":true}]}])")));
  EXPECT_EQ(pts.parameter_points.at(0).parameters.at(0).value, 1.0);
  EXPECT_EQ(pts.parameter_points.at(0).parameters.at(0).is_const, true);

  // Data: axes default to none; array form in declared order. Unbinned data
  // hold no contents (their events are not read).
  const auto data = read_ok(document(with(&DocumentParts::data, R"([{"name":"d","type":"binned","contents":[1]},)"
                                                                R"(["e","binned",[],[1,2,3]],)"
                                                                R"({"name":"u","type":"unbinned","entries":[[1]]}])")));
  EXPECT_TRUE(data.data.at(0).axes.empty());
  // The array form carries no keys: its elements are taken as name, type, axes and contents, so
  // the empty list in third place is the axes and [1,2,3] the contents.
  EXPECT_EQ(data.data.at(1).contents, (std::vector<double>{1, 2, 3}));
  // contents is optional, so an unbinned entry is told apart from a binned one with an empty list.
  // Its "entries" key is accepted without giving contents.
  EXPECT_FALSE(data.data.at(2).contents);
}

// Failures of the records read from the text, each with its position.
TEST(Hs3Reader, TextRecordFailures) {
  struct Case {
    const char* label;
    std::string text;
    std::string message;
    std::string marker;  // the position is the end of its first occurrence
  };
  // document() writes all seven keys, so the texts that lack some are spelled out by hand.
  const std::string no_metadata =
      R"({"distributions":[],"data":[],"domains":[],"parameter_points":[],"analyses":[],"likelihoods":[]})";
  // Two fields are missing here, distributions and metadata. The case below expects the first in
  // declared order to be named, so moving a required field in the record can change this message.
  const std::string no_dist_no_meta =
      R"({"data":[],"domains":[],"parameter_points":[],"analyses":[],"likelihoods":[]})";
  const std::string analysis_map = document(with(&DocumentParts::analyses, "{}"));
  const std::string analysis_text = document(with(&DocumentParts::analyses, R"(["x"])"));
  // The space before the second colon is deliberate. It makes the marker below match the second
  // key and not the first, and it shows that the position lies after the key's whitespace, just
  // before the colon.
  const std::string dup_likelihood =
      document(with(&DocumentParts::analyses,
                    R"([{"name":"a","likelihood":"l","likelihood" :"m","parameters_of_interest":[],"domains":[]}])"));
  // A missing field is known only once the object closes, so the marker for this case ends with
  // the axis's closing brace.
  const std::string no_min =
      document(with(&DocumentParts::domains, R"([{"name":"d","type":"t","axes":[{"name":"p","max":3}]}])"));
  const std::string version_number = document(with(&DocumentParts::metadata, R"({"hs3_version":0.2})"));
  const std::string null_value =
      document(with(&DocumentParts::parameter_points, R"([{"name":"s","parameters":[{"name":"p","value":null}]}])"));
  // An absent "axes" gives an empty list, as tested above, but an explicit null is not a list and
  // is refused.
  const std::string null_axes =
      document(with(&DocumentParts::data, R"([{"name":"d","type":"b","axes":null,"contents":[]}])"));
  // In the array form the third element is the axes. The list itself is accepted, and the fault is
  // its first element, where an axis record should stand.
  const std::string number_axes = document(with(&DocumentParts::data, R"([["d","binned",[1,2]]])"));
  const std::string dup_axis_name = document(
      with(&DocumentParts::data, R"([{"name":"d","type":"b","axes":[{"name":"x","name":"y"}],"contents":[]}])"));
  // -3 is an integer outside the range of usize and so an "invalid value", while 2.5 below is no
  // integer at all and so an "invalid type".
  const std::string negative_nbins = document(
      with(&DocumentParts::data, R"([{"name":"d","type":"b","axes":[{"name":"x","nbins":-3}],"contents":[]}])"));
  const std::string fractional_nbins = document(
      with(&DocumentParts::data, R"([{"name":"d","type":"b","axes":[{"name":"x","nbins":2.5}],"contents":[]}])"));
  // The first "analyses" key follows a closing bracket and the repeated one follows metadata's
  // closing brace. The marker below starts with that brace to reach the second key.
  const std::string dup_root = document({}).substr(0, document({}).size() - 1) + R"(,"analyses":[]})";
  const std::string short_value =
      document(with(&DocumentParts::parameter_points, R"([{"name":"s","parameters":[["p"]]}])"));
  // The array form of a parameter value has two elements, name and value. A third one is refused
  // as trailing characters and is not taken for "const"; the position is that of the extra
  // element.
  const std::string long_value =
      document(with(&DocumentParts::parameter_points, R"([{"name":"s","parameters":[["p",1,2]]}])"));
  const std::string bad_const = document(
      with(&DocumentParts::parameter_points, R"([{"name":"s","parameters":[{"name":"p","value":1,"const":1}]}])"));

  // An empty marker places the fault at the end of the text. The string "x" with its quotes
  // expects column 3, the blank text of two characters column 2, and the empty text column 0.
  // Missing root fields also belong there, because their absence shows only at the document's last
  // brace. The marker for a wrong value ends with that value, or with just its opening bracket or
  // the colon before it when the reader refuses it without going further in.
  const Case cases[] = {
      {"no metadata", no_metadata, "missing field `metadata`", ""},
      {"first missing field in declared order", no_dist_no_meta, "missing field `distributions`", ""},
      {"list given as a map", analysis_map, "invalid type: map, expected a sequence", R"("analyses":)"},
      {"record given as a string", analysis_text, R"(invalid type: string "x", expected struct Hs3Analysis)",
       R"(["x")"},
      {"duplicate field behind the key and its whitespace", dup_likelihood, "duplicate field `likelihood`",
       R"("likelihood" )"},
      {"domain axis without min", no_min, "missing field `min`", R"("max":3})"},
      {"number for a text", version_number, "invalid type: floating point `0.2`, expected a string", "0.2"},
      {"null for a number", null_value, "invalid type: null, expected f64", "null"},
      {"null for defaulted axes", null_axes, "invalid type: null, expected a sequence", "null"},
      {"numbers where axes stand", number_axes, "invalid type: integer `1`, expected struct Hs3Axis", "[1"},
      {"repeated axis key in data", dup_axis_name, "duplicate field `name`", R"("x","name")"},
      {"negative nbins", negative_nbins, "invalid value: integer `-3`, expected usize", "-3"},
      {"fractional nbins", fractional_nbins, "invalid type: floating point `2.5`, expected usize", "2.5"},
      {"repeated root key", dup_root, "duplicate field `analyses`", R"(},"analyses")"},
      {"parameter value array too short", short_value,
       "invalid length 1, expected struct Hs3ParameterValue with 2 elements", R"(["p"])"},
      {"parameter value array too long", long_value, "trailing characters", R"(["p",1,2)"},
      {"const not a flag", bad_const, "invalid type: integer `1`, expected a boolean", R"("const":1)"},
      {"document as six arrays", "[[],[],[],[],[],[]]",
       "invalid length 6, expected struct Hs3Workspace with 9 elements", ""},
      {"document as a string", R"("x")", R"(invalid type: string "x", expected struct Hs3Workspace)", ""},
      {"text after the document", document({}) + " x", "trailing characters", ""},
      {"empty text", "", "EOF while parsing a value", ""},
      {"blank text", " \t", "EOF while parsing a value", ""},
  };
  for (const Case& c : cases) {
    // The text is used twice, once as the input and once to work out the expected column, so a
    // case can be edited without counting columns again.
    EXPECT_EQ(error_of(c.text), at(c.message, c.text, c.marker)) << c.label;
  }
}

// The syntax faults of the json-errors reference (free-form value target),
// written as the document's "misc" value: same message, same place. Left
// out: faults that depend on what follows the input (end of input, trailing
// text), the nesting cases (the document adds a level) and the library's
// number bug the reference lists.
TEST(Hs3Reader, SyntaxFaultsMatchTheReference) {
  const std::filesystem::path file =
      std::filesystem::path(TARVELIN_REFERENCE_DIR) / "json-errors" / "serde_json_messages.json";
  // A missing reference fails the test and leaves it; it is not skipped, so a wrong directory
  // cannot pass unnoticed.
  if (!std::filesystem::exists(file)) FAIL() << "reference json-errors not found at " << file;
  std::ifstream in(file);
  const auto reference = nlohmann::json::parse(in);
  const std::string base = document({});
  // Opens the misc value at the end of the root object. Each input is inserted as it stands,
  // followed by the root's closing brace.
  const std::string prefix = base.substr(0, base.size() - 1) + R"(,"misc":)";
  int compared = 0;
  for (const auto& c : reference["cases"]) {
    const auto& v = c["results"]["value"];
    // The default covers entries without an "error" text, because this line runs before the
    // successful cases are filtered out.
    const std::string message = v.value("error", std::string());
    // "ok" is tested first so that a successful case stops here. operator[] on a const nlohmann
    // object requires the key to exist, and the short circuit keeps "category" from being looked
    // up for such a case.
    if (v["ok"].get<bool>() || v["category"] != "Syntax" || message.starts_with("trailing characters") ||
        message.starts_with("recursion limit") ||
        c["id"].get<std::string>().starts_with("long_integer_with_fraction")) {
      continue;
    }
    const std::string input = c["input"].get<std::string>();
    const auto line = v["line"].get<std::uint64_t>();
    const auto column = v["column"].get<std::uint64_t>() + (line == 1 ? prefix.size() : 0);
    // Drops the position the reference recorded for the bare input; the shifted one is appended in
    // the comparison.
    const std::string text = message.substr(0, message.find(" at line "));
    EXPECT_EQ(error_of(prefix + input + "}"),
              text + " at line " + std::to_string(line) + " column " + std::to_string(column))
        << c["id"];
    ++compared;
  }
  // The loop would pass if the filter skipped every case or the list were empty. This makes sure
  // that a fair number was really compared.
  EXPECT_GT(compared, 40);
}

TEST(Hs3Reader, NestingLimit) {
  // The document's object is the first level: 127 levels read, 128 fail.
  const std::string body = document({}).substr(0, document({}).size() - 1);
  // `depth` opening brackets followed by as many closing ones, which is `depth` levels with
  // nothing inside.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The root object plus 126 arrays makes 127 levels, the deepest that still reads.
  EXPECT_EQ(error_of(body + R"(,"misc":)" + nested(126) + "}"), "ok");
  const std::string deep = body + R"(,"misc":)" + nested(127) + "}";
  // The error falls on the bracket that goes too deep: the 127th array is level 128, and the
  // marker ends exactly there.
  EXPECT_EQ(error_of(deep), at("recursion limit exceeded", deep, R"("misc":)" + std::string(127, '[')));
  // Values passed over under the standard's keys count too, and so does a
  // distribution.
  EXPECT_EQ(error_of(body + R"(,"functions":)" + nested(127) + "}").rfind("recursion limit exceeded", 0), 0u);
  // Root object, distributions list and 126 arrays make 128 levels. The limit is reported even
  // though an array is no valid distribution, because the nesting fails before the type is looked
  // for.
  EXPECT_EQ(error_of(with_distributions("[" + nested(126) + "]")).rfind("recursion limit exceeded", 0), 0u);
}

// Inside a distribution: faults in the order of the text, a repeated or
// unknown key refused, and every failure placed where the list reader stands
// after the distribution.
TEST(Hs3Reader, DistributionFailures) {
  using testing::channel;
  using testing::sample;
  // No marker is needed here: the loop derives both expected positions from the distribution's own
  // text.
  struct Case {
    const char* label;
    std::string distribution;
    std::string message;
  };
  const std::string staterror_no_type =
      channel("c", "[" + sample("s", "[1]", R"([{"type":"staterror","name":"e","parameters":["g"]}])") + "]");
  // The type decides which record is read, so anything without a text under `type`, arrays
  // included, reports that field as missing. After that, faults come in text order: a bad name is
  // reported before bad data. Absent fields are looked for only after the keys present have been
  // read, so a wrong data_source comes before a missing name. An unknown key close to a valid one
  // gets a suggestion, others the list of valid keys. An array that is too long has a different
  // message here than in the records read from the text.
  const Case cases[] = {
      {"no type", R"({"name":"d"})", "missing field `type`"},
      {"type not a text", R"({"name":"d","type":3})", "missing field `type`"},
      {"array instead of object", R"(["histfactory_dist"])", "missing field `type`"},
      {"empty object", "{}", "missing field `type`"},
      // A number or a name: the standard allows both (the resolution refuses
      // the forms the model does not build).
      {"gaussian sigma given null", R"({"name":"g","type":"gaussian_dist","x":"a","mean":"m","sigma":null})",
       "invalid type: null, expected a number or a name"},
      {"poisson mean given a number", R"({"name":"p","type":"poisson_dist","x":"a","mean":1.5})",
       "invalid type: floating point `1.5`, expected a string"},
      {"lognormal without sigma", R"({"name":"l","type":"lognormal_dist","x":"a","mean":"m"})",
       "missing field `sigma`"},
      {"staterror without constraint_type", staterror_no_type, "missing field `constraint_type`"},
      {"staterror with null constraint_type",
       channel(
           "c",
           "[" + sample("s", "[1]", R"([{"type":"staterror","name":"e","parameters":["g"],"constraint_type":null}])") +
               "]"),
       "invalid type: null, expected a string"},
      {"histosys without constraint_name",
       channel(
           "c",
           "[" +
               sample(
                   "s", "[1]",
                   R"([{"type":"histosys","name":"h","parameter":"a","data":{"hi":{"contents":[2]},"lo":{"contents":[0]}}}])") +
               "]"),
       "missing field `constraint_name`"},
      {"lumi without parameter", channel("c", "[" + sample("s", "[1]", R"([{"type":"lumi","name":"L"}])") + "]"),
       "missing field `parameter`"},
      {"modifier without type", channel("c", "[" + sample("s", "[1]", R"([{"name":"m"}])") + "]"),
       "missing field `type`"},
      {"modifier type null", channel("c", "[" + sample("s", "[1]", R"([{"name":"m","type":null}])") + "]"),
       "missing field `type`"},
      {"modifier as a text", channel("c", "[" + sample("s", "[1]", R"(["normfactor"])") + "]"), "missing field `type`"},
      {"sample without modifiers", channel("c", R"([{"name":"s","data":{"contents":[1]}}])"),
       "missing field `modifiers`"},
      {"faults reported in text order", channel("c", R"([{"name":3,"data":"t","modifiers":[]}])"),
       "invalid type: integer `3`, expected a string"},
      {"a repeated key", R"({"name":"a","type":"gaussian_dist","x":"a","mean":"m","sigma":1,"name":"b"})",
       "duplicate field `name`"},
      {"a repeated key of a modifier",
       channel("c",
               "[" + sample("s", "[1]", R"([{"type":"normfactor","name":"n","parameter":"x","parameter":"y"}])") + "]"),
       "duplicate field `parameter`"},
      {"an unknown key", R"({"name":"p","type":"poisson_dist","x":"a","mean":"m","sigma":1})",
       "unknown key `sigma` (expected one of `name`, `type`, `x`, `mean`)"},
      {"a slip of a modifier key",
       channel("c", "[" + sample("s", "[1]", R"([{"type":"normfactor","name":"n","paramter":"x"}])") + "]"),
       "unknown key `paramter` (did you mean `parameter`?)"},
      {"a slip of the type key", channel("c", "[" + sample("s", "[1]", R"([{"tpye":"normfactor","name":"n"}])") + "]"),
       "unknown key `tpye` (did you mean `type`?)"},
      {"sample array too short", channel("c", R"([["s",{"contents":[1]}]])"),
       "invalid length 2, expected struct Hs3Sample with 3 elements"},
      {"sample array too long", channel("c", R"([["s",{"contents":[1]},[],4]])"),
       "invalid length 4, expected fewer elements in array"},
      {"template array empty",
       channel(
           "c",
           "[" +
               sample(
                   "s", "[1]",
                   R"([{"type":"histosys","name":"h","parameter":"a","constraint_name":"c","data":{"hi":[],"lo":[]}}])") +
               "]"),
       "invalid length 0, expected struct Hs3HistoTemplate with 1 element"},
      {"nbins 3.0 in a channel axis",
       R"({"name":"c","type":"histfactory_dist","axes":[{"name":"x","nbins":3.0}],"samples":[]})",
       "invalid type: floating point `3.0`, expected usize"},
      {"nbins -1 in a channel axis",
       R"({"name":"c","type":"histfactory_dist","axes":[{"name":"x","nbins":-1}],"samples":[]})",
       "invalid value: integer `-1`, expected usize"},
      {"samples not a list", R"({"name":"c","type":"histfactory_dist","axes":[],"samples":{}})",
       "invalid type: map, expected a sequence"},
      {"unbinned: observables before processes",
       R"({"name":"u","type":"tarvelin_unbinned_dist","observables":"o","processes":1})",
       R"(invalid type: string "o", expected a sequence)"},
      {"unbinned: wrong data source before the missing name",
       R"({"type":"tarvelin_unbinned_dist","observables":[],"processes":[],"data_source":5})",
       "invalid type: integer `5`, expected struct Hs3UnbinnedDataSource"},
      {"unbinned: data source without file",
       R"({"name":"u","type":"tarvelin_unbinned_dist","observables":[],"processes":[],"data_source":{"tree":"t"}})",
       "missing field `file`"},
      {"unbinned: pdf without type",
       R"({"name":"u","type":"tarvelin_unbinned_dist","observables":[],"processes":[{"name":"p","pdf":{},"yield":{"type":"fixed"}}]})",
       "missing field `type`"},
      {"unbinned: params null",
       R"({"name":"u","type":"tarvelin_unbinned_dist","observables":[],"processes":[{"name":"p","pdf":{"type":"g","params":null},"yield":{"type":"fixed"}}]})",
       "invalid type: null, expected a sequence"},
      {"unbinned: yield modifiers null",
       R"({"name":"u","type":"tarvelin_unbinned_dist","observables":[],"processes":[{"name":"p","pdf":{"type":"g"},"yield":{"type":"f","modifiers":null}}]})",
       "invalid type: null, expected a sequence"},
      {"unbinned: rate modifier without hi",
       R"({"name":"u","type":"tarvelin_unbinned_dist","observables":[],"processes":[{"name":"p","pdf":{"type":"g"},"yield":{"type":"f","modifiers":[{"type":"n","param":"a","lo":0.9}]}}]})",
       "missing field `hi`"},
      {"unbinned: pdf array form too short",
       R"({"name":"u","type":"tarvelin_unbinned_dist","observables":[],"processes":[{"name":"p","pdf":["g"],"yield":{"type":"f"}}]})",
       "invalid length 1, expected struct Hs3UnbinnedPdf with 14 elements"},
  };
  for (const Case& c : cases) {
    // Last in the list: the position is behind the closing bracket.
    const std::string last = with_distributions("[" + c.distribution + "]");
    // Using the whole distribution as the marker keeps it from matching earlier. For {} the text
    // starts {"distributions":[{}] and the expected column is 21, the closing bracket of the list,
    // although the fault lies inside the distribution.
    EXPECT_EQ(error_of(last), at(c.message, last, c.distribution + "]")) << c.label;
    // Followed by another: behind the comma and the whitespace after it.
    const std::string followed = with_distributions("[" + c.distribution + " ,\n {\"type\":\"x\"}]");
    EXPECT_EQ(error_of(followed), c.message + " at line 2 column 1") << c.label;
  }
}

TEST(Hs3Reader, SyntaxErrorInsideADistributionKeepsItsPosition) {
  const std::string text = with_distributions(R"([{"type": tru}])");
  // A syntax fault is not moved behind the distribution as the failures above are. The word true
  // breaks off after tru, and the position is that of the brace found where the e should be.
  EXPECT_EQ(error_of(text), at("expected ident", text, R"("type": tru})"));
  // Numbers are checked wherever they stand, skipped keys included.
  const std::string range = with_distributions(R"([{"name":"c","type":"histfactory_dist","junk":[1e999],)"
                                               R"("axes":[],"samples":[]}])");
  // 1e999 is beyond the largest double, about 1.8e308. The fault is placed at the end of the
  // number, inside the distribution, as for a syntax error.
  EXPECT_EQ(error_of(range), at("number out of range", range, "1e999"));
}

// A distribution is read with its place in the document: a repeated key is
// refused at every level, the nesting limit counts the levels around the
// distribution, and the array form is no distribution.
TEST(Hs3Reader, BinnedChannelReadAsItsValue) {
  using testing::channel;
  using testing::sample;
  const std::string repeated = R"({"name":"a","type":"histfactory_dist","axes":[],"name":"b","samples":[]})";
  // The second "name" does not replace the first, even with other keys between them.
  EXPECT_NE(error_of(with_distributions("[" + repeated + "]")).find("duplicate field `name`"), std::string::npos);

  // A distribution's object is the third level: 124 more read, 125 fail.
  auto deep = [](int depth) {
    // "other_dist" is none of the known kinds, so the value is kept whole and the arrays under x
    // meet no type check. Only the nesting limit can refuse them.
    return R"({"name":"c","type":"other_dist","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // Root object, list and distribution are three levels, and 124 arrays bring the total to the
  // permitted 127.
  EXPECT_EQ(error_of(with_distributions("[" + deep(124) + "]")), "ok");
  const std::string too_deep = with_distributions("[" + deep(125) + "]");
  // With 125 arrays the innermost one is level 128, and the error is placed at its opening
  // bracket.
  EXPECT_EQ(error_of(too_deep), at("recursion limit exceeded", too_deep, R"("x":)" + std::string(125, '[')));

  const std::string array_form = with_distributions(R"([["c","histfactory_dist",[],[]]])");
  // The elements stand in a sensible order, but the type is looked up by key and an array has
  // none. The marker ends at the list's closing bracket, where failures of a distribution are
  // placed.
  EXPECT_EQ(error_of(array_form), at("missing field `type`", array_form, "[]]]"));
}

TEST(Hs3Reader, DistributionKindsAndValueTreeRules) {
  using testing::channel;
  using testing::sample;
  // One modifier for each index checked below, so their order matters. Optional members are left
  // out or null, and the last type differs from a known one only in its capitals.
  const std::string modifiers = R"([{"type":"normfactor","name":"n","parameter":"mu"},)"
                                R"({"type":"normsys","name":"s","parameter":"a","data":{"hi":1.1,"lo":0.9}},)"
                                R"({"type":"shapesys","name":"ss","parameters":["g0"],"data":null},)"
                                R"({"type":"shapefactor","name":"sf"},)"
                                R"({"type":"lumi","name":"L","parameter":"lumi"},)"
                                R"({"type":"NormFactor","name":"x","parameter":"y"}])";
  // The channel's first sample is an object with null errors; the second uses the array form,
  // name, data and modifiers, with an empty errors list. The distributions after it are also found
  // by index below.
  const std::string dists = "[" +
                            channel("c", "[" + sample("s", "[1]", modifiers, R"(,"errors":null)") + "," +
                                             R"(["t",{"contents":[2],"errors":[]},[]])" + "]") +
                            R"(,{"name":"last","type":"gaussian_dist","x":"a","mean":"ga","sigma":1})"
                            R"(,{"type":"Poisson_dist","name":"p","z":[1,{"b":2}]})"
                            R"(,{"type":"lognormal_dist","name":"l","x":"b","mean":"m","sigma":0.5})"
                            R"(,{"type":"poisson_dist","name":"q","x":"c","mean":"m"}])";
  const auto ws = read_ok(with_distributions(dists));
  // Fatal, because the lines below index the list without a bounds check.
  ASSERT_EQ(ws.distributions.size(), 5u);

  const auto* hf = ws.distributions[0].get_if<Hs3HistFactoryDist>();
  // get_if gives a null pointer when another kind is held, so the test must stop before using it.
  ASSERT_NE(hf, nullptr);
  EXPECT_EQ(hf->type, "histfactory_dist");
  ASSERT_EQ(hf->samples.size(), 2u);
  EXPECT_FALSE(hf->samples[0].data.errors);  // null
  ASSERT_TRUE(hf->samples[1].data.errors);   // [] is a list, not none
  EXPECT_TRUE(hf->samples[1].data.errors->empty());
  const auto& mods = hf->samples[0].modifiers;
  ASSERT_EQ(mods.size(), 6u);
  EXPECT_EQ(mods[0].get_if<Hs3Modifier::NormFactor>()->parameter, "mu");
  const auto* ns = mods[1].get_if<Hs3Modifier::NormSys>();
  ASSERT_NE(ns, nullptr);
  // normsys may leave out its constraint_name, while for histosys the same omission is a failure
  // above.
  EXPECT_FALSE(ns->constraint_name);
  EXPECT_EQ(ns->data.hi, 1.1);
  // A null "data" counts as none here. Null is not accepted everywhere: a staterror with a null
  // constraint_type is refused above.
  EXPECT_FALSE(mods[2].get_if<Hs3Modifier::ShapeSys>()->data);
  const auto* sf = mods[3].get_if<Hs3Modifier::ShapeFactor>();
  // A shapefactor with neither a parameter list nor a single parameter still reads, and both
  // members stay empty.
  EXPECT_FALSE(sf->parameters);
  EXPECT_FALSE(sf->parameter);
  EXPECT_FALSE(mods[4].get_if<Hs3Modifier::Lumi>()->constraint_name);
  // The type is matched exactly, so "NormFactor" is not "normfactor". The modifier is no error; it
  // is kept as an unknown one with its whole value.
  const auto* unknown_mod = mods[5].get_if<Hs3Modifier::Unknown>();
  ASSERT_NE(unknown_mod, nullptr);
  // The kept value still includes its type, and its keys are sorted: type comes first in the text
  // and last here.
  EXPECT_EQ(qx::core::json::value_to_reader_text(unknown_mod->value),
            R"({"name":"x","parameter":"y","type":"NormFactor"})");

  const auto* g = ws.distributions[1].get_if<Hs3GaussianDist>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "last");
  // sigma holds either a name or a number; the integer 1 in the text compares equal to the number
  // 1.0.
  EXPECT_EQ(g->sigma, Hs3NameOrNumber(1.0));
  const auto* unknown = ws.distributions[2].get_if<Hs3Distribution::Unknown>();
  ASSERT_NE(unknown, nullptr);
  // Unknown distributions follow the same rule as unknown modifiers: the capital P makes the type
  // unknown, and the nested z value survives unchanged.
  EXPECT_EQ(qx::core::json::value_to_reader_text(unknown->value),
            R"({"name":"p","type":"Poisson_dist","z":[1,{"b":2}]})");
  EXPECT_EQ(ws.distributions[3].get_if<Hs3LogNormalDist>()->sigma, Hs3NameOrNumber(0.5));
  EXPECT_EQ(ws.distributions[4].get_if<Hs3PoissonDist>()->mean, "m");
}

TEST(Hs3Reader, UnbinnedRecords) {
  // The first observable is an object and the second the array form: name, min, max and expr. The
  // pdf nests three deep, product, gauss and x, to show that components are read recursively.
  const std::string dist = R"({"name":"u","type":"tarvelin_unbinned_dist",)"
                           R"("observables":[{"name":"m","min":100,"max":180},["pt",0,1,null]],)"
                           R"("processes":[{"name":"sig","yield":{"type":"scaled","base_yield":10,"scale":"mu",)"
                           R"("modifiers":[{"type":"normsys","param":"a","lo":0.9,"hi":1.1}]},)"
                           R"("pdf":{"type":"product","bandwidth":null,"components":[{"type":"gauss","observable":"m",)"
                           R"("params":["mean","sigma"],"components":[{"type":"x","components":[]}]}]}}],)"
                           R"("data_source":null})";
  const auto ws = read_ok(with_distributions("[" + dist +
                                             R"(,{"name":"v","type":"tarvelin_unbinned_dist",)"
                                             R"("observables":[],"processes":[],)"
                                             R"("data_source":{"file":"e.parquet"}}])"));
  const auto* u = ws.distributions.at(0).get_if<Hs3UnbinnedDist>();
  ASSERT_NE(u, nullptr);
  // A null data_source means none, just like an absent one.
  EXPECT_FALSE(u->data_source);
  ASSERT_EQ(u->observables.size(), 2u);
  EXPECT_EQ(u->observables[0].max, 180.0);
  // The null in fourth place of the array form leaves expr empty; the first observable omits the
  // key.
  EXPECT_FALSE(u->observables[1].expr);
  const auto& p = u->processes.at(0);
  EXPECT_EQ(p.yield.base_yield, 10.0);
  // Only base_yield was given, so value stays empty and is not set to zero.
  EXPECT_FALSE(p.yield.value);
  ASSERT_EQ(p.yield.modifiers.size(), 1u);
  EXPECT_EQ(p.yield.modifiers[0].hi, 1.1);
  // An absent "params" gives an empty list, whereas an explicit null is refused in the failure
  // cases above.
  EXPECT_TRUE(p.pdf.params.empty());
  EXPECT_FALSE(p.pdf.bandwidth);
  // components is optional, so it is checked before the dereference below.
  ASSERT_TRUE(p.pdf.components);
  const auto& inner = p.pdf.components->at(0);
  EXPECT_EQ(inner.params, (std::vector<std::string>{"mean", "sigma"}));
  // The innermost component is read by the same rules as the outer ones, one level further down.
  EXPECT_EQ(inner.components->at(0).type, "x");
  const auto* v = ws.distributions.at(1).get_if<Hs3UnbinnedDist>();
  ASSERT_TRUE(v->data_source);
  EXPECT_EQ(v->data_source->file, "e.parquet");
  // Only the file is required in a data source; without a tree the member stays empty.
  EXPECT_FALSE(v->data_source->tree);
}

TEST(Hs3Reader, AxisKeyMatcher) {
  struct Case {
    std::string_view key;
    Hs3AxisField field;
  };
  // Keys must match exactly. An empty key, another case, a shortened "nbin" and a trailing space
  // all give Skip, so the matcher itself reports no unknown key.
  const Case cases[] = {{"name", Hs3AxisField::Name},   {"min", Hs3AxisField::Min},     {"max", Hs3AxisField::Max},
                        {"nbins", Hs3AxisField::Nbins}, {"edges", Hs3AxisField::Edges}, {"", Hs3AxisField::Skip},
                        {"Name", Hs3AxisField::Skip},   {"nbin", Hs3AxisField::Skip},   {"edges ", Hs3AxisField::Skip}};
  for (const Case& c : cases) EXPECT_EQ(deserialize_hs3_axis_field(c.key), c.field) << c.key;
  // An axis with three edges and nbins 7 reads as written.
  const auto ws = read_ok(
      document(with(&DocumentParts::data,
                    R"([{"name":"d","type":"b","axes":[{"name":"x","edges":[0,1,2],"nbins":7}],"contents":[]}])")));
  const Hs3Axis& a = ws.data.at(0).axes.at(0);
  // Three edges bound two bins, yet nbins stays 7: reading does not compare the two or derive one
  // from the other.
  EXPECT_EQ(a.nbins, 7u);
  EXPECT_EQ(a.edges->size(), 3u);
  // A data axis may leave out min and keeps it empty, unlike a domain axis, where a missing min is
  // an error.
  EXPECT_FALSE(a.min);
}

}  // namespace
}  // namespace qx::translate::hs3
