// The measurement tables; see tables.hpp.
#include "combination/tables.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "combination/csv_table.hpp"
#include "core/float_literal.hpp"
#include "core/nearest_name.hpp"
#include "core/text_utf8.hpp"

namespace qx::combination {

namespace {

using core::invalid;

using core::single_quoted;

// Two given values of one quantity conflict when they lie more than 1e-12
// apart (a NaN never conflicts).
bool differ(double a, double b) { return std::fabs(a - b) > 1e-12; }

// The position of a column here is the index its cell is read by: text[0] and text[1] are the
// names, number[2] to number[4] the figures. Reordering the entries means changing those indices
// in read_systematics_and_correlations_tables.
constexpr ColumnSpec kSystematicColumns[] = {
    {"systematic", CellKind::Text},         {"measurement", CellKind::Text},
    {"magnitude", CellKind::Number},        {"error_on_error", CellKind::OptionalNumber},
    {"aux_mean", CellKind::OptionalNumber},
};
// Read by position as well: text[0] to text[2], then number[3].
constexpr ColumnSpec kCorrelationColumns[] = {
    {"systematic", CellKind::Text},
    {"row_measurement", CellKind::Text},
    {"col_measurement", CellKind::Text},
    {"corr", CellKind::Number},
};
constexpr ColumnSpec kMeasurementColumns[] = {
    {"name", CellKind::Text},
    {"value", CellKind::Number},
};

// What the rows of one systematic have given so far. The two optionals keep "not given yet" apart
// from a given 0, so that a later row can still supply the value and a conflict is reported only
// between two given values.
struct SourceEntry {
  std::optional<double> error_on_error;
  std::optional<double> aux_mean;
  std::map<std::string, double> magnitudes;  // by measurement name
};

// One row of the correlations table without its systematic, which is the key of the group it is
// stored under. The names are still unchecked at this point; correlation_matrix looks them up.
struct CorrelationRow {
  std::string row;
  std::string col;
  double corr;
};

// " (did you mean '{near}'?)" when one of `names` is close to `name`, else
// nothing: appended to the messages that refuse an unknown name.
std::string suggestion(const std::string& name, const std::vector<std::string>& names) {
  // These views borrow from `names`, which must outlive the lookup.
  const std::vector<std::string_view> known(names.begin(), names.end());
  const auto near = core::nearest_name(name, known);
  return near ? " (did you mean " + single_quoted(*near) + "?)" : "";
}

// The position found is also the row and column of that measurement in every matrix built here,
// since `names` is in measurement order.
std::optional<std::size_t> index_of(const std::vector<std::string>& names, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

// The source's matrix from its correlation rows (table order).
CoreResult<MatrixRows> correlation_matrix(const std::string& source, const std::vector<CorrelationRow>& rows,
                                          const std::vector<std::string>& names) {
  const std::size_t n = names.size();
  // An empty cell means the table has not given the pair, which a plain 0 could not be told from,
  // 0 being a valid correlation.
  std::vector<std::vector<std::optional<double>>> cells(n, std::vector<std::optional<double>>(n));
  for (const CorrelationRow& r : rows) {
    const auto i = index_of(names, r.row);
    if (!i)
      return invalid("correlations table references unknown measurement " + single_quoted(r.row) + " in systematic " +
                     single_quoted(source) + suggestion(r.row, names));
    const auto j = index_of(names, r.col);
    if (!j)
      return invalid("correlations table references unknown measurement " + single_quoted(r.col) + " in systematic " +
                     single_quoted(source) + suggestion(r.col, names));
    // The same ordered pair may be repeated as long as the values agree; the first one is kept.
    // The mirrored pair (col, row) has a cell of its own and is compared in the loop below.
    std::optional<double>& cell = cells[*i][*j];
    if (!cell) {
      cell = r.corr;
    } else if (differ(*cell, r.corr)) {
      return invalid("correlations table contains conflicting entries for systematic " + single_quoted(source) +
                     " pair (" + single_quoted(r.row) + ", " + single_quoted(r.col) + ")");
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The diagonal may be left out. A diagonal that is given is kept as written, so a 0.9 there is
    // not replaced by 1 but refused later by validate_spec_matrix.
    if (!cells[i][i]) cells[i][i] = 1.0;
    for (std::size_t j = i + 1; j < n; ++j) {
      std::optional<double>& a = cells[i][j];
      std::optional<double>& b = cells[j][i];
      const std::string pair = " pair (" + single_quoted(names[i]) + ", " + single_quoted(names[j]) + ")";
      if (a && b) {
        if (differ(*a, *b))
          return invalid("correlations table contains asymmetric entries for systematic " + single_quoted(source) +
                         pair);
        // Both orientations were given and agree within the tolerance. Copying the upper one makes
        // the matrix exactly symmetric.
        b = a;
      } else if (a) {
        // One orientation is enough: a row (A, B) of 0.3 also fills (B, A).
        b = a;
      } else if (b) {
        a = b;
      } else {
        // A missing pair is not taken as 0. Once a systematic has any correlation row, it must
        // cover every pair of distinct measurements: three measurements A, B and C need AB, AC and
        // BC.
        return invalid("correlations table is incomplete for systematic " + single_quoted(source) + pair);
      }
    }
  }
  MatrixRows out(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // The loop above has filled every cell or returned, so each optional holds a value here.
    for (std::size_t j = 0; j < n; ++j) out[i][j] = *cells[i][j];
  }
  return out;
}

MatrixRows identity(std::size_t n) {
  MatrixRows rows(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) rows[i][i] = 1.0;
  return rows;
}

// The measurements table: the measurement list in row order.
CoreResult<std::vector<MeasurementInput>> read_measurements(std::string_view text) {
  const CsvTable table(text);
  const HeaderedTable rows(table, kMeasurementColumns, "struct MeasurementTableRow with 2 elements");
  std::vector<MeasurementInput> out;
  std::set<std::string> seen;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    auto row = rows.row(k);
    if (!row) return invalid("invalid measurements table: " + row.error());
    const std::string& name = row->text[0];
    if (name.empty()) return invalid("measurements table contains an empty measurement name");
    // Names are the keys by which the other tables refer to measurements, so a repeated one is
    // refused even when its value is the same.
    if (!seen.insert(name).second)
      return invalid("measurements table contains duplicate measurement " + single_quoted(name));
    // Row order becomes the measurement order that the covariance, magnitudes and correlations are
    // later arranged in. Whether the value is finite is left to check_finite_inputs.
    out.push_back(MeasurementInput{name, *row->number[1]});
  }
  if (out.empty()) return invalid("measurements table must contain at least one row");
  return out;
}

// The labelled square covariance table in measurement order.
CoreResult<MatrixRows> read_covariance(std::string_view label_view, std::string_view text,
                                       const std::vector<std::string>& names) {
  const std::string label(label_view);
  const CsvTable table(text);
  // This must come before the header is read, as record 0 does not exist in an empty table.
  if (table.size() == 0) return invalid(label + " table is empty");
  auto header = table.record(0);
  if (!header) return invalid("invalid " + label + " table: " + header.error());
  if (header->size() < 2)
    return invalid(label + " table must have a leading row-name column and at least one data column");
  // Maps a measurement to its place among the data columns, counted without the leading row-name
  // column: header field 1 is place 0. The places match the indices of `values` below, which also
  // starts at field 1.
  std::map<std::string, std::size_t> column_of;
  for (std::size_t j = 1; j < header->size(); ++j) {
    const std::string& name = (*header)[j];
    if (name.empty()) return invalid(label + " header contains an empty measurement name");
    if (!index_of(names, name)) {
      return invalid(label + " header names unknown measurement " + single_quoted(name) + suggestion(name, names));
    }
    // Two columns of one name would leave one of them unread.
    if (!column_of.emplace(name, j - 1).second) {
      return invalid(label + " header names measurement " + single_quoted(name) + " more than once");
    }
  }
  // Every header name is known and distinct by now, so equal counts mean that no measurement lacks
  // a column.
  if (column_of.size() != names.size()) return invalid(label + " columns must match measurement names exactly");
  std::map<std::string, std::vector<double>> row_values;
  for (std::size_t i = 1; i < table.size(); ++i) {
    auto fields = table.record(i);
    if (!fields) return invalid("invalid " + label + " table: " + fields.error());
    const std::string& row_name = (*fields)[0];
    if (row_name.empty()) return invalid(label + " row has empty row name");
    if (!index_of(names, row_name))
      return invalid(label + " row " + single_quoted(row_name) + " does not match any measurement name" +
                     suggestion(row_name, names));
    if (row_values.count(row_name) != 0)
      return invalid(label + " row " + single_quoted(row_name) + " appears more than once");
    std::vector<double> values;
    for (std::size_t j = 1; j < fields->size(); ++j) {
      auto v = core::parse_float_literal((*fields)[j]);
      if (!v) return invalid(label + " contains a non-numeric entry: " + v.error());
      values.push_back(*v);
    }
    row_values.emplace(row_name, std::move(values));
  }
  // The same counting argument as for the columns: the row names are known and distinct, so equal
  // counts leave none out.
  if (row_values.size() != names.size()) return invalid(label + " must contain exactly one row for each measurement");
  MatrixRows out(names.size(), std::vector<double>(names.size()));
  // Rows and columns may come in any order in the table and are both put into measurement order
  // here. With names A, B, a header listing B then A and a row A of 1, 4, column_of is B = 0 and A
  // = 1, so out[0][0] = 4 and out[0][1] = 1. Symmetry is not checked here but in
  // validate_combination_spec.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::vector<double>& row = row_values.at(names[i]);
    for (std::size_t j = 0; j < names.size(); ++j) out[i][j] = row[column_of.at(names[j])];
  }
  return out;
}

}  // namespace

// Works in three passes: the systematics rows are gathered into one entry per name, the
// correlation rows are grouped by the same names, and the two are then joined into sources. Since
// the map drives the last pass, sources come out in name order, not table order. The first problem
// met ends the reading with a Validation-style message.
CoreResult<std::vector<SystematicSource>> read_systematics_and_correlations_tables(
    std::optional<std::string_view> systematics_csv, std::optional<std::string_view> correlations_csv,
    const std::vector<std::string>& measurement_names) {
  if (!systematics_csv) {
    // Correlations belong to named systematics, so without that table there is nothing to attach
    // them to.
    if (correlations_csv) return invalid("correlations table requires a systematics table");
    return std::vector<SystematicSource>{};
  }
  const CsvTable systematics_table(*systematics_csv);
  const HeaderedTable rows(systematics_table, kSystematicColumns, "struct SystematicTableRow with 5 elements");
  std::map<std::string, SourceEntry> sources;  // byte-wise name order
  for (std::size_t k = 0; k < rows.size(); ++k) {
    auto row = rows.row(k);
    if (!row) return invalid("invalid systematics table: " + row.error());
    const std::string& source = row->text[0];
    const std::string& measurement = row->text[1];
    if (source.empty()) return invalid("systematics table contains an empty systematic name");
    if (!index_of(measurement_names, measurement)) {
      return invalid("systematics table references unknown measurement " + single_quoted(measurement) +
                     suggestion(measurement, measurement_names));
    }
    // Creates the entry at the first row of a systematic; its later rows, adjacent or not, add to
    // the same one.
    SourceEntry& entry = sources[source];
    // emplace leaves an existing magnitude alone and reports it. A repeated pair is therefore
    // refused even with an equal value, unlike error_on_error and aux_mean below, which may be
    // repeated.
    if (!entry.magnitudes.emplace(measurement, *row->number[2]).second) {
      return invalid("systematics table repeats systematic " + single_quoted(source) + " for measurement " +
                     single_quoted(measurement));
    }
    // error_on_error belongs to the whole systematic although the table has a cell for it in every
    // row. It may be given once or repeated: 0.2 in one row and no value in the others gives 0.2,
    // while 0.2 and 0.3 conflict.
    if (const auto& eoe = row->number[3]) {
      if (!entry.error_on_error) {
        entry.error_on_error = *eoe;
      } else if (differ(*entry.error_on_error, *eoe)) {
        return invalid("systematics table has inconsistent error_on_error for systematic " + single_quoted(source));
      }
    }
    // The same rule as for error_on_error: rows without a value are passed over, and given values
    // must agree.
    if (const auto& aux = row->number[4]) {
      if (!entry.aux_mean) {
        entry.aux_mean = *aux;
      } else if (differ(*entry.aux_mean, *aux)) {
        return invalid("systematics table has inconsistent aux_mean for systematic " + single_quoted(source));
      }
    }
  }
  if (rows.size() == 0) return std::vector<SystematicSource>{};  // the correlations table is not read
  for (const auto& [name, entry] : sources) {
    // The names in the map are known measurements and distinct, so comparing counts is enough to
    // find a missing one. The lookup with at() further down depends on this check.
    if (entry.magnitudes.size() != measurement_names.size()) {
      return invalid("systematics table must define a magnitude for every measurement in systematic " +
                     single_quoted(name));
    }
  }

  std::map<std::string, std::vector<CorrelationRow>> groups;
  if (correlations_csv) {
    const CsvTable correlations_table(*correlations_csv);
    const HeaderedTable corr_rows(correlations_table, kCorrelationColumns,
                                  "struct CorrelationTableRow with 4 elements");
    for (std::size_t k = 0; k < corr_rows.size(); ++k) {
      auto row = corr_rows.row(k);
      if (!row) return invalid("invalid correlations table: " + row.error());
      if (row->text[0].empty() || row->text[1].empty() || row->text[2].empty()) {
        return invalid("correlations table contains an empty systematic or measurement name");
      }
      // Rows of a source the systematics table does not name would be
      // dropped, and the source they were meant for would stay uncorrelated.
      if (sources.count(row->text[0]) == 0) {
        // Gathered only for the message, so that a misspelt systematic can be matched with the
        // nearest known name.
        std::vector<std::string> known;
        for (const auto& entry : sources) known.push_back(entry.first);
        return invalid("correlations table references unknown systematic " + single_quoted(row->text[0]) +
                       suggestion(row->text[0], known));
      }
      // Rows keep their table order within a group, which decides which of two conflicting rows is
      // met first. Measurement names are checked only when the group is turned into a matrix.
      groups[row->text[0]].push_back(CorrelationRow{row->text[1], row->text[2], *row->number[3]});
    }
  }

  std::vector<SystematicSource> out;
  for (const auto& [name, entry] : sources) {
    SystematicSource s;
    s.name = name;
    // Follows measurement_names rather than the map, whose name order could pair a magnitude with
    // the wrong measurement.
    for (const std::string& m : measurement_names) s.magnitudes.push_back(entry.magnitudes.at(m));
    if (const auto group = groups.find(name); group != groups.end()) {
      auto corr = correlation_matrix(name, group->second, measurement_names);
      if (!corr) return core::fail(corr.error());
      s.corr = std::move(*corr);
    } else {
      // A systematic without any correlation row is taken as uncorrelated between measurements: it
      // adds the squares of its magnitudes to the diagonal of the covariance and nothing
      // elsewhere.
      s.corr = identity(measurement_names.size());
    }
    // A systematic that never gave a value gets 0, meaning that its size is taken as certain.
    s.error_on_error = entry.error_on_error.value_or(0.0);
    s.aux_mean = entry.aux_mean.value_or(0.0);
    out.push_back(std::move(s));
  }
  return out;
}

// The measurements are read first because their names, in row order, are what the other tables are
// checked against and arranged by. The readers check the layout, names and agreement of entries;
// the numerical rules are applied once to the finished spec, so an asymmetric covariance is read
// without complaint and refused at the end.
CoreResult<MeasurementCombinationSpec> build_spec_from_tables(std::string_view poi, std::string_view measurements_csv,
                                                              std::string_view stat_covariance_csv,
                                                              std::optional<std::string_view> systematics_csv,
                                                              std::optional<std::string_view> correlations_csv) {
  const std::string_view trimmed_poi = core::trim_unicode(poi);
  if (trimmed_poi.empty()) return invalid("poi must be non-empty");
  auto measurements = read_measurements(measurements_csv);
  if (!measurements) return core::fail(measurements.error());
  std::vector<std::string> names;
  // The names are copied, so they stay usable for the later tables whatever becomes of the
  // measurement list.
  for (const MeasurementInput& m : *measurements) names.push_back(m.name);
  auto covariance = read_covariance("stat_covariance", stat_covariance_csv, names);
  if (!covariance) return core::fail(covariance.error());
  auto systematics = read_systematics_and_correlations_tables(systematics_csv, correlations_csv, names);
  if (!systematics) return core::fail(systematics.error());

  MeasurementCombinationSpec spec;
  spec.schema_version = std::string(kSpecSchemaVersion);
  spec.poi = std::string(trimmed_poi);
  spec.measurements = std::move(*measurements);
  spec.stat_covariance = std::move(*covariance);
  spec.systematics = std::move(*systematics);
  if (auto ok = validate_combination_spec(spec); !ok) return core::fail(ok.error());
  // Values the engine cannot combine, which the rules above let pass; a spec
  // built with them would carry null where its readers require numbers.
  if (auto ok = check_finite_inputs(spec); !ok) return core::fail(ok.error());
  return spec;
}

}  // namespace qx::combination
