// Writers of the `fit` documents.
#include "cli/documents/binned_fit.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/number_text.hpp"
#include "core/parallel.hpp"

namespace qx::cli::documents {

namespace {

// Room for the whole document: every number with its line break, indent and
// comma, and every name written with every byte escaped.
std::size_t fit_result_size_bound(const std::vector<std::string>& names, const inference::FitResult& fit,
                                  const std::vector<std::string>& fit_regions,
                                  const std::vector<std::string>& validation_regions) {
  const std::size_t n = fit.parameters.size();
  std::size_t bytes = (n * n + 2 * n + 32) * (8 + core::kJsonF64MaxChars) + 6 * fit.termination_reason.size();
  for (const auto* list : {&names, &fit_regions, &validation_regions}) {
    for (const auto& s : *list) bytes += 8 + 6 * s.size();
  }
  for (const inference::KinkInterval& k : fit.on_kink) {
    bytes += 96 + 2 * core::kJsonF64MaxChars + (k.index < names.size() ? 6 * names[k.index].size() : 0);
  }
  return bytes;
}

void write_names_or_null(const std::vector<std::string>& names, core::json::PrettyWriter& w) {
  if (names.empty()) {
    w.value_null();
  } else {
    w.value_strings(names);
  }
}

// A large document leaves in pieces of about this size, so that its text is
// never whole in memory: for a large model the covariance alone is tens of
// thousands of numbers.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

using PieceSink = std::function<bool(std::string_view)>;

// The result document into `w`. With a sink, the text written so far is
// handed to it whenever a piece's worth is waiting and at the end; returns
// false when the sink refused a piece.
bool write_fit_result(const model::HistFactoryModel& model, const inference::FitResult& fit,
                      const std::vector<std::string>& fit_regions, const std::vector<std::string>& validation_regions,
                      core::json::PrettyWriter& w, const PieceSink* sink) {
  const std::vector<std::string> names = model.parameter_names();
  auto piece_done = [&w, sink] { return sink == nullptr || w.text().size() < kPieceBytes || w.drain(*sink); };
  w.begin_object();
  w.key("bestfit");
  core::json::write_f64_array_pretty(fit.parameters, w);
  w.key("converged").value_bool(fit.converged);
  if (!write_fit_covariance(fit, w, piece_done)) return false;
  w.key("edm").value_f64(fit.edm);
  w.key("final_grad_norm").value_f64(fit.final_grad_norm);
  w.key("fit_regions");
  write_names_or_null(fit_regions, w);
  w.key("initial_nll").value_f64(fit.initial_nll);
  w.key("n_active_bounds").value_u64(fit.n_active_bounds);
  write_fit_counts(model, names, fit, w, true);
  w.key("termination_reason").value_string(fit.termination_reason);
  w.key("twice_nll").value_f64(2.0 * fit.nll);
  w.key("uncertainties");
  core::json::write_f64_array_pretty(fit.uncertainties, w);
  w.key("validation_regions");
  write_names_or_null(validation_regions, w);
  w.end_object();
  return sink == nullptr || w.drain(*sink);
}

// From this many rows on, the covariance's numbers are formatted on the pool
// when it has more than one worker.
constexpr std::size_t kParallelRowsFrom = 256;

// The rows of the covariance (kept column by column) a block of kRows at a
// time, gathered from each column's run of the block's rows: reading a row
// straight from the columns would take one entry from each of n columns,
// each a cache and a page miss of its own.
class RowBlock {
 public:
  static constexpr std::size_t kRows = 64;
  explicit RowBlock(std::size_t n) : n_(n), rows_(std::min(kRows, n) * n) {}

  // Row i, for rows asked in ascending order.
  const double* row(const std::vector<double>& cov, std::size_t i) {
    const std::size_t first = i - i % kRows;
    if (!filled_ || first != first_) {
      // In squares of kRows columns, so that reads and writes both stay
      // within a few pages at a time.
      const std::size_t count = std::min(kRows, n_ - first);
      for (std::size_t j0 = 0; j0 < n_; j0 += kRows) {
        const std::size_t j1 = std::min(n_, j0 + kRows);
        for (std::size_t q = 0; q < count; ++q) {
          double* out = rows_.data() + q * n_;
          for (std::size_t j = j0; j < j1; ++j) out[j] = cov[j * n_ + first + q];
        }
      }
      first_ = first;
      filled_ = true;
    }
    return rows_.data() + (i - first_) * n_;
  }

