// Readers and writers of the M15 documents: what the readers accept and
// refuse, and the written key order and null rules.
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "fixtures.hpp"
#include "regulatory/analysis_plan.hpp"
#include "regulatory/analysis_report.hpp"
#include "regulatory/assessment_table.hpp"
#include "regulatory/config.hpp"

namespace qx::regulatory {
namespace {

using core::json::Value;
using testing::parse;

// Checks the JSON readers and writers of the M15 configuration, assessment table, plan and report
// by feeding them altered documents and looking at what comes back. Reader tests take a complete
// valid document, change a little of it, turn it into text with text_of and hand that text to
// from_json, so a refusal can be put down to the change. Writer tests go the other way: they take
// an artifact, inspect the Value from to_json_value and read its text back. Each test builds its
// own document, so no edit reaches another test.
std::string text_of(const Value& j) { return core::json::json_to_string_pretty(j); }

TEST(M15ConfigReader, RefusesUnknownKeysAndAcceptsNullOptionals) {
  // When `where` is empty the key goes into the root object; otherwise it goes into the first
  // element of the named list. The top level and a nested record are thus both probed.
  for (const auto& [where, key] : {std::pair{"", "notes"}, std::pair{"questions_of_interest", "extra"}}) {
    Value cfg = testing::config_json();
    Value& target = *where ? cfg[where][0] : cfg;
    // The value is itself nested and holds a null, so the refusal has to come from the key and not
    // from the shape of what it holds.
    target[key] = Value::array({1, Value::object({{"deep", nullptr}})});
    auto read = M15Config::from_json(text_of(cfg));
    ASSERT_FALSE(read) << key;
    EXPECT_NE(read.error().to_string().find("unknown key `" + std::string(key) + "`"), std::string::npos)
        << read.error().to_string();
  }
  Value cfg = testing::config_json();
  // The fixture gives the first method a software_ref, so this null replaces a value, while the
  // first author has no organization and gains the key here. Both must read as an empty optional.
  cfg["methods"][0]["software_ref"] = nullptr;
  cfg["authors"][0]["organization"] = nullptr;
  auto read = M15Config::from_json(text_of(cfg));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->questions_of_interest.size(), 2u);
  EXPECT_FALSE(read->methods[0].software_ref);
  EXPECT_FALSE(read->authors[0].organization);
  EXPECT_EQ(read->jurisdiction_profile, JurisdictionProfile::IchCore);

  // Empty lists read; the commands refuse them later.
  cfg["questions_of_interest"] = Value::array();
  cfg["technical_acceptance_criteria"] = Value::array();
  EXPECT_TRUE(M15Config::from_json(text_of(cfg)));
}

// Each case breaks the valid configuration and names a piece of the expected error. The piece is
// searched for as a substring, so the reader may put a path or position around it.
TEST(M15ConfigReader, RefusesBrokenDocuments) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // part of the reader's error
  };
  // Every call builds a fresh configuration and passes it to f by reference, so the edit of one
  // case cannot leak into the next.
  auto edit = [](auto f) {
    Value cfg = testing::config_json();
    f(cfg);
    return text_of(cfg);
  };
  // Some faults cannot be expressed in a Value and are made in the text instead. For the repeated
  // key, substr(1) drops the opening brace so that a new brace and an empty `methods` list can
  // stand in front, which leaves the key in the text twice.
  const std::string valid = text_of(testing::config_json());
  const Case cases[] = {
      {"no deterministic", edit([](Value& c) { c.erase("deterministic"); }), "missing field `deterministic`"},
      {"first missing in declared order", edit([](Value& c) {
         // Two keys are gone and the error must name schema_version. It is erased last and also
         // sorts after methods, so neither the order of erasing nor byte order would give this
         // answer, only the declared order of the fields.
         c.erase("methods");
         c.erase("schema_version");
       }),
       "missing field `schema_version`"},
      {"string for a boolean", edit([](Value& c) { c["deterministic"] = "true"; }), "expected a boolean"},
      {"null for a string", edit([](Value& c) { c["context_of_use"] = nullptr; }), "invalid type: null"},
      {"one string for a list", edit([](Value& c) { c["technical_acceptance_criteria"][0]["applies_to_qoi"] = "Q1"; }),
       "invalid type"},
      {"number for a string", edit([](Value& c) { c["questions_of_interest"][0]["qoi_id"] = 7; }), "invalid type"},
      {"profile in capitals", edit([](Value& c) { c["jurisdiction_profile"] = "ICH_CORE"; }), "unknown variant"},
      {"repeated key", "{\"methods\": [], " + valid.substr(1), "duplicate field `methods`"},
      {"second value", valid + " {}", "trailing characters"},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, ""},
  };
  for (const auto& c : cases) {
    auto read = M15Config::from_json(c.text);
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().to_string().find(c.message), std::string::npos)
        << c.what << ": " << read.error().to_string();
  }
}

