// The measurement tables: the CSV dialect, the long-form systematics and
// correlations tables and the spec built from all four.
#include "combination/tables.hpp"

#include <gtest/gtest.h>

#include "combination/csv_table.hpp"

namespace qx::combination {
namespace {

// Positions in this list are the indices of the magnitudes and of the correlation rows and columns
// in the sources read below.
const std::vector<std::string> kABC = {"A", "B", "C"};

struct SourcesCase {
  const char* name;
  // nullopt means that the table was not given, which differs from a table with only a header.
  std::optional<std::string_view> systematics;
  std::optional<std::string_view> correlations;
  const char* message;  // nullptr: success
};

TEST(SystematicsTables, FaultsInTheirOrder) {
  // A systematics table with only a header is accepted, and the malformed correlations table
  // beside it is not reported. A blank error_on_error does not conflict with a stated one. Once a
  // source has correlation rows, its pairs must be complete: with A-B and B-C given, the missing
  // A-C is refused. A pair may be given both ways if the numbers agree; 0.4 against 0.3 is
  // asymmetric when the pair is reversed and conflicting when it is repeated.
  const SourcesCase cases[] = {
      {"neither table", std::nullopt, std::nullopt, nullptr},
      {"correlations alone", std::nullopt, "systematic,row_measurement,col_measurement,corr\n",
       "correlations table requires a systematics table"},
      {"header only ignores a malformed correlations table", "systematic,measurement,magnitude\n", "x\n\"y,z\n1,2",
       nullptr},
      {"capital M is another column, and refused", "systematic,measurement,Magnitude\nj,A,1\n", std::nullopt,
       "invalid systematics table: CSV deserialize error: record 1 (line: 2, byte: 33): unknown column `Magnitude` "
       "(did you mean `magnitude`?)"},
      {"a missing column", "systematic,measurement\nj,A\n", std::nullopt,
       "invalid systematics table: CSV deserialize error: record 1 (line: 2, byte: 23): missing field `magnitude`"},
      {"column named twice", "systematic,measurement,magnitude,magnitude\nj,A,1,2\n", std::nullopt,
       "invalid systematics table: CSV deserialize error: record 1 (line: 2, byte: 43): duplicate field `magnitude`"},
      {"another field count", "systematic,measurement,magnitude\nj,A,1\nj,B,1,5\n", std::nullopt,
       "invalid systematics table: CSV error: record 2 (line: 3, byte: 39): found record with 4 fields, but the "
       "previous record has 3 fields"},
      {"bad magnitude", "measurement,systematic,magnitude\nA,j,x\n", std::nullopt,
       "invalid systematics table: CSV deserialize error: record 1 (line: 2, byte: 33): field 2: invalid float "
       "literal"},
      {"empty magnitude", "systematic,measurement,magnitude\nj,A,\n", std::nullopt,
       "invalid systematics table: CSV deserialize error: record 1 (line: 2, byte: 33): field 2: cannot parse float "
       "from empty string"},
      {"empty name", "systematic,measurement,magnitude\n ,A,1\n", std::nullopt,
       "systematics table contains an empty systematic name"},
      {"unknown measurement", "systematic,measurement,magnitude\nj,D,1\n", std::nullopt,
       "systematics table references unknown measurement 'D'"},
      {"repeated pair", "systematic,measurement,magnitude\nj,A,1\nj,A,2\n", std::nullopt,
       "systematics table repeats systematic 'j' for measurement 'A'"},
      {"eoe within 1e-12",
       "systematic,measurement,magnitude,error_on_error\nj,A,1,0.5\nj,B,1,0.5000000000001\nj,C,1,\n", std::nullopt,
       nullptr},
      {"eoe 0.5 and 0.6", "systematic,measurement,magnitude,error_on_error\nj,A,1,0.5\nj,B,1,0.6\n", std::nullopt,
       "systematics table has inconsistent error_on_error for systematic 'j'"},
      {"aux_mean differs", "systematic,measurement,magnitude,aux_mean\nj,A,1,0\nj,B,1,1\n", std::nullopt,
       "systematics table has inconsistent aux_mean for systematic 'j'"},
      {"missing magnitude, first source by name", "systematic,measurement,magnitude\nz,A,1\nb,A,1\nb,B,1\nb,C,1\n",
       std::nullopt, "systematics table must define a magnitude for every measurement in systematic 'z'"},
      {"empty correlation name", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement,corr\nj,A, ,0.5\n",
       "correlations table contains an empty systematic or measurement name"},
      {"bad correlation row", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement\nj,A,B\n",
       "invalid correlations table: CSV deserialize error: record 1 (line: 2, byte: 43): missing field `corr`"},
      {"unknown measurement in a correlation row", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement,corr\nj,A,D,0.5\n",
       "correlations table references unknown measurement 'D' in systematic 'j'"},
      {"rows of an unnamed source are refused", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement,corr\njj,A,B,0.5\n",
       "correlations table references unknown systematic 'jj' (did you mean 'j'?)"},
      {"symmetric pair given both ways", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement,corr\nj,A,B,0.3\nj,B,A,0.3\nj,A,C,0\nj,B,C,0\n", nullptr},
      {"asymmetric", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement,corr\nj,A,B,0.3\nj,B,A,0.4\n",
       "correlations table contains asymmetric entries for systematic 'j' pair ('A', 'B')"},
      {"conflicting", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement,corr\nj,A,B,0.3\nj,A,B,0.4\n",
       "correlations table contains conflicting entries for systematic 'j' pair ('A', 'B')"},
      {"incomplete", "systematic,measurement,magnitude\nj,A,1\nj,B,1\nj,C,1\n",
       "systematic,row_measurement,col_measurement,corr\nj,A,B,0.3\nj,B,C,0.2\n",
       "correlations table is incomplete for systematic 'j' pair ('A', 'C')"},
  };
  for (const auto& c : cases) {
    auto r = read_systematics_and_correlations_tables(c.systematics, c.correlations, kABC);
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation) << c.name;
      EXPECT_EQ(r.error().payload_text(), c.message) << c.name;
    }
  }
}

// Rows arrive out of order, so values have to be placed by measurement name and not by row number.
// Blanks around a name are trimmed even inside quotes, which makes " A " count as A.
TEST(SystematicsTables, SourcesInByteOrderWithFullMatrices) {
  // Tab-separated, columns in another order, names with blanks and quotes, a
  // quoted name holding the delimiter and a line end.
  const std::string systematics =
      "measurement\tmagnitude\tsystematic\terror_on_error\n"
      "C\t3\t\"a\tz\nq\"\t\n"
      "\" A \"\t1\t\"a\tz\nq\"\t0.25\n"
      "B\t2\t\"a\tz\nq\"\t\n"
      "A\t4\tB\t\n"
      "B\t5\tB\t\n"
      "C\t6\tB\t\n";
  // Comma-separated with CRLF line ends beside a tab-separated systematics table, so the delimiter
  // is found for each table by itself. Row B,C,B gives the pair (B, C) in reverse, and B,A,A sets
  // a diagonal entry. No row names the other source.
  const std::string correlations =
      "systematic,row_measurement,col_measurement,corr\r\n"
      "B,A,B,0.5\r\n"
      "B,C,B,-0.25\r\n"
      "B,A,C,0\r\n"
      "B,A,A,0.9\r\n";
  auto r = read_systematics_and_correlations_tables(systematics, correlations, kABC);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  const SystematicSource& first = (*r)[0];
  EXPECT_EQ(first.name, "B");  // capital B sorts before small a
  EXPECT_EQ(first.magnitudes, (std::vector<double>{4, 5, 6}));
  // Each off-diagonal value fills both halves of the matrix, and a diagonal entry without a row is
  // 1. The 0.9 is kept as read: refusing it is left to validate_combination_spec.
  EXPECT_EQ(first.corr, (MatrixRows{{0.9, 0.5, 0.0}, {0.5, 1.0, -0.25}, {0.0, -0.25, 1.0}}));
  // The cells are blank in all three rows of B, which gives 0.
  EXPECT_EQ(first.error_on_error, 0.0);
  const SystematicSource& second = (*r)[1];
  EXPECT_EQ(second.name, "a\tz\nq");  // quotes keep the delimiter and the line end
  EXPECT_EQ(second.magnitudes, (std::vector<double>{1, 2, 3}));           // measurement order, not row order
  EXPECT_EQ(second.corr, (MatrixRows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));  // no rows: identity
  // Only the row for A states 0.25; the blank cells of the other two rows neither reset it nor
  // conflict with it.
  EXPECT_EQ(second.error_on_error, 0.25);
}

TEST(CsvDialect, DelimiterRecordsAndFaults) {
  // The first line that holds more than blanks decides: the two lines before it are passed over,
  // and its tab without a comma gives the tab. A line with one of each, a line with neither, and a
  // text of blank lines all give the comma.
  EXPECT_EQ(sniff_table_delimiter("\n  \r\nname\tvalue\n"), '\t');
  EXPECT_EQ(sniff_table_delimiter("name\tvalue,x\n"), ',');
  EXPECT_EQ(sniff_table_delimiter("name value\n"), ',');
  EXPECT_EQ(sniff_table_delimiter(" \n\n"), ',');

  const CsvTable table("\xEF\xBB\xBFname,value\n\n\"x \"\"q\"\"\",1\r   \n");
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(*table.record(0), (std::vector<std::string>{"name", "value"}));
  EXPECT_EQ(*table.record(1), (std::vector<std::string>{"x \"q\"", "1"}));
  EXPECT_EQ(table.position(1).line, 3u);
  EXPECT_EQ(
      table.record(2).error(),
      "CSV error: record 2 (line: 4, byte: 27): found record with 1 fields, but the previous record has 2 fields");

  // Building the table reports nothing; the fault comes out when the record is read. Its offset 16
  // is 11 bytes of header plus 5 of the row ok,1.
  const CsvTable broken("name,value\nok,1\n\xff\xfe,2\n");
  EXPECT_EQ(broken.record(2).error(),
            "CSV parse error: record 2 (line 3, field: 0, byte: 16): invalid utf-8: invalid UTF-8 in field 0 near "
            "byte index 0");
  // A header that is not UTF-8 makes the rows read by position.
  const ColumnSpec columns[] = {{"name", CellKind::Text}, {"value", CellKind::Number}};
  const CsvTable by_position("\xff\n2\n");
  const HeaderedTable rows(by_position, columns, "struct MeasurementTableRow with 2 elements");
  // row(0) is the first row after the header, hence record 1 in the message, and the two-byte
  // header puts it at byte 2. Its single field falls short of the two columns.
  EXPECT_EQ(rows.row(0).error(),
            "CSV deserialize error: record 1 (line: 2, byte: 2): invalid length 1, expected struct MeasurementTableRow "
            "with 2 elements");
}

// One input that build_spec_from_tables refuses; unlike in SourcesCase, message is set in each
// row, so no case here may succeed.
struct SpecCase {
  const char* name;
  const char* poi;
  const char* measurements;
  const char* covariance;
  const char* message;
};

TEST(SpecFromTables, FaultsInTheirOrder) {
  const char* kMeas = "name,value\na,1\nb,2\n";
  // kMeas and kCov fit each other, so a case that replaces one of them has its fault in the
  // replacement.
  const char* kCov = ",a,b\na,1,0.5\nb,0.5,2\n";
  // Cases with more than one fault show the order of the checks: a blank poi wins over two empty
  // tables, and a header that names c, or a twice, is refused before the missing rows are. Names
  // are trimmed before they are compared, so " a " repeats a. With a decimal comma 1,5 splits into
  // two fields, and the row is refused for its field count, not for its number.
  const SpecCase cases[] = {
      {"blank poi hides table faults", "  ", "", "", "poi must be non-empty"},
      {"empty measurements", "mu", "\n \n", kCov, "measurements table must contain at least one row"},
      {"header only", "mu", "name,value\n", kCov, "measurements table must contain at least one row"},
      {"Name and Value", "mu", "Name,Value\na,1\n", kCov,
       "invalid measurements table: CSV deserialize error: record 1 (line: 2, byte: 11): unknown column `Name` (did "
       "you mean `name`?)"},
      {"an extra column", "mu", "name,value,unit\na,1,GeV\n", kCov,
       "invalid measurements table: CSV deserialize error: record 1 (line: 2, byte: 16): unknown column `unit` "
       "(expected one of `name`, `value`)"},
      {"empty measurement name", "mu", "name,value\n\" \",1\n", kCov,
       "measurements table contains an empty measurement name"},
      {"duplicate after trimming", "mu", "name,value\na,1\n a ,2\n", kCov,
       "measurements table contains duplicate measurement 'a'"},
      {"decimal comma", "mu", "name,value\na,1,5\n", kCov,
       "invalid measurements table: CSV error: record 1 (line: 2, byte: 11): found record with 3 fields, but the "
       "previous record has 2 fields"},
      {"blank covariance", "mu", kMeas, "\n\n", "stat_covariance table is empty"},
      {"one header field", "mu", kMeas, "x\n",
       "stat_covariance table must have a leading row-name column and at least one data column"},
      {"empty column name", "mu", kMeas, ",a,\n", "stat_covariance header contains an empty measurement name"},
      {"columns a only", "mu", kMeas, ",a\na,1\n", "stat_covariance columns must match measurement names exactly"},
      {"columns a, b, c", "mu", kMeas, ",a,b,c\n", "stat_covariance header names unknown measurement 'c'"},
      {"column a twice", "mu", kMeas, ",a,b,a\na,1,0,1\n", "stat_covariance header names measurement 'a' more than once"},
      {"row c", "mu", kMeas, ",a,b\nc,1,0\n",
       "stat_covariance row 'c' does not match any measurement name"},
      {"row a twice", "mu", kMeas, ",a,b\na,1,0\na,1,0\n", "stat_covariance row 'a' appears more than once"},
      {"empty row name", "mu", kMeas, ",a,b\n,1,0\n", "stat_covariance row has empty row name"},
      {"a alone", "mu", kMeas, ",a,b\na,1,0\n", "stat_covariance must contain exactly one row for each measurement"},
      {"cell x", "mu", kMeas, ",a,b\na,x,0\n", "stat_covariance contains a non-numeric entry: invalid float literal"},
      {"empty cell", "mu", kMeas, ",a,b\na,,0\n",
       "stat_covariance contains a non-numeric entry: cannot parse float from empty string"},
      {"asymmetric after reading", "mu", kMeas, ",a,b\na,1,0.5\nb,0.6,2\n", "stat_covariance must be symmetric"},
      {"NaN value is refused naming the field", "mu", "name,value\na,nan\nb,2\n", kCov,
       "measurements[0].value must be finite"},
  };
  for (const auto& c : cases) {
    auto r = build_spec_from_tables(c.poi, c.measurements, c.covariance, std::nullopt, std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation) << c.name;
    EXPECT_EQ(r.error().payload_text(), c.message) << c.name;
  }
  // The parser takes -inf as a number, so the table is read and the value is refused afterwards.
  // The message uses the indices of the spec: j is source 0 and b is measurement 1.
  auto magnitude =
      build_spec_from_tables("mu", kMeas, kCov, "systematic,measurement,magnitude\nj,a,1\nj,b,-inf\n", std::nullopt);
  ASSERT_FALSE(magnitude);
  EXPECT_EQ(magnitude.error().payload_text(), "systematics[0].magnitudes[1] must be finite");
}

TEST(SpecFromTables, AssemblesTheSpecInMeasurementOrder) {
  // The measurements table fixes the order a, b for the others. Covariance row b, written 2, 0.5
  // under the header b, a, becomes the second row {0.5, 2.0}, and the magnitudes 0.2 for b and 0.3
  // for a become {0.3, 0.2}. The blanks around mu are trimmed.
  auto spec =
      build_spec_from_tables(" mu ", "value\tname\n1.5\ta\n2\tb\n", ",b,a\nb,2,0.5\na,0.5,1\n",
                             "systematic,measurement,magnitude,error_on_error\nj,b,0.2,0.1\nj,a,0.3,\n", std::nullopt);
  ASSERT_TRUE(spec) << spec.error().to_string();
  // None of the tables carries a version, so the builder fills in the one that
  // validate_combination_spec expects.
  EXPECT_EQ(spec->schema_version, "tarvelin_measurement_combination_v0");
  EXPECT_EQ(spec->poi, "mu");
  ASSERT_EQ(spec->measurements.size(), 2u);
  EXPECT_EQ(spec->measurements[0].name, "a");
  EXPECT_EQ(spec->measurements[0].value, 1.5);
  // Columns and rows in any order.
  EXPECT_EQ(spec->stat_covariance, (MatrixRows{{1.0, 0.5}, {0.5, 2.0}}));
  ASSERT_EQ(spec->systematics.size(), 1u);
  EXPECT_EQ(spec->systematics[0].magnitudes, (std::vector<double>{0.3, 0.2}));
  // Taken from the row of b, as the cell of a is blank.
  EXPECT_EQ(spec->systematics[0].error_on_error, 0.1);
}

}  // namespace
}  // namespace qx::combination