 private:
  std::size_t n_;
  std::vector<double> rows_;
  std::size_t first_ = 0;
  bool filled_ = false;
};

// The covariance rows (opened array, numbers, closed array) with the texts of
// a block of rows formatted side by side on the pool and then written in
// order: the same bytes as one thread writes.
bool write_covariance_rows_on_pool(const std::vector<double>& cov, std::size_t n, core::json::PrettyWriter& w,
                                   const std::function<bool()>& after_row) {
  constexpr std::size_t kBlockRows = RowBlock::kRows;
  constexpr std::size_t kWidth = core::kJsonF64MaxChars;
  std::vector<char> texts(kBlockRows * n * kWidth);
  std::vector<std::uint8_t> lengths(kBlockRows * n);
  RowBlock block(n);
  w.begin_array();
  for (std::size_t i0 = 0; i0 < n; i0 += kBlockRows) {
    const std::size_t rows = std::min(kBlockRows, n - i0);
    block.row(cov, i0);
    core::parallel_for(rows, [&](std::size_t q) {
      const double* row = block.row(cov, i0 + q);
      char* at = texts.data() + q * n * kWidth;
      for (std::size_t j = 0; j < n; ++j) {
        lengths[q * n + j] = static_cast<std::uint8_t>(core::format_json_f64_into(at + j * kWidth, row[j]));
      }
    });
    for (std::size_t q = 0; q < rows; ++q) {
      const char* row = texts.data() + q * n * kWidth;
      const std::uint8_t* row_lengths = lengths.data() + q * n;
      w.value_number_texts(n, kWidth, [&](std::size_t j, char* at) -> std::size_t {
        std::memcpy(at, row + j * kWidth, kWidth);
        return row_lengths[j];
      });
      if (!after_row()) return false;
    }
  }
  w.end_array();
  return true;
}

// The texts of the covariance's entries right of the diagonal, kept for
// their mirrors below it. They lie in tiles of kTile x kTile entries (the
// rows of one block by the columns of another), each tile column by column
// in slots of kJsonF64MaxChars: a row reads the texts of its mirrors from
// one column of each tile, side by side, where a plain row-by-row store
// would have it reach into a different row of the store for every entry
// (a cache and a page miss each). A tile is dropped once its last reader
// is done, so at most half of the texts are kept at once.
class MirrorTexts {
 public:
  explicit MirrorTexts(std::size_t n) : n_(n), blocks_((n + kTile - 1) / kTile), tiles_(blocks_ * blocks_) {}

  // Keeps the text of entry (row, col), row < col: its first `len` of the
  // kSlot characters at `text` (all of which must be readable).
  void keep(std::size_t row, std::size_t col, const char* text, std::size_t len) {
    Tile& t = tile(row / kTile, col / kTile);
    const std::size_t k = (col % kTile) * kTile + row % kTile;
    // A whole slot, a copy of fixed size, where one of the text's own length
    // (a call and a string move per number) costs more than the number's
    // formatting.
    std::memcpy(t.texts.get() + k * kSlot, text, kSlot);
    t.lengths[k] = static_cast<std::uint8_t>(len);
  }
  // Writes the kept text of entry (col, row), col < row, at `at` (room for
  // kSlot characters, of which those after the text are left undefined);
  // its length.
  std::size_t copy_mirror(std::size_t row, std::size_t col, char* at) {
    Tile& t = tile(col / kTile, row / kTile);
    const std::size_t k = (row % kTile) * kTile + col % kTile;
    std::memcpy(at, t.texts.get() + k * kSlot, kSlot);
    return t.lengths[k];
  }
  // After the last row of a block, its tiles are read out and kept for
  // reuse (a fresh tile each time would be a fresh mapping of its pages).
  void row_done(std::size_t row) {
    if ((row + 1) % kTile != 0 && row + 1 != n_) return;
    const std::size_t b = row / kTile;
    for (std::size_t a = 0; a <= b; ++a) {
      auto& t = tiles_[a * blocks_ + b];
      if (t) spare_.push_back(std::move(t));
    }
  }

