// `churn ingest`: a customer table (CSV, TSV or Parquet) and its YAML column
// mapping become the churn data set document. The mapped columns are
// extracted over every record batch, the data set builder drops unusable rows
// and censors at the observation end, and the document carries the six data
// set arrays, the counts and an echo of the mapping.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <string_view>

#include "arrow/parquet_reader.hpp"
#include "cli/commands/churn.hpp"
#include "cli/commands/survival_io.hpp"
#include "cli/documents/churn_columns.hpp"
#include "cli/documents/churn_results.hpp"
#include "cli/documents/csv_batch_reader.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/output.hpp"
#include "config/churn_mapping.hpp"
#include "core/json/value_builders.hpp"
#include "survival/churn/churn_data.hpp"

namespace qx::cli::commands {

namespace {

namespace fs = std::filesystem;
using core::json::Value;

std::unexpected<core::ErrorChain> fail_with_cause(std::string message, std::string cause) {
  return std::unexpected(core::ErrorChain(std::move(cause)).context(std::move(message)));
}

// The text after the last dot of the file name, lower-cased; empty without a
// dot or when the only dot starts the name.
std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// How a separator is named in messages.
std::string separator_name(char c) {
  return c == '\t' ? "tab" : c == ',' ? "comma" : c == '|' ? "vertical bar" : "semicolon";
}

// The first line of a text file (without its line end), empty when it
// cannot be read.
std::string first_line(const fs::path& input) {
  std::ifstream in(input, std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

support::CmdResult<std::vector<arrow::RecordBatch>> read_csv_table(const fs::path& input, char delimiter) {
  // A header without the separator but with another one is a table written
  // with that other separator: read as it is named, its mapped columns would
  // all be "not found" (or its rows of another field count).
  if (const std::string header = first_line(input); header.find(delimiter) == std::string::npos) {
    for (const char other : {';', '\t', ',', '|'}) {
      if (other == delimiter || header.find(other) == std::string::npos) continue;
      return support::cmd_fail("the header of " + input.string() + " holds no " + separator_name(delimiter) +
                               " but a " + separator_name(other) + ": the table looks " + separator_name(other) +
                               "-separated, and a ." + lower_extension(input) + " file is read " +
                               separator_name(delimiter) +
                               "-separated (write it with commas as .csv, or with tabs as .tsv)");
    }
  }
  auto batches = documents::read_csv_record_batch(input, delimiter);
  // A refusal of the table's text names the table.
  if (!batches) return std::unexpected(support::naming_read(std::move(batches.error()), "churn table", input));
  return batches;
}

// "1, 3, 4" of the first five data rows (1-based) of `rows`, with "(and N
// more)" beyond them.
std::string data_rows_text(const std::vector<std::size_t>& rows) {
  std::string text;
  for (std::size_t k = 0; k < rows.size() && k < 5; ++k) text += (k ? ", " : "") + std::to_string(rows[k] + 1);
  if (rows.size() > 5) text += " (and " + std::to_string(rows.size() - 5) + " more)";
  return text;
}

// The mapped id column names each customer once: a row without an id (empty,
// blank or null) is a customer no one can name, and a customer on two rows
// would be counted as two customers.
HandlerResult check_unique_ids(std::span<const arrow::RecordBatch> batches, const std::string& column,
                               const fs::path& input) {
  auto ids = documents::churn_column_ids(batches, column);
  if (!ids) return std::unexpected(ids.error().context("failed to read the mapped columns of " + input.string()));
  std::vector<std::size_t> unnamed;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    const std::optional<std::string>& id = (*ids)[i];
    if (!id || id->find_first_not_of(" \t\r\n") == std::string::npos) unnamed.push_back(i);
  }
  if (!unnamed.empty()) {
    return support::cmd_fail("column '" + column + "' of " + input.string() +
                             " (user_id_col) holds no customer id on " +
                             (unnamed.size() == 1 ? "data row " : "data rows ") + data_rows_text(unnamed) +
                             " (empty or missing); every row names its customer");
  }
  std::map<std::string_view, std::vector<std::size_t>> rows;
  for (std::size_t i = 0; i < ids->size(); ++i) rows[*(*ids)[i]].push_back(i);
  std::size_t repeated = 0;
  const std::pair<const std::string_view, std::vector<std::size_t>>* first = nullptr;
  for (const auto& entry : rows) {
    if (entry.second.size() < 2) continue;
    ++repeated;
    if (first == nullptr || entry.second.front() < first->second.front()) first = &entry;
  }
  if (first == nullptr) return {};
  std::string where;
  for (std::size_t k = 0; k < first->second.size() && k < 5; ++k) {
    where += (k ? ", " : "") + std::to_string(first->second[k] + 1);
  }
  return support::cmd_fail(
      "column '" + column + "' of " + input.string() + " (user_id_col) holds the customer id '" +
      std::string(first->first) + "' on data rows " + where +
      (repeated > 1 ? " (and " + std::to_string(repeated - 1) + " more ids on several rows)" : "") +
      "; a churn table has one row per customer");
}

support::CmdResult<std::vector<arrow::RecordBatch>> read_table(const fs::path& input) {
  const std::string ext = lower_extension(input);
  if (ext == "csv" || ext == "txt") return read_csv_table(input, ',');
  if (ext == "tsv") return read_csv_table(input, '\t');
  if (ext == "parquet" || ext == "pq") {
    auto batches = arrow::read_parquet_batches(input.string());
    if (!batches) return fail_with_cause("failed to read Parquet file " + input.string(), batches.error().to_string());
    return std::move(*batches);
  }
  if (ext.empty()) {
    return support::cmd_fail("the file name " + input.string() +
                             " has no extension to tell its format — expected .parquet, .csv, or .tsv");
  }
  return support::cmd_fail("unsupported file extension '." + ext + "' — expected .parquet, .csv, or .tsv");
}

}  // namespace

HandlerResult cmd_churn_ingest(const args::ChurnIngest& o, const BundleDir& bundle) {
  auto text = core::read_file_text(o.mapping);
  if (!text) return fail_with_cause("failed to read mapping file " + o.mapping.string(), text.error().payload_text());
  auto mapping = config::ChurnMappingConfig::from_yaml(*text);
  if (!mapping)
    return fail_with_cause("failed to parse mapping YAML " + o.mapping.string(), mapping.error().to_string());
  const config::ChurnMappingConfig& m = *mapping;
  if (!m.time_col && !m.signup_ts_col) {
    return support::cmd_fail("mapping must specify either 'time_col' or 'signup_ts_col' + 'observation_end'");
  }

  auto batches = read_table(o.input);
  if (!batches) return std::unexpected(batches.error());
  const bool has_rows = std::any_of(batches->begin(), batches->end(), [](const auto& b) { return b.num_rows() > 0; });
  if (!has_rows) return support::cmd_fail("input file contains no rows");
  if (!m.time_col) {
    return support::cmd_fail(
        "timestamp-based duration computation (signup_ts_col + churn_ts_col) is not yet implemented; use time_col "
        "with pre-computed durations");
  }

  // A column fault names the table it was found in.
  const auto in_table = [&](const core::ErrorChain& e) {
    return std::unexpected(e.context("failed to read the mapped columns of " + o.input.string()));
  };
  auto times = documents::churn_column_f64(*batches, *m.time_col);
  if (!times) return in_table(times.error());
  auto events = documents::churn_column_event_flags(*batches, m.event_col);
  if (!events) return in_table(events.error());
  std::optional<std::vector<std::int64_t>> groups;
  if (m.group_col) {
    auto g = documents::churn_column_strings(*batches, *m.group_col);
    if (!g) return in_table(g.error());
    groups = std::move(*g);
  }
  std::optional<std::vector<std::uint8_t>> treated;
  if (m.treated_col) {
    auto t = documents::churn_column_flags(*batches, *m.treated_col);
    if (!t) return in_table(t.error());
    treated = std::move(*t);
  }
  if (m.user_id_col) {
    if (auto ok = check_unique_ids(*batches, *m.user_id_col, o.input); !ok) return ok;
  }
  std::vector<std::vector<double>> covariate_columns;
  for (const auto& name : m.covariate_cols) {
    auto c = documents::churn_column_f64(*batches, name);
    if (!c) return in_table(c.error());
    covariate_columns.push_back(std::move(*c));
  }
  std::vector<std::vector<double>> rows;
  if (!covariate_columns.empty()) {
    rows.assign(times->size(), std::vector<double>(covariate_columns.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t j = 0; j < covariate_columns.size(); ++j) rows[r][j] = covariate_columns[j][r];
    }
  }

  std::optional<std::span<const std::int64_t>> group_span;
  if (groups) group_span = std::span<const std::int64_t>(*groups);
  std::optional<std::span<const std::uint8_t>> treated_span;
  if (treated) treated_span = std::span<const std::uint8_t>(*treated);
  auto ds = survival::churn::build_churn_dataset(*times, *events, group_span, treated_span, rows, m.covariate_cols,
                                                  m.observation_end);
  if (!ds) return support::cmd_fail(ds.error().to_string());
  const survival::churn::ChurnColumnNames columns{*m.time_col, m.event_col, m.group_col.value_or(""),
                                                  m.treated_col.value_or("")};
  for (const auto& line : survival::churn::describe_dropped_rows(*ds, columns)) {
    print_stderr_line("warning: " + o.input.string() + ": " + line);
  }
  for (const auto& w : ds->warnings) print_stderr_line("warning: " + o.input.string() + ": " + w);

  auto source = core::json::path_value(o.input);
  if (!source) return support::cmd_fail(source.error());
  auto mapping_path = core::json::path_value(o.mapping);
  if (!mapping_path) return support::cmd_fail(mapping_path.error());
  const auto n = static_cast<std::uint64_t>(ds->times.size());
  const auto n_events = static_cast<std::uint64_t>(std::count(ds->events.begin(), ds->events.end(), true));
  const std::string result = documents::churn_dataset_json(*ds, m, source->as_string());
  // Large tables make large documents: the text is written straight from the
  // columns, and the bundle keeps the same text.
  if (auto ok = support::write_pretty_json_text(o.output, result); !ok) return support::cmd_fail(ok.error());
  Value args = Value::object();
  args["mapping"] = *mapping_path;
  args["source"] = *source;
  if (auto ok = support::write_bundle_text(bundle, "churn_ingest", args, o.input, result); !ok) return ok;
  print_stderr_line("Ingested " + std::to_string(n) + " rows (" + std::to_string(n_events) + " events, " +
                    std::to_string(n - n_events) + " censored, " + std::to_string(ds->n_dropped) + " dropped) from " +
                    o.input.string());
  return {};
}

}  // namespace qx::cli::commands
