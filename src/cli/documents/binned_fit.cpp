// Writers of the `fit` documents.
#include "cli/documents/binned_fit.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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

// The covariance rows (opened array, numbers, closed array) with the texts of
// a block of rows formatted side by side on the pool and then written in
// order: the same bytes as one thread writes.
bool write_covariance_rows_on_pool(const std::vector<double>& cov, std::size_t n, core::json::PrettyWriter& w,
                                   const std::function<bool()>& after_row) {
  constexpr std::size_t kBlockRows = 32;
  constexpr std::size_t kWidth = core::kJsonF64MaxChars;
  std::vector<char> texts(kBlockRows * n * kWidth);
  std::vector<std::uint8_t> lengths(kBlockRows * n);
  w.begin_array();
  for (std::size_t i0 = 0; i0 < n; i0 += kBlockRows) {
    const std::size_t rows = std::min(kBlockRows, n - i0);
    core::parallel_for(rows, [&](std::size_t q) {
      const std::size_t i = i0 + q;
      char* at = texts.data() + q * n * kWidth;
      for (std::size_t j = 0; j < n; ++j) {
        lengths[q * n + j] = static_cast<std::uint8_t>(core::format_json_f64_into(at + j * kWidth, cov[j * n + i]));
      }
    });
    for (std::size_t q = 0; q < rows; ++q) {
      const char* row = texts.data() + q * n * kWidth;
      const std::uint8_t* row_lengths = lengths.data() + q * n;
      w.value_number_texts(n, kWidth, [&](std::size_t j, char* at) -> std::size_t {
        std::memcpy(at, row + j * kWidth, row_lengths[j]);
        return row_lengths[j];
      });
      if (!after_row()) return false;
    }
  }
  w.end_array();
  return true;
}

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
  // the mirror one row earlier (any other is formatted anew).
  std::string upper;                // texts right of the diagonal, row by row
  std::vector<std::uint32_t> ends;  // end of each in `upper`
  // Room for the longest text of each, so that the buffer never moves as it
  // fills (only the pages written are ever touched).
  upper.reserve(n * (n - 1) / 2 * core::kJsonF64MaxChars);
  ends.reserve(n * (n - 1) / 2);
  auto upper_index = [n](std::size_t row, std::size_t col) { return row * n - row * (row + 1) / 2 + (col - row - 1); };
  w.begin_array();
  for (std::size_t i = 0; i < n; ++i) {
    w.value_number_texts(n, core::kJsonF64MaxChars, [&](std::size_t j, char* at) -> std::size_t {
      const double x = cov[j * n + i];
      if (j < i && std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(cov[i * n + j])) {
        const std::size_t k = upper_index(j, i);
        const std::size_t begin = k == 0 ? 0 : ends[k - 1];
        const std::size_t len = ends[k] - begin;
        std::memcpy(at, upper.data() + begin, len);
        return len;
      }
      const std::size_t len = core::format_json_f64_into(at, x);
      if (j > i) {
        upper.append(at, len);
        ends.push_back(static_cast<std::uint32_t>(upper.size()));
      }
      return len;
    });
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
