// Customer tables into the churn data set: the delimited-text reader (dialect,
// column type inference, failures), the column extractors, and `churn ingest`
// end to end on CSV, TSV and a Parquet file written by an independent writer
// (hyparquet-writer, tools/churn-parquet) whose expected data set was worked
// out by that script from the same values.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "arrow/parquet_reader.hpp"
#include "cli/documents/churn_columns.hpp"
#include "cli/documents/csv_batch_reader.hpp"
#include "../slips.hpp"
#include "survival_test_support.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qx::cli::documents::churn_column_event_flags;
using qx::cli::documents::churn_column_f64;
using qx::cli::documents::churn_column_flags;
using qx::cli::documents::churn_column_strings;
using qx::cli::documents::read_csv_record_batch;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::CsvRows;
using qx::cli::testing::join_csv_rows;
using qx::cli::testing::one_letter_slips;
using qx::cli::testing::read_error;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;
using qx::cli::testing::split_csv_rows;

// Absolute or not, this path also appears as text in the command's output: the Parquet test passes
// the joined path to the program and expects the same string back in the warnings and in the
// mapping's source, so both sides must be built from this one constant.
const fs::path kFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures";

// A failed read is recorded as a non-fatal failure and gives an empty vector, because ASSERT
// macros need a function that returns void. A caller that indexes the result has to check its size
// first, as InfersColumnTypes does. Each call writes t.csv again, so one scratch directory serves
// many tables in turn.
std::vector<qx::arrow::RecordBatch> read_csv(const CommandScratch& dir, const std::string& text, char delim = ',') {
  auto r = read_csv_record_batch(dir.write("t.csv", text), delim);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(*r) : std::vector<qx::arrow::RecordBatch>{};
}

// Values of a column as texts: "null" for a null position.
std::vector<std::string> shown(const qx::arrow::Array& a) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < a.length(); ++i) {
    // The null check comes before the typed accessors, because the value slot of a null position
    // carries no meaning and would otherwise be printed as if it were data.
    if (a.is_null(i)) {
      out.push_back("null");
    } else if (auto b = a.booleans()) {
      out.push_back((*b)[i] ? "true" : "false");
    } else if (auto d = a.values<double>()) {
      // std::to_string writes six decimals, so a cell of 1 is shown as "1.000000" and +2.5e1 as
      // "25.000000"; the expected values in the cases are written in that form, with "nan" and
      // "inf" for the special values.
      out.push_back(std::to_string((*d)[i]));
    } else {
      // The last branch dereferences the strings without a test, so this helper takes only the
      // Boolean, double and text arrays that the CSV cases produce. An integer column, such as one
      // from Parquet, needs a branch of its own before it can be shown.
      out.push_back(std::string((*a.strings())[i]));
    }
  }
  return out;
}

// One type is chosen for the whole column. A true or false in any case makes it Boolean as long as
// the other cells are 0, 1 or empty; 0 and 1 alone stay Float64, and so does a column of 1, 2 and
// true, where true counts as 1. A single cell that is no number, even " 1" with its leading blank,
// turns the column into Utf8, and its cells are kept as written.
TEST(CsvBatchReader, InfersColumnTypes) {
  CommandScratch dir;
  struct Case {
    std::vector<std::string> cells;
    const char* type;
    std::vector<std::string> values;
  } cases[] = {
      {{"true", "FALSE", ""}, "Boolean", {"true", "false", "null"}},
      {{"0", "1", "True"}, "Boolean", {"false", "true", "true"}},
      {{"0", "1"}, "Float64", {"0.000000", "1.000000"}},
      {{"1", "2", "true"}, "Float64", {"1.000000", "2.000000", "1.000000"}},
      {{"yes", "no"}, "Utf8", {"yes", "no"}},
      {{" 1", "2"}, "Utf8", {" 1", "2"}},
      {{"NaN", "-inf", "+2.5e1", ".5", "1e400"}, "Float64", {"nan", "-inf", "25.000000", "0.500000", "inf"}},
      {{"", ""}, "Float64", {"null", "null"}},
      {{"a", ""}, "Utf8", {"a", ""}},
      {{"1e", "2"}, "Utf8", {"1e", "2"}},
      {{"+-1", "2"}, "Utf8", {"+-1", "2"}},
      {{"nan(1)", "2"}, "Utf8", {"nan(1)", "2"}},
  };
  for (const auto& c : cases) {
    // A second column keeps the lines of empty cells (empty lines are skipped).
    std::string two = "col,k\n";
    // For the cells true, FALSE and an empty one this builds the lines "true,x", "FALSE,x" and
    // ",x": the last is still a record of two fields, so the null position reaches the reader
    // instead of vanishing with an empty line.
    for (const auto& cell : c.cells) two += cell + ",x\n";
    const auto batches = read_csv(dir, two);
    ASSERT_EQ(batches.size(), 1u);
    const auto& col = batches[0].column(0);
    EXPECT_EQ(col.type().name(), c.type) << c.cells[0];
    EXPECT_EQ(shown(col), c.values) << c.cells[0];
    // A field is declared nullable whether or not its cells hold a null; the column of yes and no
    // has none and is nullable all the same.
    EXPECT_TRUE(batches[0].schema().field(0).nullable);
  }
}

