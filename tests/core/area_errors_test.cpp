/*
 * Pins the exact wording and structure of the error types: the one-line message, the cause below
 * it, the numeric kind and the two debug renderings. Each test builds errors through factory
 * functions, often one inside another, and compares what they render with literals, so a changed
 * word in an inner type also breaks the rows of its wrappers. An IoError, for example, goes into
 * an ExportError and that into an ArrowTableError, each adding its own prefix. The tests share
 * just one constant and do not depend on their order.
 */
#include "core/area_errors.hpp"

#include <gtest/gtest.h>

namespace qx::core {
namespace {

// The message already ends in its "(os error 13)" suffix, which display texts and causes carry
// unchanged. The debug form drops the suffix and shows the code as a field instead.
const IoError kDenied{"Permission denied (os error 13)", 13};

TEST(AreaErrors, DisplayTexts) {
  struct Case {
    // Holds the finished text rather than the error, so rows from unrelated error types fit in one
    // table.
    std::string text;
    const char* expected;
  } cases[] = {
      {Hs3ResolveError::analysis_not_found("ana").to_string(), "analysis not found: ana"},
      {Hs3ResolveError::likelihood_not_found("l").to_string(), "likelihood not found: l"},
      {Hs3ResolveError::distribution_not_found("d").to_string(), "distribution not found: d"},
      {Hs3ResolveError::data_not_found("o").to_string(), "data not found: o"},
      {Hs3ResolveError::domain_not_found("dom").to_string(), "domain not found: dom"},
      {Hs3ResolveError::param_point_set_not_found("p").to_string(), "parameter point set not found: p"},
      {Hs3ResolveError::not_histfactory_dist("g").to_string(), "distribution g is not a histfactory_dist"},
      {Hs3ResolveError::bin_count_mismatch("SR", 3, "bkg", 2).to_string(),
       "bin count mismatch in channel SR: observed has 3 bins but sample bkg has 2"},
      {Hs3ResolveError::duplicate_name("distributions", "x").to_string(), "duplicate name in distributions: x"},
      {Hs3Error::resolve(Hs3ResolveError::analysis_not_found("main")).to_string(),
       "HS3 resolve error: analysis not found: main"},
      {Hs3Error::json(JsonError{"expected value", 2, 5}).to_string(),
       "JSON parse error: expected value at line 2 column 5"},
      {Hs3Error::conversion("no POI").to_string(), "conversion error: no POI"},
      {ArrowTableError::export_error(ExportError::io(kDenied)).to_string(),
       "Export error: IO error: Permission denied (os error 13)"},
      {ArrowTableError::parquet(ParquetError{"bad page"}).to_string(), "Parquet read/write error: bad page"},
      {ArrowTableError::arrow(ArrowError{"schema"}).to_string(), "Arrow error: schema"},
      {ArrowTableError::io(kDenied).to_string(), "IO error: Permission denied (os error 13)"},
      {ArrowTableError::ingest(IngestError::missing_column("yields")).to_string(),
       "Ingest error: missing required column: yields"},
      {ExportError::arrow(ArrowError{"a"}).to_string(), "Arrow error: a"},
      {IngestError::ipc(ArrowError{"truncated"}).to_string(), "Arrow IPC deserialization failed: truncated"},
      {IngestError::wrong_type("yields", "list<double>", "utf8").to_string(),
       "column 'yields' has wrong type: expected list<double>, got utf8"},
      {IngestError::empty_yields(4, "SR", "sig").to_string(),
       "row 4: yields list is null or empty for channel=SR, sample=sig"},
      {IngestError::inconsistent_bins("SR", "bkg", 3, 5).to_string(),
       "inconsistent bin count in channel 'SR': expected 3, got 5 (sample 'bkg')"},
  };
  // EXPECT_EQ compares the characters, not the pointers, and carries on after a mismatch, so one
  // run reports every wrong row.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// A variant that holds plain names, counts or text has no cause. One that wraps another error
// returns that error's display text, without the wrapper's prefix.
TEST(AreaErrors, CauseRules) {
  EXPECT_FALSE(Hs3ResolveError::data_not_found("x").cause());
  EXPECT_EQ(Hs3Error::json(JsonError{"eof", 1, 1}).cause(), "eof at line 1 column 1");
  EXPECT_EQ(Hs3Error::resolve(Hs3ResolveError::data_not_found("x")).cause(), "data not found: x");
  EXPECT_FALSE(Hs3Error::conversion("c").cause());
  EXPECT_EQ(ExportError::io(kDenied).cause(), kDenied.message);
  EXPECT_EQ(ExportError::arrow(ArrowError{"a"}).cause(), "a");
  EXPECT_EQ(IngestError::ipc(ArrowError{"a"}).cause(), "a");
  EXPECT_FALSE(IngestError::missing_column("c").cause());
  EXPECT_FALSE(IngestError::inconsistent_bins("c", "s", 1, 2).cause());
  EXPECT_EQ(ArrowTableError::ingest(IngestError::missing_column("c")).cause(), "missing required column: c");
  EXPECT_EQ(ArrowTableError::parquet(ParquetError{"p"}).cause(), "p");

  // Export of an I/O failure: two further links, the export text then the OS text.
  const auto nested = ArrowTableError::export_error(ExportError::io(kDenied));
  // The chain leaves out the error it is called on and runs from the outside in, so three nested
  // levels give two entries.
  EXPECT_EQ(nested.cause_chain(),
            (std::vector<std::string>{"IO error: Permission denied (os error 13)", kDenied.message}));
  // Ends after one entry because missing_column has no cause of its own.
  EXPECT_EQ(ArrowTableError::ingest(IngestError::missing_column("c")).cause_chain(),
            (std::vector<std::string>{"missing required column: c"}));
  EXPECT_TRUE(Hs3Error::conversion("c").cause_chain().empty());
}

// The numeric kinds count from zero in declaration order, so inserting or reordering a variant
// shifts the numbers expected here.
TEST(AreaErrors, KindsFollowVariantOrder) {
  EXPECT_EQ(Hs3ResolveError::duplicate_name("a", "b").kind(), Hs3ResolveError::Kind::DuplicateName);
  EXPECT_EQ(static_cast<int>(Hs3Error::conversion("c").kind()), 2);
  EXPECT_EQ(static_cast<int>(ArrowTableError::export_error(ExportError::io(kDenied)).kind()), 4);
  EXPECT_EQ(static_cast<int>(IngestError::inconsistent_bins("c", "s", 1, 2).kind()), 4);
  // ASSERT, not EXPECT: the next statement dereferences the pointer and must not run if it is
  // null.
  ASSERT_NE(IngestError::empty_yields(1, "c", "s").as_empty_yields(), nullptr);
  EXPECT_EQ(IngestError::empty_yields(1, "c", "s").as_empty_yields()->row, 1u);
}

TEST(AreaErrors, DebugForms) {
  // The name is the three characters a"b; debug() puts it in quotes and a backslash before the
  // inner quote. The literal doubles those escapes once more for C++.
  EXPECT_EQ(Hs3ResolveError::analysis_not_found("a\"b").debug(), "AnalysisNotFound(\"a\\\"b\")");
  // Variants with several fields print them by name in braces, while a single value goes in
  // parentheses.
  EXPECT_EQ(Hs3ResolveError::bin_count_mismatch("c", 3, "s", 2).debug(),
            "BinCountMismatch { channel: \"c\", obs_bins: 3, sample: \"s\", sample_bins: 2 }");
  EXPECT_EQ(Hs3Error::json(JsonError{"eof", 1, 2}).debug(), "Json(Error(\"eof\", line: 1, column: 2))");
  EXPECT_EQ(IngestError::inconsistent_bins("c", "s", 1, 2).debug(),
            "InconsistentBins { channel: \"c\", sample: \"s\", expected: 1, actual: 2 }");
  // Code 13 yields the kind PermissionDenied, and the message appears without the suffix that
  // kDenied carries.
  EXPECT_EQ(ArrowTableError::export_error(ExportError::io(kDenied)).debug(),
            "Export(Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }))");
  // Each nesting level indents by four spaces, and every field ends in a comma, the last one
  // included. Just the outermost closing parenthesis has none.
  EXPECT_EQ(ArrowTableError::ingest(IngestError::empty_yields(7, "c", "s")).debug_expanded(),
            "Ingest(\n"
            "    EmptyYields {\n"
            "        row: 7,\n"
            "        channel: \"c\",\n"
            "        sample: \"s\",\n"
            "    },\n"
            ")");
}

TEST(CoreError, DebugForms) {
  EXPECT_EQ(CoreError::validation("bad\n").debug(), "Validation(\"bad\\n\")");
  EXPECT_EQ(CoreError::validation("bad").debug_expanded(), "Validation(\n    \"bad\",\n)");
  EXPECT_EQ(CoreError::io(IoError::from_errno(2)).debug(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  // Code 0 selects the Custom form with kind Other, as there is no system error number to show.
  EXPECT_EQ(CoreError::io(IoError{"stream did not contain valid UTF-8", 0}).debug(),
            "Io(Custom { kind: Other, error: \"stream did not contain valid UTF-8\" })");
  // The JSON error stays on one line even in the expanded form, unlike the Os block below, and its
  // zero line and column are still printed.
  EXPECT_EQ(CoreError::json(JsonError{"x", 0, 0}).debug_expanded(),
            "Json(\n    Error(\"x\", line: 0, column: 0),\n)");
  EXPECT_EQ(CoreError::io(IoError::from_errno(2)).debug_expanded(),
            "Io(\n"
            "    Os {\n"
            "        code: 2,\n"
            "        kind: NotFound,\n"
            "        message: \"No such file or directory\",\n"
            "    },\n"
            ")");
}

TEST(CoreError, JsonErrorCauseAndIndexOrder) {
  const auto e = CoreError::json(JsonError{"expected `,` or `]`", 3, 9});
  EXPECT_EQ(e.cause(), "expected `,` or `]` at line 3 column 9");
  // Listed in the expected numeric order, from io at 0 to xml at 6. The texts may be empty because
  // the factory alone decides the kind.
  const CoreError::Kind kinds[] = {CoreError::io(kDenied).kind(),          CoreError::json(JsonError{}).kind(),
                                   CoreError::validation("").kind(),       CoreError::computation("").kind(),
                                   CoreError::not_implemented("").kind(), CoreError::root_file("").kind(),
                                   CoreError::xml("").kind()};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<int>(kinds[i]), i);
}

}  // namespace
}  // namespace qx::core
