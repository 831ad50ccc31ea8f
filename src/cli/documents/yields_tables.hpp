// The report's yields as two human-readable tables beside "yields.json":
// "yields.csv" (header "channel,row_kind,name,prefit,postfit"; per channel
// one row per sample, a TOTAL row and a DATA row whose count is empty for a
// blinded channel) and "yields.tex" (one booktabs tabular per channel, each
// yield column read to one precision, the observed count spanning both).
//
// The CSV's numbers use the shortest text that reads back to the same
// double, without an exponent (12 for 12.0; NaN, inf, -inf); the TeX table
// rounds them for reading (tex_number). Names are written unchanged,
// except where the format would misread them: a CSV field holding a comma,
// a double quote or a line break is quoted by RFC 4180, and in the LaTeX
// text the characters & % $ # _ { } ~ ^ \ are escaped and line breaks
// become spaces.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "viz/records/yields_record.hpp"

namespace qx::cli::documents {

// In deterministic mode channels, and the samples of each channel, are
// listed by name in byte order (stable); otherwise in the artifact's order.
std::string yields_csv_text(std::span<const viz::YieldsChannel> channels, bool deterministic);
// With `held`, the TeX text says under its header that the postfit column
// comes from a fit that held the POI, at what value and why.
std::string yields_tex_text(std::span<const viz::YieldsChannel> channels, bool deterministic,
                            const viz::HeldPoi* held = nullptr);

// The field as written in the CSV table.
std::string csv_field(std::string_view name);
// The name as written in the LaTeX table.
std::string latex_text(std::string_view name);

// A yield as the TeX table prints it, rounded for reading (the CSV keeps
// every digit): whole numbers as they are; otherwise two decimals below 10,
// one below 1000, none above; below 0.01 three significant digits. Never
// an exponent, never "-0".
std::string tex_number(double x);

// The decimals of a TeX column: the most tex_number gives any of its finite
// values, at most kMaxColumnDecimals (a column of whole numbers has none).
inline constexpr int kMaxColumnDecimals = 4;
int tex_column_decimals(std::span<const double> column);
// A yield of a column with that many decimals (whole numbers of a column
// without decimals as they are; non-finite values as tex_number; never "-0").
std::string tex_column_number(double x, int decimals);

// Writes out_dir/"yields.csv", then out_dir/"yields.tex", each whole; a
// failed CSV write stops before the LaTeX table is built. I/O failures carry
// the system's error.
core::CoreResult<void> write_yields_tables(std::span<const viz::YieldsChannel> channels,
                                           const std::filesystem::path& out_dir, bool deterministic,
                                           const viz::HeldPoi* held = nullptr);

}  // namespace qx::cli::documents