// A record may also be written as an array of its members in declared order: the fourth element,
// S, lands in sponsor. The length has to match exactly, so three elements and five elements are
// both refused.
TEST(M15ConfigReader, ArrayFormOfARecord) {
  Value cfg = testing::config_json();
  cfg["product_context"] = Value::array({"P", "C", "I", "S"});
  auto read = M15Config::from_json(text_of(cfg));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->product_context.sponsor, "S");
  cfg["product_context"] = Value::array({"P", "C", "I"});
  EXPECT_FALSE(M15Config::from_json(text_of(cfg)));
  cfg["product_context"] = Value::array({"P", "C", "I", "S", "X"});
  EXPECT_FALSE(M15Config::from_json(text_of(cfg)));
}

TEST(ArtifactRefWriter, RoleOnlyWhenPresent) {
  EXPECT_EQ(core::json::json_to_string_pretty(ArtifactRef{"map", "m.json", "ab", std::nullopt}.to_json_value()),
            "{\n  \"artifact_type\": \"map\",\n  \"path\": \"m.json\",\n  \"sha256\": \"ab\"\n}");
  // An optional that holds an empty string still counts as present, so the key is written. Testing
  // for emptiness instead of presence in the writer would lose it.
  const Value with_role = ArtifactRef{"map", "m.json", "ab", std::string()}.to_json_value();
  EXPECT_EQ(with_role.at("role"), "");
}

// A table entry as the writer puts it, with the keys in byte order.
constexpr const char* kTable = R"({
  "summary": {"unresolved_items": 0, "n_entries": 1, "highest_model_risk": "low", "highest_model_impact": "high"},
  "schema_version": "m15_assessment_table_v1",
  "deterministic": true,
  "jurisdiction_profile": "ema_step5_2026",
  "profile_requirements": {"profile_label": "L", "canonical_reference": "R", "framing_heading": "H",
                           "framing_text": "T", "mandatory_sections": ["A"]},
  "source_config_sha256": "00",
  "product_context": {"program_name": "P", "compound_name": "C", "indication": "I", "sponsor": "S"},
  "entries": [{"qoi_id": "Q1", "question_of_interest": "q", "context_of_use": "c", "model_influence": "low",
               "consequence_of_wrong_decision": "low", "model_impact": "high", "model_risk": "low",
               "recommended_reporting_level": "full", "justification": "j", "evidence_refs": [],
               "review_notes": null}],
  "review_status": "reviewed"
})";

TEST(AssessmentTableDocument, NullsAndOmissionsRoundTrip) {
  // The table text has no generated_at at all and a review_notes that is null; both come back as
  // empty optionals.
  auto table = AssessmentTableArtifact::from_json(kTable);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_FALSE(table->generated_at);
  EXPECT_FALSE(table->entries[0].review_notes);
  const Value written = table->to_json_value();
  // The two empty optionals are written differently: generated_at stays as an explicit null, while
  // review_notes is dropped from its entry.
  EXPECT_TRUE(written.at("generated_at").is_null());
  EXPECT_FALSE(written.at("entries")[0].contains("review_notes"));
  const std::string text = core::json::json_to_string_pretty(written);
  // In the pretty form an opening brace, a newline and two spaces come before the first key, so
  // offset 4 means that `deterministic` is the first member.
  EXPECT_EQ(text.find("\"deterministic\""), 4u);
  // A newline, two spaces and a quote occur together only before a top-level key, since deeper
  // lines are indented further. The last such place plus 3 is the quote that opens the last key,
  // which must be `summary`.
  EXPECT_EQ(text.rfind("\"summary\""), text.rfind("\n  \"") + 3);
  // Written, read back and written again: the same bytes.
  auto again = AssessmentTableArtifact::from_json(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *table);
  EXPECT_EQ(core::json::json_to_string_pretty(again->to_json_value()), text);

  // A key the table does not have is refused.
  Value with_x = parse(kTable);
  // The stray key sits in a nested record, so strictness has to hold below the root as well.
  with_x["product_context"]["x"] = 1;
  EXPECT_FALSE(AssessmentTableArtifact::from_json(text_of(with_x)));

  Value with_notes = parse(kTable);
  // An empty list is not the same as null: it is kept on reading and written again as an empty
  // list, where the null above led to no key.
  with_notes["entries"][0]["review_notes"] = Value::array();
  auto empty_notes = AssessmentTableArtifact::from_json(text_of(with_notes));
  ASSERT_TRUE(empty_notes);
  EXPECT_EQ(empty_notes->to_json_value().at("entries")[0].at("review_notes"), Value::array());
}

