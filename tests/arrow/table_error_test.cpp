// The table layer errors: display texts, causes, variant order and debug forms.
#include "arrow/table_error.hpp"

#include <gtest/gtest.h>

namespace qx::arrow {
namespace {

// Errors are built through their factory functions and each way of turning them into text is
// compared with a fixed string. An outer error wraps an inner one, so the tests check both the
// combined text and how the cause functions step inwards. This I/O error, which carries an
// operating system code, is shared by the tests and stays constant.
const IoError kDenied{"Permission denied (os error 13)", 13};

TEST(TableErrors, DisplayTexts) {
  // A wrapper puts its own prefix before the full text of what it wraps, so an I/O failure during
  // export reads "Export error: ", then "IO error: ", then the system's message.
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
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
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(TableErrors, CauseRules) {
  EXPECT_EQ(ExportError::io(kDenied).cause(), kDenied.message);
  EXPECT_EQ(ExportError::arrow(ArrowError{"a"}).cause(), "a");
  EXPECT_EQ(IngestError::ipc(ArrowError{"a"}).cause(), "a");
  // Errors that describe the data themselves wrap nothing, so their cause is empty.
  EXPECT_FALSE(IngestError::missing_column("c").cause());
  EXPECT_FALSE(IngestError::inconsistent_bins("c", "s", 1, 2).cause());
  // The cause of a wrapped ingest error is the display text of that inner error, even though the
  // inner error has no cause of its own.
  EXPECT_EQ(ArrowTableError::ingest(IngestError::missing_column("c")).cause(), "missing required column: c");
  EXPECT_EQ(ArrowTableError::parquet(ParquetError{"p"}).cause(), "p");

  // Export of an I/O failure: two further links, the export text then the OS text.
  const auto nested = ArrowTableError::export_error(ExportError::io(kDenied));
  // The chain leaves out the error's own text and runs from the outside in, ending at the
  // innermost message.
  EXPECT_EQ(nested.cause_chain(),
            (std::vector<std::string>{"IO error: Permission denied (os error 13)", kDenied.message}));
  EXPECT_EQ(ArrowTableError::ingest(IngestError::missing_column("c")).cause_chain(),
            (std::vector<std::string>{"missing required column: c"}));
}

TEST(TableErrors, KindsFollowVariantOrder) {
  // Kinds count from 0, so 4 is the fifth variant. Reordering either enum changes these numbers.
  EXPECT_EQ(static_cast<int>(ArrowTableError::export_error(ExportError::io(kDenied)).kind()), 4);
  EXPECT_EQ(static_cast<int>(IngestError::inconsistent_bins("c", "s", 1, 2).kind()), 4);
  // The accessor returns a pointer, so the null check has to stop the test before the next line
  // reads through it.
  ASSERT_NE(IngestError::empty_yields(1, "c", "s").as_empty_yields(), nullptr);
  EXPECT_EQ(IngestError::empty_yields(1, "c", "s").as_empty_yields()->row, 1u);
}

TEST(TableErrors, DebugForms) {
  EXPECT_EQ(IngestError::inconsistent_bins("c", "s", 1, 2).debug(),
            "InconsistentBins { channel: \"c\", sample: \"s\", expected: 1, actual: 2 }");
  // The debug form splits the system error into code, kind and message, and the message loses the
  // "(os error 13)" ending that the display text keeps.
  EXPECT_EQ(ArrowTableError::export_error(ExportError::io(kDenied)).debug(),
            "Export(Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }))");
  // The expanded form gives each field its own line, indents four spaces per level and puts a
  // comma after the last field too.
  EXPECT_EQ(ArrowTableError::ingest(IngestError::empty_yields(7, "c", "s")).debug_expanded(),
            "Ingest(\n"
            "    EmptyYields {\n"
            "        row: 7,\n"
            "        channel: \"c\",\n"
            "        sample: \"s\",\n"
            "    },\n"
            ")");
}

}  // namespace
}  // namespace qx::arrow
