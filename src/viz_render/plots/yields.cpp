// The yields table: one row per sample (in order of first appearance over
// the channels), one column per channel, then "Total MC" and "Data" rows,
// every yield to one decimal and whole counts as integers. The header says
// whether the yields are post-fit (naming the POI's value where the fit held
// it) or (no fit moved them) pre-fit. Columns are as wide as their
// texts; the canvas is sized from the table. On a page (output.page_size)
// a table wider than the page is drawn transposed (a row per channel) when
// that fits, else its columns are split over blocks one under another,
// each block repeating the row names.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/number_text.hpp"
#include "viz_render/convert/svg_convert.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

constexpr double kYieldsRowPitch = 18.0;
constexpr double kYieldsMargin = 15.0;
// The first header's baseline: under the experiment label (and the line
// of the energy and luminosity when they take one of their own).
constexpr double kYieldsHeaderY = 48.0;
constexpr double kYieldsBlockGap = 24.0;
constexpr double kYieldsColumnGap = 16.0;
constexpr double kYieldsMinColumn = 60.0;
constexpr double kYieldsMaxRowName = 150.0;

// A cell: its text and whether it is bold (totals and data).
struct Cell {
  std::string text;
  bool bold = false;
};

// The table as drawn: the corner header, the row names (bold for the
// totals and data), the column headers, and the cells [row][column]; a rule
// goes above the rows from `first_summary_row` on.
struct Table {
  std::string corner;
  std::vector<Cell> rows;
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> cells;
  std::size_t first_summary_row = 0;
};

// An observed count as counted: a whole number without a fraction (176,
// not 176.0); a count that is not whole (Asimov or weighted data) to the
// column's one decimal, as the yields above it.
std::string count_text(double count) {
  if (std::isfinite(count) && count == std::floor(count) && std::fabs(count) < 1e15) {
    return plot_number(count, 0);
  }
  return plot_number(count, 1);
}

// Samples down, channels across.
Table by_sample(const viz::YieldsArtifact& artifact, const std::vector<std::string_view>& names, bool postfit,
                const VizConfig& config) {
  Table t;
  t.corner = postfit ? "Sample (post-fit)" : "Sample (pre-fit)";
  if (artifact.poi_held) {
    t.corner = "Sample (post-fit, " + artifact.poi_held->name + " held at " +
               core::format_shortest(artifact.poi_held->value) + ")";
  }
  for (const auto& ch : artifact.channels) t.columns.push_back(ch.channel_name);
  for (std::string_view name : names) {
    t.rows.push_back({std::string(name), false});
    std::vector<Cell> row;
    for (const auto& ch : artifact.channels) {
      const auto it = std::find_if(ch.samples.begin(), ch.samples.end(), [&](const auto& s) { return s.name == name; });
      row.push_back({it == ch.samples.end() ? std::string("\u2014") : plot_number(it->postfit, 1), false});
    }
    t.cells.push_back(std::move(row));
  }
  t.first_summary_row = t.rows.size();
  t.rows.push_back({"Total MC", true});
  t.rows.push_back({"Data", true});
  std::vector<Cell> total;
  std::vector<Cell> data;
  for (const auto& ch : artifact.channels) {
    total.push_back({plot_number(ch.total_postfit, 1), true});
    if (channel_blinded(config, ch.channel_name, ch.data_is_blinded)) {
      data.push_back({"BLIND", false});
    } else {
      data.push_back({count_text(ch.data), true});
    }
  }
  t.cells.push_back(std::move(total));
  t.cells.push_back(std::move(data));
  return t;
}

// Channels down, samples (then the total and the data) across.
Table transposed(const Table& by) {
  Table t;
  t.corner = by.corner;
  t.corner.replace(0, 6, "Channel");
  for (std::size_t r = 0; r < by.rows.size(); ++r) t.columns.push_back(by.rows[r].text);
  for (std::size_t c = 0; c < by.columns.size(); ++c) {
    t.rows.push_back({by.columns[c], false});
    std::vector<Cell> row;
    for (std::size_t r = 0; r < by.rows.size(); ++r) row.push_back(by.cells[r][c]);
    t.cells.push_back(std::move(row));
  }
  t.first_summary_row = t.rows.size();
  return t;
}

struct Widths {
  double names = 0.0;
  std::vector<double> columns;
  double total() const { return names + std::accumulate(columns.begin(), columns.end(), 0.0); }
};

Widths widths_of(const TextMeasurer& m, const Table& t, double header_size, double size) {
  Widths w;
  w.names = m.text_width(FontFace::Bold, t.corner, header_size).width;
  for (const Cell& row : t.rows) {
    w.names = std::max(w.names, m.text_width(row.bold ? FontFace::Bold : FontFace::Regular, row.text, size).width);
  }
  // Whole points, so the canvas has a whole width.
  w.names = std::ceil(std::min(w.names, kYieldsMaxRowName)) + 10.0;
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    double widest = m.text_width(FontFace::Bold, t.columns[c], header_size).width;
    for (const auto& row : t.cells) {
      widest = std::max(widest, m.text_width(row[c].bold ? FontFace::Bold : FontFace::Regular, row[c].text, size).width);
    }
    w.columns.push_back(std::max(std::ceil(std::min(widest, kYieldsMaxRowName)) + kYieldsColumnGap, kYieldsMinColumn));
  }
  return w;
}

// The columns [first, end) of each block: as many as fit `room` after the
// row names, at least one.
std::vector<std::pair<std::size_t, std::size_t>> blocks_for(const Widths& w, double room) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t first = 0;
  while (first < w.columns.size() || out.empty()) {
    double used = w.names;
    std::size_t end = first;
    while (end < w.columns.size() && (end == first || used + w.columns[end] <= room)) used += w.columns[end++];
    out.emplace_back(first, end);
    if (end == first) break;
    first = end;
  }
  return out;
}