TEST(CsvBatchReader, DialectAndFailures) {
  CommandScratch dir;
  // Quotes, doubled quotes, line breaks inside quotes, CR and CRLF endings,
  // empty lines, a byte-order mark, and two headers of the same name.
  const auto b = read_csv(dir,
                          "\xEF\xBB\xBF"
                          "name,note,name\r\n\"a,b\",\"say \"\"hi\"\"\",1\r\n\nc,\"two\nlines\",2\rd,x\"y,3\n");
  // The text gives three records, one per line ending: the first ends in CRLF and is followed by a
  // skipped empty line, the second spans a line break inside quotes and ends in a lone CR, the
  // third ends in LF. A quote in the middle of an unquoted field, as in x"y, is kept as an
  // ordinary character.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].num_rows(), 3u);
  // The byte-order mark must be gone before the header is split; otherwise the first name would
  // begin with its three bytes and no mapping could find the column.
  EXPECT_EQ(b[0].schema().field(0).name, "name");
  EXPECT_EQ(shown(b[0].column(0)), (std::vector<std::string>{"a,b", "c", "d"}));
  EXPECT_EQ(shown(b[0].column(1)), (std::vector<std::string>{"say \"hi\"", "two\nlines", "x\"y"}));
  EXPECT_EQ(b[0].column(2).type().name(), "Float64");
  const std::vector<qx::arrow::RecordBatch> one{b[0]};
  // Text labels are numbered from 0 in the order they first appear. The three notes all differ, so
  // each gets a number of its own.
  EXPECT_EQ(*churn_column_strings(one, "note"), (std::vector<std::int64_t>{0, 1, 2}));
  // Which of the two columns named "name" a mapping means is unknown.
  EXPECT_EQ(churn_column_strings(one, "name").error().message(),
            "column 'name' is the name of 2 columns of the table; a mapped column must be named once");
  // With a tab as the delimiter the comma is ordinary data: "1,5" stays one cell, and since it is
  // no number the column is text.
  const auto tsv = read_csv(dir, "a\tb\n1,5\t2\n", '\t');
  EXPECT_EQ(shown(tsv[0].column(0)), (std::vector<std::string>{"1,5"}));

  struct Bad {
    std::string text;
    const char* message;
    const char* cause;  // empty: none
  } bad[] = {
      {"", "CSV file has no columns", ""},
      {"a,b\n", "CSV file contains no data rows", ""},
      {"a,b\n1,2\n3\n", "failed to read CSV row", "line 3: found record with 1 fields, but the header has 2"},
      {"a,b\n1,\xff\n", "failed to read CSV row", "line 2: invalid UTF-8"},
      {"a,\xfe\n1,2\n", "failed to read CSV headers", "invalid UTF-8 in the header on line 1"},
  };
  for (const auto& c : bad) {
    // The reader is called directly here because the read_csv helper would count the expected
    // error as a test failure.
    auto r = read_csv_record_batch(dir.write("bad.csv", c.text), ',');
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().causes(),
              std::string(c.cause).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.cause});
  }
  auto missing = read_csv_record_batch(dir / "absent.csv", ',');
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to open " + (dir / "absent.csv"));
  // Only the number of causes is checked, since the wording of the cause for a missing file is not
  // pinned down by this test.
  EXPECT_EQ(missing.error().causes().size(), 1u);
}

TEST(ChurnColumns, ExtractorRulesAndMessages) {
  CommandScratch dir;
  // Each column is built for one extractor rule: t has a fraction and a nan, e mixes 0.0, 1 and an
  // empty cell, g repeats a label around an empty cell, flag holds 2 and 0.5 beside 0 and 1, word
  // is plain text, and f is true or false with two empty cells.
  const auto b = read_csv(
      dir, "t,e,g,flag,word,f\n1.5,0.0,b,0,x,true\n2,1,a,1,y,false\n3,,b,2,z,\nnan,1.0,,,w,\n4,0,c,0.5,v,true\n");
  EXPECT_EQ(b[0].column(5).type().name(), "Boolean");
  const auto t = *churn_column_f64(b, "t");
  EXPECT_EQ(t[0], 1.5);
  // The text nan is read as a number and passed on as NaN, not refused; dropping such a row is
  // left to the ingest step, which counts it as "empty or not a number".
  EXPECT_TRUE(std::isnan(t[3]));
  // null: no known status.
  const std::uint8_t u = qx::cli::documents::kUnknownEvent;
  // Both 0.0 and 1.0 count as whole flags, and the empty third cell becomes kUnknownEvent rather
  // than 0, which would have made that customer a censored one.
  EXPECT_EQ(*churn_column_event_flags(b, "e"), (std::vector<std::uint8_t>{0, 1, u, 1, 0}));
  EXPECT_EQ(*churn_column_event_flags(b, "f"), (std::vector<std::uint8_t>{1, 0, u, u, 1}));
  // null: no known group.
  const std::int64_t ug = qx::cli::documents::kUnknownGroup;
  // The labels b, a, b, empty, c give 0, 1, 0, unknown, 2: a repeated label gets its first code
  // again, and the empty cell does not use up a number, so c follows directly after a.
  EXPECT_EQ(*churn_column_strings(b, "g"), (std::vector<std::int64_t>{0, 1, 0, ug, 2}));
  // A float flag other than 0 and 1 (2, 0.5) is no flag, nor is null: above
  // 1, so the row is dropped.
  EXPECT_EQ(*churn_column_flags(b, "flag"), (std::vector<std::uint8_t>{0, 1, 255, 255, 255}));
  EXPECT_EQ(*churn_column_flags(b, "f"), (std::vector<std::uint8_t>{1, 0, 255, 255, 1}));
  // The refusals share one function type, so further extractors that return doubles can be added
  // as rows. For a text column the message names the first cell that is no number, with data rows
  // counted from 1 after the header; a Boolean column is refused by its type alone.
  struct Bad {
    qx::cli::support::CmdResult<std::vector<double>> (*f)(std::span<const qx::arrow::RecordBatch>, std::string_view);
    const char* column;
    const char* message;
  } bad[] = {{churn_column_f64, "word",
              "column 'word' has unsupported type Utf8 (expected numeric): data row 1 holds \"x\", which is not a "
              "number"},
             {churn_column_f64, "f", "column 'f' has unsupported type Boolean (expected numeric)"},
             {churn_column_f64, "nope", "column 'nope' not found"}};
  for (const auto& c : bad) EXPECT_EQ(c.f(b, c.column).error().message(), c.message);
  // Column t holds 1.5 and nan and so cannot serve as group codes. The type Float64 alone is not
  // the reason: a CSV column of whole numbers is accepted as codes, as
  // RowsWithoutAnEventAreDroppedAndNamed shows.
  EXPECT_EQ(churn_column_strings(b, "t").error().message(),
            "column 't' has unsupported type Float64 (expected int or string)");
  EXPECT_EQ(churn_column_event_flags(b, "word").error().message(),
            "column 'word' has unsupported type Utf8 (expected bool/int)");
  EXPECT_EQ(churn_column_flags(b, "word").error().message(),
            "column 'word' has unsupported type Utf8 (expected int/bool)");
}