 private:
  static constexpr std::size_t kTile = 64;
  static constexpr std::size_t kSlot = core::kJsonF64MaxChars;
  // Slots are written before they are read: left uninitialised.
  struct Tile {
    std::unique_ptr<char[]> texts{new char[kTile * kTile * kSlot]};
    std::unique_ptr<std::uint8_t[]> lengths{new std::uint8_t[kTile * kTile]};
  };
  Tile& tile(std::size_t a, std::size_t b) {
    auto& t = tiles_[a * blocks_ + b];
    if (!t) {
      if (spare_.empty()) {
        t = std::make_unique<Tile>();
      } else {
        t = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    return *t;
  }

  std::size_t n_;
  std::size_t blocks_;
  std::vector<std::unique_ptr<Tile>> tiles_;
  std::vector<std::unique_ptr<Tile>> spare_;
};

}  // namespace

bool write_fit_covariance(const inference::FitResult& fit, core::json::PrettyWriter& w,
                          const std::function<bool()>& after_row) {
  const std::size_t n = fit.parameters.size();
  w.key("covariance");
  if (!fit.covariance || fit.covariance->size() != n * n) {
    w.value_null();
    return true;
  }
  const std::vector<double>& cov = *fit.covariance;
  if (n >= kParallelRowsFrom && core::pool_size() > 1 && !core::in_pool_worker()) {
    return write_covariance_rows_on_pool(cov, n, w, after_row);
  }
  // The fit's covariance is symmetric to the bit: an entry below the
  // diagonal that equals its mirror above it takes the text formatted for
  // the mirror (any other is formatted anew).
  MirrorTexts mirrors(n);
  RowBlock block(n);
  w.begin_array();
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = block.row(cov, i);
    // Column i, the mirrors of the row's entries, lies side by side.
    const double* mirror = cov.data() + i * n;
    w.value_number_texts(n, core::kJsonF64MaxChars, [&](std::size_t j, char* at) -> std::size_t {
      const double x = row[j];
      if (j < i && std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(mirror[j])) {
        return mirrors.copy_mirror(i, j, at);
      }
      const std::size_t len = core::format_json_f64_into(at, x);
      if (j > i) mirrors.keep(i, j, at, len);
      return len;
    });
    mirrors.row_done(i);
    if (!after_row()) return false;
  }
  w.end_array();
  return true;
}

void write_fit_counts(const model::HistFactoryModel& model, const std::vector<std::string>& names,
                      const inference::FitResult& fit, core::json::PrettyWriter& w, bool with_kinks) {
  w.key("n_evaluations").value_u64(fit.n_iter);
  w.key("n_fev").value_u64(fit.n_fev);
  w.key("n_gev").value_u64(fit.n_gev);
  w.key("n_iter").value_u64(fit.n_iter);
  w.key("nll").value_f64(fit.nll);
  if (with_kinks) {
    // The parameters whose best fit lies on a kink, each with the ends of
    // its interval from its two sides.
    w.key("on_kink").begin_array();
    for (const inference::KinkInterval& k : fit.on_kink) {
      w.begin_object();
      w.key("name").value_string(k.index < names.size() ? names[k.index] : std::string());
      w.key("sigma_down").value_f64(k.sigma_down);
      w.key("sigma_up").value_f64(k.sigma_up);
      w.end_object();
    }
    w.end_array();
  }
  w.key("parameter_names").value_strings(names);
  w.key("poi_index");
  if (const auto poi = model.poi_index()) {
    w.value_u64(static_cast<std::uint64_t>(*poi));
  } else {
    w.value_null();
  }
}

std::string fit_result_text(const model::HistFactoryModel& model, const inference::FitResult& fit,
                            const std::vector<std::string>& fit_regions,
                            const std::vector<std::string>& validation_regions) {
  core::json::PrettyWriter w;
  w.reserve(fit_result_size_bound(model.parameter_names(), fit, fit_regions, validation_regions));
  write_fit_result(model, fit, fit_regions, validation_regions, w, nullptr);
  return w.take();
}

core::TextProducer fit_result_pieces(const model::HistFactoryModel& model, const inference::FitResult& fit,
                                     const std::vector<std::string>& fit_regions,
                                     const std::vector<std::string>& validation_regions) {
  return [&model, &fit, &fit_regions, &validation_regions](const PieceSink& sink) {
    core::json::PrettyWriter w;
    // A piece, the name lists and the few rows of numbers that can follow
    // it before the next drain.
    w.reserve(kPieceBytes +
              fit_result_size_bound(model.parameter_names(), inference::FitResult{}, fit_regions, validation_regions) +
              3 * fit.parameters.size() * (8 + core::kJsonF64MaxChars));
    return write_fit_result(model, fit, fit_regions, validation_regions, w, &sink);
  };
}

core::json::Value fit_metrics_value(const model::HistFactoryModel& model, const inference::FitResult& fit) {
  using core::json::f64_value;
  using core::json::Value;
  const auto poi = model.poi_index();
  const bool poi_ok = poi && *poi < fit.parameters.size() && *poi < fit.uncertainties.size();
  Value metrics = Value::object();
  metrics["converged"] = fit.converged;
  metrics["nll"] = f64_value(fit.nll);
  metrics["poi_hat"] = poi_ok ? f64_value(fit.parameters[*poi]) : Value();
  metrics["poi_index"] = poi ? Value(static_cast<std::uint64_t>(*poi)) : Value();
  metrics["poi_sigma"] = poi_ok ? f64_value(fit.uncertainties[*poi]) : Value();
  metrics["twice_nll"] = f64_value(2.0 * fit.nll);
  return metrics;
}

}  // namespace qx::cli::documents