double block_width(const Widths& w, std::pair<std::size_t, std::size_t> block) {
  double used = w.names;
  for (std::size_t c = block.first; c < block.second; ++c) used += w.columns[c];
  return used;
}

// One block's header, rows and rules with its header's baseline at y; the
// y of its last row.
double draw_block(SvgCanvas& canvas, const Table& t, const Widths& w, std::pair<std::size_t, std::size_t> block,
                  double y, double header_size, double size) {
  const double right = kYieldsMargin + block_width(w, block);
  canvas.add_text(kYieldsMargin, y, fit_text(canvas.measurer(), FontFace::Bold, t.corner, header_size, w.names - 4.0),
                  text_style(header_size, TextAnchor::Start, TextBaseline::Auto, kBlack, true));
  std::vector<double> column_right;
  double x = kYieldsMargin + w.names;
  for (std::size_t c = block.first; c < block.second; ++c) {
    x += w.columns[c];
    column_right.push_back(x - 4.0);
    // Right-aligned over the column's numbers.
    canvas.add_text(x - 4.0, y,
                    fit_text(canvas.measurer(), FontFace::Bold, t.columns[c], header_size, w.columns[c] - 4.0),
                    text_style(header_size, TextAnchor::End, TextBaseline::Auto, kBlack, true));
  }
  canvas.add_line(kYieldsMargin, y + 5.4, right, y + 5.4, stroke(rgb(0xc8, 0xc8, 0xc8), 0.5));
  double row_y = y;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    row_y = static_cast<double>(r + 1) * kYieldsRowPitch + y;
    if (r == t.first_summary_row && r > 0) {
      canvas.add_line(kYieldsMargin, row_y - 12.6, right, row_y - 12.6, stroke(rgb(0x96, 0x96, 0x96), 0.5));
    } else if (r < t.first_summary_row && r % 2 == 0) {
      canvas.add_rect(kYieldsMargin, row_y - kYieldsRowPitch * 0.7, right - kYieldsMargin, kYieldsRowPitch, filled(rgb(0xf8, 0xf8, 0xfa)));
    }
    const Cell& name = t.rows[r];
    canvas.add_text(kYieldsMargin + 2.0, row_y,
                    fit_text(canvas.measurer(), name.bold ? FontFace::Bold : FontFace::Regular, name.text, size,
                             std::min(kYieldsMaxRowName, w.names - 6.0)),
                    text_style(size, TextAnchor::Start, TextBaseline::Auto, kBlack, name.bold));
    for (std::size_t c = block.first; c < block.second; ++c) {
      const Cell& cell = t.cells[r][c];
      canvas.add_text(column_right[c - block.first], row_y, cell.text,
                      text_style(size, TextAnchor::End, TextBaseline::Auto, kBlack, cell.bold));
    }
  }
  return row_y;
}

}  // namespace

RenderResult<std::string> plot_yields(const viz::YieldsArtifact& artifact, const VizConfig& config) {
  if (artifact.channels.empty()) return placeholder_svg("No yields data");

  std::vector<std::string_view> names;
  for (const viz::YieldsChannel& ch : artifact.channels) {
    for (const viz::YieldsSample& s : ch.samples) {
      if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
    }
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  // The table shows the post-fit yields; without a fit they are the pre-fit
  // ones, and the header says which.
  bool postfit = false;
  for (const viz::YieldsChannel& ch : artifact.channels) {
    for (const viz::YieldsSample& sample : ch.samples) postfit = postfit || sample.postfit != sample.prefit;
  }
  const double t = config.font.tick_size;
  const double r = 0.9 * t;
  Table table = by_sample(artifact, names, postfit, config);
  Widths widths = widths_of(*measurer, table, t, r);
  std::vector<std::pair<std::size_t, std::size_t>> blocks{{0, table.columns.size()}};
  if (config.output.page_size) {
    const double room = config.output.page_size->first - 2.0 * kPdfPageMargin - 2.0 * kYieldsMargin;
    if (widths.total() > room) {
      Table other = transposed(table);
      Widths other_widths = widths_of(*measurer, other, t, r);
      // Transposed when that fits the page, or when split it takes fewer
      // blocks.
      const auto split = blocks_for(widths, room);
      const auto other_split = blocks_for(other_widths, room);
      if (other_widths.total() <= room || other_split.size() < split.size()) {
        table = std::move(other);
        widths = std::move(other_widths);
        blocks = other_split;
      } else {
        blocks = split;
      }
    }
  }

  double widest_block = 0.0;
  for (const auto& b : blocks) widest_block = std::max(widest_block, block_width(widths, b));
  const double block_height = static_cast<double>(table.rows.size()) * kYieldsRowPitch;
  const double width = std::max(widest_block + 2.0 * kYieldsMargin, 300.0);
  // The last row's descenders and a margin under it.
  const double height = kYieldsHeaderY + static_cast<double>(blocks.size()) * block_height +
                        static_cast<double>(blocks.size() - 1) * (kYieldsBlockGap + kYieldsRowPitch) + 12.0;
  SvgCanvas canvas(std::move(*measurer), width, height);
  experiment_label_text(canvas, kYieldsMargin, 35.0, width - 2.0 * kYieldsMargin, height - 50.0, config);
  double y = kYieldsHeaderY;
  for (const auto& b : blocks) {
    y = draw_block(canvas, table, widths, b, y, t, r) + kYieldsBlockGap + kYieldsRowPitch;
  }
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