// Labels have to be numbered over the whole table. With 3000 rows the reader gives batches of
// 1024, 1024 and 952, and a numbering that started afresh in each batch would give the same
// segment different codes.
TEST(ChurnColumns, LabelsKeepTheirCodesAcrossParquetBatches) {
  auto batches = qx::arrow::read_parquet_batches((kFixtures / "churn_customers.parquet").string());
  ASSERT_TRUE(batches) << batches.error().to_string();
  ASSERT_EQ(batches->size(), 3u);  // 3000 rows in batches of at most 1024
  const auto codes = *churn_column_strings(*batches, "segment");
  ASSERT_EQ(codes.size(), 3000u);
  const auto expected = nlohmann::json::parse(slurp((kFixtures / "churn_customers.expected.json").string()));
  EXPECT_EQ(codes[0], 0);
  // The fixture's age is 20 plus the row index modulo 50, so the last row, index 2999, holds 20 +
  // 49 = 69. Reading it proves that the values of the third batch follow those of the first two in
  // order.
  EXPECT_EQ(churn_column_f64(*batches, "age")->at(2999), 20.0 + 2999 % 50);
  // An Int64 2 comes through as 2, whereas the float 2 of the CSV table gives 255. Either is above
  // 1, so a caller must test for "greater than 1" and not for 255 to find the rows without a
  // usable flag.
  EXPECT_EQ(churn_column_flags(*batches, "treated")->at(4), 2);    // Int64 2
  EXPECT_EQ(churn_column_flags(*batches, "treated")->at(6), 255);  // Int64 -1
  EXPECT_EQ(churn_column_flags(*batches, "treated")->at(1), 255);  // null
  // Integers are their own codes and are not renumbered by first appearance: the second row's age
  // of 21 stays 21, where a text label in that place would have become 1.
  EXPECT_EQ(churn_column_strings(*batches, "age")->at(1), 21);     // Int32 as codes
  // A Float32 column is refused as an event column by its type, although Float64 is accepted; CSV
  // numbers arrive as Float64, so this refusal concerns typed tables such as Parquet.
  EXPECT_EQ(churn_column_event_flags(*batches, "score").error().message(),
            "column 'score' has unsupported type Float32 (expected bool/int)");
}