TEST(AssessmentTableDocument, CountsMustBeUnsignedIntegers) {
  // The counts refuse a negative number, a number in decimal form even though 1.0 is whole, and a
  // number inside a string.
  for (const char* bad : {"-1", "1.0", "\"1\""}) {
    Value t = parse(kTable);
    t["summary"]["n_entries"] = parse(bad);
    EXPECT_FALSE(AssessmentTableArtifact::from_json(text_of(t))) << bad;
  }
  Value t = parse(kTable);
  // A number does not stand in for a boolean, not even 1 for true.
  t["deterministic"] = 1;
  EXPECT_FALSE(AssessmentTableArtifact::from_json(text_of(t)));
  // A repeated generated_at fails even when the first was null.
  std::string dup = kTable;
  // Position 1 is just behind the opening brace, and the table text has no generated_at of its
  // own, so both copies come from here. A reader that told a repeat by the optional already being
  // filled would miss this one.
  dup.insert(1, "\"generated_at\": null, \"generated_at\": null,");
  auto read = AssessmentTableArtifact::from_json(dup);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().to_string().find("duplicate field `generated_at`"), std::string::npos);
}

TEST(MapDocument, OptionalMembersAreLeftOutOrNull) {
  MapArtifact plan;
  plan.schema_version = "m15_map_v1";
  plan.methods = {{"M1", "m", std::nullopt}};
  // C1 has no list of question ids and C2 has an empty one. The assertions below expect the key to
  // be left out for the first and written as an empty list for the second.
  plan.technical_acceptance_criteria = {{"C1", "d", "r", std::nullopt}, {"C2", "d", "r", std::vector<std::string>{}}};
  plan.linked_artifacts.assessment_table_ref = "m15_assessment_table.json";
  const Value j = plan.to_json_value();
  EXPECT_TRUE(j.at("generated_at").is_null());
  // The missing link is written as null, unlike the missing software_ref of a method, which is
  // left out. Readers of the written file can rely on the link's key being there.
  EXPECT_TRUE(j.at("linked_artifacts").at("validation_report_ref").is_null());
  EXPECT_FALSE(j.at("methods")[0].contains("software_ref"));
  EXPECT_FALSE(j.at("technical_acceptance_criteria")[0].contains("applies_to_question_ids"));
  EXPECT_EQ(j.at("technical_acceptance_criteria")[1].at("applies_to_question_ids"), Value::array());
  EXPECT_EQ(j.items().begin()->first, "context_of_use");
  auto back = MapArtifact::from_json(core::json::json_to_string_pretty(j));
  ASSERT_TRUE(back) << back.error().to_string();
  // Comparing whole artifacts also covers the members left at their defaults and the difference
  // between an absent and an empty id list.
  EXPECT_EQ(*back, plan);

  Value missing = j;
  missing.erase("signoff");
  auto read = MapArtifact::from_json(text_of(missing));
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().to_string().find("missing field `signoff`"), std::string::npos);
}

TEST(MarDocument, ObservedValuesNotesAndLinks) {
  MarArtifact report;
  report.schema_version = "m15_mar_v1";
  // The rows cover observed_value as a held null, a zero, an object and nothing at all, and notes
  // as absent, empty and filled.
  report.criterion_results = {
      {"C1", "not_met", Value(nullptr), std::nullopt},  // a null found by the evaluation
      {"C2", "met", Value(0), std::string()},
      {"C3", "met", Value::object({{"b", 1}, {"a", false}}), std::string("n")},
      {"C4", "not_evaluable", std::nullopt, std::string("why")},
  };
  report.methods_executed = {{"M1", "completed", std::nullopt}};
  report.linked_artifacts = {"a", "v", std::nullopt};
  const Value j = report.to_json_value();
  const auto& results = j.at("criterion_results");
  // A held JSON null is written out, while C4, which holds no value, gets no key. Only the written
  // form of the report keeps these two apart.
  EXPECT_TRUE(results[0].at("observed_value").is_null());
  EXPECT_FALSE(results[0].contains("notes"));
  // Zero is a real observation and must not be taken for a missing one.
  EXPECT_EQ(results[1].at("observed_value"), 0);
  EXPECT_EQ(results[1].at("notes"), "");
  EXPECT_FALSE(results[3].contains("observed_value"));
  EXPECT_FALSE(j.at("methods_executed")[0].contains("notes"));
  // The absent link is left out here, whereas the plan writes its absent validation_report_ref as
  // null.
  EXPECT_FALSE(j.at("linked_artifacts").contains("pharma_validation_ref"));
  EXPECT_EQ(j.items().begin()->first, "based_on_map_ref");
  EXPECT_EQ(j.items().rbegin()->first, "signoff");

  // Read back, the held null becomes absent; everything else stays.
  auto back = MarArtifact::from_json(core::json::json_to_string_pretty(j));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_FALSE(back->criterion_results[0].observed_value);
  EXPECT_EQ(back->criterion_results[2].observed_value, report.criterion_results[2].observed_value);
  EXPECT_EQ(back->criterion_results[1].notes, std::string());

  Value partial = j;
  // Both lists are missing, and the error names deviations although limitations was erased first:
  // the reader reports by its own field order.
  partial.erase("limitations");
  partial.erase("deviations");
  auto read = MarArtifact::from_json(text_of(partial));
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().to_string().find("missing field `deviations`"), std::string::npos);
}

}  // namespace
}  // namespace qx::regulatory