TEST(ChurnIngest, ParquetTableGivesTheIndependentlyWorkedDataSet) {
  CommandScratch dir;
  // Without -o the document goes to standard output and the warnings and the summary to standard
  // error, so the two streams can be checked apart and the output parsed as JSON.
  const auto r = run_tarvelin({"churn", "ingest", "-i", (kFixtures / "churn_customers.parquet").string(), "-m",
                               (kFixtures / "churn_customers.yaml").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json got = json::parse(r.out);
  const json want = json::parse(slurp((kFixtures / "churn_customers.expected.json").string()));
  // Only the keys computed from the data are compared with the expected file. The mapping is
  // checked separately below, because its source is the path of the table in this checkout.
  for (const char* key : {"times", "events", "groups", "treated", "covariates", "n", "n_dropped", "n_events"}) {
    EXPECT_EQ(got[key], want[key]) << key;
  }
  EXPECT_EQ(got["covariate_names"], json({"age", "score"}));
  // The whole object is compared, so a key added to the echoed mapping, or one left out of it,
  // fails here as well as a wrong value.
  EXPECT_EQ(got["mapping"], json({{"covariate_cols", {"age", "score"}},
                                  {"event_col", "churned"},
                                  {"group_col", "segment"},
                                  {"observation_end", 30.0},
                                  {"source", (kFixtures / "churn_customers.parquet").string()},
                                  {"time_col", "tenure"},
                                  {"time_unit", "months"},
                                  {"treated_col", "treated"}}));
  // The causes and their rows as make_fixture.mjs's formulas give them, each
  // row under the first rule that drops it (event, group, time, covariate,
  // treated).
  const std::string table = (kFixtures / "churn_customers.parquet").string();
  const std::string w = "warning: " + table + ": ";
  // The counts add up: 10 + 8 + 5 + 6 + 4 + 16 = 49 dropped, and 3000 - 49 = 2951 = 1433 events +
  // 1518 censored. At most five rows are listed per cause and the rest counted. Data rows start at
  // 1 where the extractor's indices start at 0, so the treated values at indices 1, 4 and 6 in the
  // test above are rows 2, 5 and 7 here.
  EXPECT_EQ(r.err, w +
                       "10 rows dropped: column 'churned' is empty (churn status not known); data rows 6, 317, 628, "
                       "939, 1250 (and 5 more)\n" +
                       w +
                       "8 rows dropped: column 'segment' is empty (group not known); data rows 10, 411, 812, 1213, "
                       "1614 (and 3 more)\n" +
                       w +
                       "5 rows dropped: column 'tenure' is empty or not a number; data rows 4, 704, 1404, 2104, "
                       "2804\n" +
                       w +
                       "6 rows dropped: column 'tenure' is 0 (a customer must be observed for a time greater than "
                       "0); data rows 18, 518, 1018, 1518, 2018 (and 1 more)\n" +
                       w +
                       "4 rows dropped: covariate column 'score' is empty or not a number; data rows 12, 865, 1718, "
                       "2571\n" +
                       w +
                       "16 rows dropped: column 'treated' is empty or not 0 or 1; data rows 2, 5, 7, 9, 615 (and "
                       "11 more)\n"
                       "Ingested 2951 rows (1433 events, 1518 censored, 49 dropped) from " +
                       table + "\n");
  // The document feeds the analyses.
  const auto doc = dir.write("ingested.json", r.out);
  // Only the exit codes matter here: the point is that the ingested document has the shape the
  // analysis commands accept, without any editing in between.
  EXPECT_EQ(run_tarvelin({"churn", "retention", "-i", doc}).exit_code, 0);
  EXPECT_EQ(run_tarvelin({"churn", "diagnostics", "-i", doc}).exit_code, 0);
}

// A small customer table and its mapping (the `id` column is mapped by
// nothing).
const std::string kCustomers = "id,tenure,churned,plan\n1,12,1,basic\n2,30,true,pro\n3,12,0,pro\n4,0,1,basic\n5,-3,1,x\n";
// With the observation end at 12, three of the five customers remain: tenure 12 with its churn, 30
// cut to 12, and 12 censored; tenures 0 and -3 are dropped. EveryMappedColumnAndNumberIsRead edits
// both texts by position and by search, and relies on "id" opening the table and on "12" occurring
// once in this mapping.
const std::string kCustomersMapping =
    "time_col: tenure\nevent_col: churned\ngroup_col: plan\nobservation_end: 12\n";

TEST(ChurnIngest, CsvAndTsvTablesAndTheirRules) {
  CommandScratch dir;
  const std::string& csv = kCustomers;
  std::string tsv = csv;
  // No cell of the table contains a comma, so swapping every comma for a tab gives the same table
  // without any quoting.
  for (char& c : tsv) c = c == ',' ? '\t' : c;
  const auto mapping = dir.write("m.yaml", kCustomersMapping);
  // The extension's case is varied on purpose, .CSV here and .Tsv below: the format is recognised
  // regardless of case.
  const auto a = run_tarvelin({"churn", "ingest", "-i", dir.write("t.CSV", csv), "-m", mapping});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto b = run_tarvelin({"churn", "ingest", "-i", dir.write("t.Tsv", tsv), "-m", mapping});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const json d = json::parse(a.out);
  EXPECT_EQ(json::parse(b.out)["times"], d["times"]);
  // Time 12 keeps its event at the observation end; 30 is censored there.
  EXPECT_EQ(d["times"], json({12.0, 12.0, 12.0}));
  // The second customer churned at 30, after the observation end, so its true becomes false along
  // with the cut to 12; keeping the event would place a churn at a time when the customer was
  // still there.
  EXPECT_EQ(d["events"], json({true, false, false}));
  // basic is 0 and pro is 1 by first appearance. The label x belongs only to the dropped fifth
  // row, so no kept customer carries a code for it.
  EXPECT_EQ(d["groups"], json({0, 1, 1}));
  // With no treated_col in the mapping every customer is written as 0. This differs from a mapped
  // column with an empty cell, which drops the row.
  EXPECT_EQ(d["treated"], json({0, 0, 0}));
  // Without covariate columns the document holds one empty array, not an empty row for each
  // customer.
  EXPECT_EQ(d["covariates"], json::array());
  EXPECT_EQ(d["n_dropped"], 2);
  EXPECT_TRUE(d["mapping"]["treated_col"].is_null());
  // A ".txt" file is comma-separated.
  EXPECT_EQ(json::parse(run_tarvelin({"churn", "ingest", "-i", dir.write("t.txt", csv), "-m", mapping}).out)["groups"],
            d["groups"]);

  // One event in 100 rows: the censoring warning, and the document is written.
  std::string many = "tenure,churned\n";
  // Only the first row, with tenure 1, is a churn; tenures 2 to 100 are censored. That is 1 event
  // in 100, hence the 99.0% in the warning.
  for (int i = 0; i < 100; ++i) many += std::to_string(i + 1) + (i == 0 ? ",1\n" : ",0\n");
  const auto plain = dir.write("p.yaml", "time_col: tenure\nevent_col: churned\n");
  const auto high = run_tarvelin({"churn", "ingest", "-i", dir.write("many.csv", many), "-m", plain});
  EXPECT_EQ(high.exit_code, 0);
  EXPECT_TRUE(high.err.starts_with("warning: " + (dir / "many.csv") +
                                   ": very high censoring rate (99.0%) — only 1 events in 100 observations\n"))
      << high.err;

  const std::string bundle = dir / "bundle";
  const std::string table = dir.write("b.csv", csv);
  ASSERT_EQ(
      run_tarvelin({"churn", "ingest", "-i", table, "-m", mapping, "--bundle", bundle, "-o", dir / "o.json"}).exit_code,
      0);
  const json meta = json::parse(slurp(bundle + "/meta.json"));
  EXPECT_EQ(meta["command"], "churn_ingest");
  EXPECT_EQ(meta["args"], json({{"mapping", mapping}, {"source", table}}));
  // The bundle keeps the input under the fixed name input.json, but its content is the CSV table
  // unchanged, byte for byte.
  EXPECT_EQ(slurp(bundle + "/inputs/input.json"), csv);
}

TEST(ChurnIngest, FailuresInTheirOrder) {
  CommandScratch dir;
  const auto csv = dir.write("t.csv", "tenure,churned,flag\n3,0,1\n4,0,0\n");
  const auto ok_map = dir.write("ok.yaml", "time_col: tenure\nevent_col: churned\n");
  // Several cases carry two faults, and the message shows which check comes first: absent.csv with
  // a mapping that names no time column reports the mapping, so that is checked before the table
  // is opened, and an empty table is reported before the timestamp columns. The empty.csv case
  // reuses ts.yaml, which the case before it writes; a braced list is evaluated from left to
  // right, so these two must keep their order.
  struct Case {
    std::string table;
    std::string mapping;
    std::string err;  // whole standard error; a trailing "..." compares the start
  } cases[] = {
      {csv, dir / "absent.yaml",
       "Error: failed to read mapping file " + (dir / "absent.yaml") + "\n\nCaused by:\n    cannot read " +
           (dir / "absent.yaml") + ": No such file or directory (os error 2)\n"},
      {csv, dir.write("noevent.yaml", "time_col: tenure\n"),
       "Error: failed to parse mapping YAML " + (dir / "noevent.yaml") +
           "\n\nCaused by:\n    missing field `event_col`..."},
      {dir / "absent.csv", dir.write("notime.yaml", "event_col: churned\nobservation_end: 12\n"),
       "Error: mapping must specify either 'time_col' or 'signup_ts_col' + 'observation_end'\n"},
      {dir.write("t.json", "{}"), ok_map,
       "Error: unsupported file extension '.json' — expected .parquet, .csv, or .tsv\n"},
      {dir.write("noext", "x"), ok_map,
       "Error: the file name " + (dir / "noext") +
           " has no extension to tell its format — expected .parquet, .csv, or .tsv\n"},
      // A name that starts with a dot has no extension.
      {dir.write(".csv", "tenure\n1\n"), ok_map,
       "Error: the file name " + (dir / ".csv") +
           " has no extension to tell its format — expected .parquet, .csv, or .tsv\n"},
      {dir / "absent.parquet", ok_map,
       "Error: failed to read Parquet file " + (dir / "absent.parquet") + "\n\nCaused by:\n    IO error: cannot read " +
           (dir / "absent.parquet") + ": No such file..."},
      {dir.write("bad.parquet", "not parquet"), ok_map,
       "Error: failed to read Parquet file " + (dir / "bad.parquet") + "\n\nCaused by:\n    Parquet..."},
      {(fs::path(TARVELIN_SOURCE_DIR) / "tests/arrow/fixtures/duckdb_empty.parquet").string(), ok_map,
       "Error: input file contains no rows\n"},
      {csv, dir.write("ts.yaml", "signup_ts_col: start\nevent_col: churned\n"),
       "Error: timestamp-based duration computation (signup_ts_col + churn_ts_col) is not yet implemented; use "
       "time_col with pre-computed durations\n"},
      {dir.write("empty.csv", "tenure,churned\n"), dir / "ts.yaml",
       read_error("churn table", dir / "empty.csv", "CSV file contains no data rows")},
      {csv, dir.write("nocol.yaml", "time_col: tenure\nevent_col: churned\ngroup_col: plan\n"),
       "Error: failed to read the mapped columns of " + csv +
           "\n\nCaused by:\n    column 'plan' not found (did you mean "
           "'flag'?)\n"},
      {csv, dir.write("badtype.yaml", "time_col: tenure\nevent_col: churned\ntreated_col: flag\ncovariate_cols: [x]\n"),
       "Error: failed to read the mapped columns of " + csv + "\n\nCaused by:\n    column 'x' not found\n"},
      {csv, ok_map, "Error: all events are censored — no churn events found\n"},
      {dir.write("dropped.csv", "tenure,churned\n0,1\n-1,1\n"), ok_map, "Error: no rows in input data\n"},
  };
  for (const auto& c : cases) {
    // No case may create this file, so one name serves them all; if it exists after a run, that
    // run wrote a document in spite of its error.
    const std::string out = dir / "never.json";
    const auto r = run_tarvelin({"churn", "ingest", "-i", c.table, "-m", c.mapping, "-o", out});
    EXPECT_EQ(r.exit_code, 1) << c.err;
    // The three dots are cut off and the rest compared as a prefix. This is used where the message
    // goes on with text the test does not fix, such as the details given by the YAML or Parquet
    // reader.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

// An event column holds 0/1 or true/false: any other coding (R's 1 =
// censored, 2 = churned; 0.5; -1; NaN) would make churners of censored
// customers, and is refused naming the values found.
TEST(ChurnIngest, EventValuesOtherThanZeroAndOneAreRefused) {
  CommandScratch dir;
  const auto mapping = dir.write("m.yaml", "time_col: tenure\nevent_col: churned\n");
  // The table as a whole decides: one value outside 0/1 and true/false refuses the file, and no
  // row is dropped to save the others. A written nan is refused too, unlike an empty cell, which
  // only drops its row. The hint about recoding is expected where the column holds 1 and 2.
  struct Case {
    const char* events;  // the churned column, one cell per row
    std::string err;     // empty: ingested, with the events below
    std::vector<bool> kept;
  } cases[] = {
      {"1,2,2", "column 'churned' holds event values other than 0/1 and true/false: 2 (2 rows); 1 or true marks a "
                "churn, 0 or false a censored customer (a column coded 1 = censored, 2 = churned must be recoded to 0 "
                "and 1)"},
      {"0.5,1,0", "column 'churned' holds event values other than 0/1 and true/false: 0.5 (1 row); 1 or true marks a "
                  "churn, 0 or false a censored customer"},
      {"-1,1,3", "column 'churned' holds event values other than 0/1 and true/false: -1 (1 row), 3 (1 row);"},
      {"nan,1,0", "column 'churned' holds event values other than 0/1 and true/false: NaN (1 row);"},
      {"1,0,0", "", {true, false, false}},
      {"1.0,0.0,1", "", {true, false, true}},
      {"TRUE,false,True", "", {true, false, true}},
      {"1,0,false", "", {true, false, false}},
  };
  for (const auto& c : cases) {
    std::string table = "tenure,churned\n";
    std::string cells = c.events;
    // This splits the list into one row per cell, with tenures 1, 2, 3: "1,2,2" becomes the rows
    // 1,1 and 2,2 and 3,2. At the last cell find gives npos, substr then takes all that is left,
    // and clearing cells ends the loop.
    for (int t = 1; !cells.empty(); ++t) {
      const auto comma = cells.find(',');
      table += std::to_string(t) + "," + cells.substr(0, comma) + "\n";
      cells = comma == std::string::npos ? "" : cells.substr(comma + 1);
    }
    const std::string out = dir / "out.json";
    const auto r = run_tarvelin({"churn", "ingest", "-i", dir.write("t.csv", table), "-m", mapping, "-o", out});
    if (c.err.empty()) {
      ASSERT_EQ(r.exit_code, 0) << c.events << ": " << r.err;
      EXPECT_EQ(json::parse(slurp(out))["events"], json(c.kept)) << c.events;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.events;
      EXPECT_TRUE(r.err.starts_with("Error: failed to read the mapped columns of " + (dir / "t.csv") +
                                    "\n\nCaused by:\n    " + c.err))
          << c.events << "\n-> " << r.err;
      EXPECT_FALSE(fs::exists(out)) << c.events;
    }
    // All cases write to the same path, so an accepted case must not leave its document behind, or
    // a refused case placed after it would find the file and fail. Removing a file that does not
    // exist is no error.
    fs::remove(out);
  }
}

// A row whose event cell is empty has no known churn status: read as 0 it
// would be a censored customer, so it is dropped, as R's survival leaves out
// a row whose status is NA, and the user is told.
TEST(ChurnIngest, RowsWithoutAnEventAreDroppedAndNamed) {
  CommandScratch dir;
  const auto mapping = dir.write("m.yaml", "time_col: tenure\nevent_col: churned\n");
  const auto table = dir.write("t.csv", "tenure,churned\n1,1\n2,\n3,0\n4,1\n");
  const std::string out = dir / "out.json";
  const auto r = run_tarvelin({"churn", "ingest", "-i", table, "-m", mapping, "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the start is compared, because the "Ingested ..." summary follows the warnings on
  // standard error.
  EXPECT_TRUE(r.err.starts_with("warning: " + table +
                                ": 1 row dropped: column 'churned' is empty (churn status not known); data row 2\n"))
      << r.err;
  const json doc = json::parse(slurp(out));
  // The times 1, 3 and 4 show that row 2 left the table altogether; its time does not stay behind
  // without an event, and the arrays keep the same length.
  EXPECT_EQ(doc["times"], json({1.0, 3.0, 4.0}));
  EXPECT_EQ(doc["events"], json({true, false, true}));
  EXPECT_EQ(doc["n_dropped"], 1);

  // A customer of no known arm is not put in the control arm.
  const auto arms = dir.write("arms.yaml", "time_col: tenure\nevent_col: churned\ntreated_col: treated\n");
  const auto treated = dir.write("treated.csv", "tenure,churned,treated\n1,1,1\n2,0,\n3,0,0\n4,1,1\n");
  // This run and those below write over the same out.json, so each document has to be read before
  // the next run replaces it.
  const auto t = run_tarvelin({"churn", "ingest", "-i", treated, "-m", arms, "-o", out});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_TRUE(t.err.starts_with("warning: " + treated +
                                ": 1 row dropped: column 'treated' is empty or not 0 or 1; data row 2\n"))
      << t.err;
  const json arms_doc = json::parse(slurp(out));
  EXPECT_EQ(arms_doc["times"], json({1.0, 3.0, 4.0}));
  EXPECT_EQ(arms_doc["n_dropped"], 1);

  // Nor is a customer of no known group put in a group of the empty name.
  const auto plans = dir.write("plans.yaml", "time_col: tenure\nevent_col: churned\ngroup_col: plan\n");
  const auto grouped = dir.write("grouped.csv", "tenure,churned,plan\n1,1,basic\n2,0,\n3,0,pro\n4,1,basic\n");
  const auto g = run_tarvelin({"churn", "ingest", "-i", grouped, "-m", plans, "-o", out});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  EXPECT_TRUE(g.err.starts_with("warning: " + grouped +
                                ": 1 row dropped: column 'plan' is empty (group not known); data row 2\n"))
      << g.err;
  const json groups_doc = json::parse(slurp(out));
  EXPECT_EQ(groups_doc["times"], json({1.0, 3.0, 4.0}));
  EXPECT_EQ(groups_doc["n_dropped"], 1);

  // A CSV column of integer codes is read as numbers: whole ones are codes,
  // an empty cell is no group, and a fraction is no code.
  const auto codes = dir.write("codes.csv", "tenure,churned,plan\n1,1,2\n2,0,\n3,0,7\n4,1,2\n5,1,7\n");
  const auto c = run_tarvelin({"churn", "ingest", "-i", codes, "-m", plans, "-o", out});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  EXPECT_TRUE(c.err.starts_with("warning: " + codes +
                                ": 1 row dropped: column 'plan' is empty (group not known); data row 2\n"))
      << c.err;
  const json codes_doc = json::parse(slurp(out));
  EXPECT_EQ(codes_doc["times"], json({1.0, 3.0, 4.0, 5.0}));
  // The whole numbers are kept as the codes themselves, 2 and 7, and not renumbered to 0 and 1 as
  // text labels would be. The retention run that follows shows that group codes need not start at
  // 0 or be consecutive.
  EXPECT_EQ(codes_doc["groups"], json({2, 7, 2, 7}));
  EXPECT_EQ(codes_doc["n_dropped"], 1);
  const auto km = run_tarvelin({"churn", "retention", "-i", out});
  EXPECT_EQ(km.exit_code, 0) << km.err;
  // A fraction refuses the whole table, where an empty cell only drops its row: 1.5 shows that the
  // column does not hold codes at all.
  const auto fraction = dir.write("fraction.csv", "tenure,churned,plan\n1,1,2\n3,0,1.5\n4,1,2\n");
  // A new name is needed for this check, since out.json already exists from the earlier runs and
  // would hide whether the refused run wrote anything.
  const std::string refused = dir / "refused.json";
  const auto f = run_tarvelin({"churn", "ingest", "-i", fraction, "-m", plans, "-o", refused});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_NE(f.err.find("column 'plan'"), std::string::npos) << f.err;
  EXPECT_FALSE(fs::exists(refused));
}

// Every cause of a dropped row is named with its count and its first rows
// (counted from 1 after the header); a time of 0 among them.
TEST(ChurnIngest, DroppedRowsAreNamedByCause) {
  CommandScratch dir;
  const auto mapping =
      dir.write("m.yaml", "time_col: tenure\nevent_col: churned\ntreated_col: arm\ncovariate_cols: [age, spend]\n");
  // Each dropped row has a single fault, so it can be counted under one cause only; rows 2 and 11
  // have none and are the two kept. The overlap of several faults in one row is left to the
  // Parquet fixture.
  const std::string table = dir.write("t.csv",
                                      "tenure,churned,arm,age,spend\n"
                                      "0,1,0,30,1\n"     // 1: time 0
                                      "5,1,0,31,2\n"     // 2: kept
                                      "-3,1,1,32,3\n"    // 3: negative
                                      "inf,0,0,33,4\n"   // 4: infinite
                                      ",1,0,34,5\n"      // 5: empty
                                      "nan,1,0,35,6\n"   // 6: not a number
                                      "4,0,1,,7\n"       // 7: empty covariate
                                      "6,1,0,36,inf\n"   // 8: infinite covariate
                                      "7,1,2,37,8\n"     // 9: treated 2
                                      "0,0,0,38,9\n"     // 10: time 0
                                      "8,0,1,39,10\n");  // 11: kept
  const std::string out = dir / "out.json";
  const auto r = run_tarvelin({"churn", "ingest", "-i", table, "-m", mapping, "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string w = "warning: " + table + ": ";
  // The warnings follow the order of the checks and not that of the rows: rows 5 and 6 come first,
  // before rows 4, 1 and 3. Within the time column the order is missing, infinite, zero, negative;
  // then come the covariates as mapped, and the arm last. The counts 2 + 1 + 2 + 1 + 1 + 1 + 1
  // give the 9 in the summary.
  EXPECT_EQ(r.err, w + "2 rows dropped: column 'tenure' is empty or not a number; data rows 5, 6\n" + w +
                       "1 row dropped: column 'tenure' is infinite; data row 4\n" + w +
                       "2 rows dropped: column 'tenure' is 0 (a customer must be observed for a time greater than 0); "
                       "data rows 1, 10\n" +
                       w + "1 row dropped: column 'tenure' is negative; data row 3\n" + w +
                       "1 row dropped: covariate column 'age' is empty or not a number; data row 7\n" + w +
                       "1 row dropped: covariate column 'spend' is infinite; data row 8\n" + w +
                       "1 row dropped: column 'arm' is empty or not 0 or 1; data row 9\n"
                       "Ingested 2 rows (1 events, 1 censored, 9 dropped) from " +
                       table + "\n");
  EXPECT_EQ(json::parse(slurp(out))["times"], json({5.0, 8.0}));
}

// Also refused: a row without a customer id, a customer id on two rows, and
// a table of another separator than its extension says (its columns would
// all be "not found").
TEST(ChurnIngest, SlipsInTheTableAndTheMappingAreRefused) {
  CommandScratch dir;
  const auto table = dir.write("t.csv", kCustomers);
  const auto mapping = dir.write("m.yaml", kCustomersMapping);
  const auto ids = dir.write("ids.yaml", "time_col: tenure\nevent_col: churned\nuser_id_col: id\n");
  const auto plain = dir.write("plain.yaml", "time_col: tenure\nevent_col: churned\n");
  // In dup_id.csv the id 7 is spelled out with its rows 1 and 3, while 9, on rows 4 and 5, is only
  // counted as "1 more". A quoted blank counts as no id, and column names are matched with their
  // case, so ID is not id. The separator is judged from the header alone: tabs.csv has a comma in
  // its data row, and the separator message still comes instead of one about the number of fields.
  struct Case {
    std::string table;
    std::string mapping;
    std::string err;  // the start of standard error
  } cases[] = {
      {dir.write("dup_id.csv", "id,tenure,churned\n7,1,1\n8,2,0\n7,3,1\n9,4,1\n9,5,0\n"), ids,
       "Error: column 'id' of " + (dir / "dup_id.csv") +
           " (user_id_col) holds the customer id '7' on data rows 1, 3 (and 1 more ids on several rows); a churn "
           "table has one row per customer"},
      {dir.write("dup_text.csv", "id,tenure,churned\nc1,1,1\nc2,2,0\nc2,3,1\n"), ids,
       "Error: column 'id' of " + (dir / "dup_text.csv") +
           " (user_id_col) holds the customer id 'c2' on data rows 2, 3; a churn table has one row per customer"},
      {dir.write("empty_id.csv", "id,tenure,churned\nc1,1,1\n,2,0\nc3,3,1\n"), ids,
       "Error: column 'id' of " + (dir / "empty_id.csv") +
           " (user_id_col) holds no customer id on data row 2 (empty or missing); every row names its customer"},
      {dir.write("blank_ids.csv", "id,tenure,churned\n\" \",1,1\n8,2,0\n,3,1\n"), ids,
       "Error: column 'id' of " + (dir / "blank_ids.csv") +
           " (user_id_col) holds no customer id on data rows 1, 3 (empty or missing); every row names its customer"},
      {dir.write("no_number.csv", "id,tenure,churned\n7,1,1\n8,2,0\n,3,1\n"), ids,
       "Error: column 'id' of " + (dir / "no_number.csv") +
           " (user_id_col) holds no customer id on data row 3 (empty or missing); every row names its customer"},
      {dir.write("noid.csv", "ID,tenure,churned\nc1,1,1\n"), ids,
       "Error: failed to read the mapped columns of " + (dir / "noid.csv")},
      {dir.write("semi.csv", "tenure;churned\n1;1\n2;0\n"), plain,
       "Error: the header of " + (dir / "semi.csv") +
           " holds no comma but a semicolon: the table looks semicolon-separated, and a .csv file is read "
           "comma-separated (write it with commas as .csv, or with tabs as .tsv)"},
      {dir.write("tabs.csv", "tenure\tchurned\n1,5\t1\n"), plain,
       "Error: the header of " + (dir / "tabs.csv") +
           " holds no comma but a tab: the table looks tab-separated, and a .csv file is read comma-separated "
           "(write it with commas as .csv, or with tabs as .tsv)"},
      {dir.write("bars.csv", "tenure|churned\n1|1\n"), plain,
       "Error: the header of " + (dir / "bars.csv") +
           " holds no comma but a vertical bar: the table looks vertical bar-separated, and a .csv file is read "
           "comma-separated (write it with commas as .csv, or with tabs as .tsv)"},
      {dir.write("commas.tsv", "tenure,churned\n1,1\n"), plain,
       "Error: the header of " + (dir / "commas.tsv") +
           " holds no tab but a comma: the table looks comma-separated, and a .tsv file is read tab-separated "
           "(write it with commas as .csv, or with tabs as .tsv)"},
      {dir.write("dup.csv", "tenure,churned,tenure\n3,1,4\n"), mapping,
       "Error: failed to read the mapped columns of " + (dir / "dup.csv") +
           "\n\nCaused by:\n    column 'tenure' is the name of 2 columns of the table; a mapped column must be named "
           "once\n"},
      {dir.write("junk.csv", "tenure,churned\n3,1\n4abc,0\n"), mapping,
       "Error: failed to read the mapped columns of " + (dir / "junk.csv") +
           "\n\nCaused by:\n    column 'tenure' has unsupported type Utf8 (expected numeric): data row 2 holds "
           "\"4abc\", which is not a number\n"},
      {table, dir.write("typo.yaml", "time_col: tenur\nevent_col: churned\n"),
       "Error: failed to read the mapped columns of " + table +
           "\n\nCaused by:\n    column 'tenur' not found (did you mean 'tenure'?)\n"},
      // A covariate named twice would enter the model twice.
      {table, dir.write("twice.yaml", "time_col: tenure\nevent_col: churned\ncovariate_cols: [age, age]\n"),
       "Error: failed to parse mapping YAML " + (dir / "twice.yaml") +
           "\n\nCaused by:\n    covariate_cols: the column 'age' is named twice"},
  };
  for (const auto& c : cases) {
    const std::string out = dir / "never.json";
    const auto r = run_tarvelin({"churn", "ingest", "-i", c.table, "-m", c.mapping, "-o", out});
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.err << "\n-> " << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // This is the counterpart to the refusals: the same mapping with user_id_col passes once every
  // id is present and unique, so the errors above come from the ids and not from mapping such a
  // column.
  const auto unique = dir.write("unique.csv", "id,tenure,churned\n7,1,1\n8,2,0\n");
  EXPECT_EQ(run_tarvelin({"churn", "ingest", "-i", unique, "-m", ids, "-o", dir / "ok.json"}).exit_code, 0);
  // An observation end that is no time would cap every duration at it.
  for (const std::string end : {".nan", ".inf", "-.inf", "0", "-12"}) {
    // .nan, .inf and -.inf are YAML's own spellings of these numbers, so they parse as numbers and
    // have to be refused by a check of the value; 0 and -12 are finite but not greater than 0.
    const auto bad = dir.write("end.yaml", "time_col: tenure\nevent_col: churned\nobservation_end: " + end + "\n");
    const auto r = run_tarvelin({"churn", "ingest", "-i", table, "-m", bad});
    EXPECT_EQ(r.exit_code, 1) << end;
    EXPECT_TRUE(r.err.starts_with("Error: failed to parse mapping YAML " + bad + "\n\nCaused by:\n    observation_end: "
                                  "an observation end must be a finite time greater than 0, got "))
        << end << "\n-> " << r.err;
    // Without -o a document would have gone to standard output, so an empty output shows that none
    // was written.
    EXPECT_EQ(r.out, "");
  }
}

// Each column name the mapping uses, changed by one letter in the table, is
// refused; so is each number of a mapped column given a junk suffix, and the
// mapping's own number. The unchanged table ingests (CsvAndTsvTablesAndTheirRules);
// the `id` column is mapped by nothing, and changes to it pass.
TEST(ChurnIngest, EveryMappedColumnAndNumberIsRead) {
  CommandScratch dir;
  const auto mapping = dir.write("m.yaml", kCustomersMapping);
  const auto ingest = [&](const std::string& table, const std::string& map) {
    return run_tarvelin({"churn", "ingest", "-i", dir.write("t.csv", table), "-m", map, "-o", dir / "o.json"});
  };
  for (const std::string name : {"tenure", "churned", "plan"}) {
    for (const std::string& slip : one_letter_slips(name)) {
      std::string table = kCustomers;
      // find returns the first occurrence, which is in the header line, so only the column's name
      // changes and the data rows stay as they are.
      table.replace(table.find(name), name.size(), slip);
      const auto r = ingest(table, mapping);
      EXPECT_EQ(r.exit_code, 1) << slip;
      // The search text stops after "not found" because a suggestion of the misspelled column may
      // follow it.
      EXPECT_NE(r.err.find("Caused by:\n    column '" + name + "' not found"), std::string::npos) << slip << "\n-> "
                                                                                                << r.err;
    }
  }
  // Numbers of the mapped tenure and churned columns: rows 1 to 5, fields 1 and 2.
  const CsvRows rows = split_csv_rows(kCustomers);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (std::size_t j : {1, 2}) {
      // The word true in row 2 is not a number, so it is passed over; that leaves 5 * 2 - 1 = 9
      // cells to change, one per run, each from a fresh copy of the rows.
      if (rows[i][j] == "true") continue;
      auto changed = rows;
      changed[i][j] += "x";
      const auto r = ingest(join_csv_rows(changed), mapping);
      EXPECT_EQ(r.exit_code, 1) << changed[i][j];
      // One cell such as 12x makes its whole column text, so the refusal names the type. This also
      // covers the rows with tenure 0 and -3, which would have been dropped: the column is refused
      // before rows are sorted out. The text searched for is the part that the messages for time
      // and event columns have in common.
      EXPECT_NE(r.err.find("has unsupported type Utf8"), std::string::npos) << changed[i][j] << "\n-> " << r.err;
    }
  }
  std::string renamed = kCustomers;
  // The first two characters of the table are the header "id". The mapping has no user_id_col, so
  // renaming that column must change nothing.
  renamed.replace(0, 2, "ident");
  EXPECT_EQ(ingest(renamed, mapping).exit_code, 0);
  std::string junk_end = kCustomersMapping;
  // This turns the observation end into 12abc. Reading only the leading digits would quietly
  // accept it as 12, so the mapping's number has to be parsed to its end.
  junk_end.replace(junk_end.find("12"), 2, "12abc");
  const auto r = ingest(kCustomers, dir.write("junk.yaml", junk_end));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("failed to parse mapping YAML"), std::string::npos) << r.err;
}

}  // namespace
