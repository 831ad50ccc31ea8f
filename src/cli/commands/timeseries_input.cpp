// The model and series loaders of the `timeseries` commands.
#include "cli/commands/timeseries_input.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "cli/support/input_documents.hpp"
#include "core/files.hpp"

namespace qx::cli::commands {

namespace {

namespace ts = timeseries;
using documents::KalmanInputJson;
using support::cmd_fail;
using support::CmdResult;

// The comparison is false for NaN and isfinite refuses positive infinity, so zero, negative
// values, NaN and both infinities all fail.
bool finite_positive(double x) { return x > 0.0 && std::isfinite(x); }

// A constructor's result, its failure behind "invalid {form} model: ".
CmdResult<ts::KalmanModel> wrapped(core::CoreResult<ts::KalmanModel> r, std::string_view form) {
  if (!r) return cmd_fail("invalid " + std::string(form) + " model: " + r.error().to_string());
  // The model sits inside the result object and is not a local of its own, so without the explicit
  // move it would be copied on return.
  return std::move(*r);
}

// Converts the members in the fixed order F, Q, H, R, m0, P0 and returns the first failure, so a
// document with several bad members reports only the earliest. Those texts name the member and
// carry no form prefix; only a refusal by create itself comes back behind "invalid Kalman model:
// ". Shape and finiteness are checked one member at a time, and nothing here compares the
// dimensions of one member with another's.
CmdResult<ts::KalmanModel> explicit_model(const documents::KalmanModelJson& m) {
  auto f = matrix_from_rows("F", m.f);
  if (!f) return std::unexpected(f.error());
  auto q = matrix_from_rows("Q", m.q);
  if (!q) return std::unexpected(q.error());
  auto h = matrix_from_rows("H", m.h);
  if (!h) return std::unexpected(h.error());
  auto r = matrix_from_rows("R", m.r);
  if (!r) return std::unexpected(r.error());
  auto m0 = finite_vector(m.m0);
  if (!m0) return std::unexpected(m0.error());
  auto p0 = matrix_from_rows("P0", m.p0);
  if (!p0) return std::unexpected(p0.error());
  return wrapped(ts::KalmanModel::create(std::move(*f), std::move(*q), std::move(*h), std::move(*r), std::move(*m0),
                                         std::move(*p0)),
                 "Kalman");
}

// x_t = phi x_{t-1} + theta eps_{t-1} + eps_t observed with noise: state (x, eps).
CmdResult<ts::KalmanModel> arma11_model(const documents::KalmanArma11Json& a) {
  if (!std::isfinite(a.phi)) return cmd_fail("invalid arma11: phi must be finite");
  if (!std::isfinite(a.theta)) return cmd_fail("invalid arma11: theta must be finite");
  if (!finite_positive(a.sigma2)) return cmd_fail("invalid arma11: sigma2 must be finite and > 0");
  // Unlike sigma2, the observation noise r may be exactly zero, which means x is observed without
  // noise. The condition is written as a negated acceptance, so NaN is refused too.
  if (!(a.r >= 0.0 && std::isfinite(a.r))) return cmd_fail("invalid arma11: r must be finite and >= 0");
  if (!std::isfinite(a.m0_x) || !std::isfinite(a.m0_eps))
    return cmd_fail("invalid arma11: initial state must be finite");
  if (!finite_positive(a.p0_x) || !finite_positive(a.p0_eps)) {
    return cmd_fail("invalid arma11: p0_x/p0_eps must be finite and > 0");
  }
  // The first row of F gives phi x + theta eps; the second is zero because eps_t is a fresh shock
  // that owes nothing to the past. That one shock enters both x and eps, hence sigma2 in all four
  // cells of Q, and H picks x out of the state. With phi 0.5, theta 0.2 and state (2, 1) the
  // predicted state is (1.2, 0).
  return wrapped(
      ts::KalmanModel::create(ts::Matrix::from_rows({{a.phi, a.theta}, {0.0, 0.0}}),
                              ts::Matrix::from_rows({{a.sigma2, a.sigma2}, {a.sigma2, a.sigma2}}),
                              ts::Matrix::from_rows({{1.0, 0.0}}), ts::Matrix(1, 1, a.r), ts::Vector{a.m0_x, a.m0_eps},
                              ts::Matrix::from_rows({{a.p0_x, 0.0}, {0.0, a.p0_eps}})),
      "arma11");
}

// Each form present adds one. The list must name the same forms as build_model: one handled there
// but left out here would count as zero and be refused when given alone.
std::size_t forms_present(const KalmanInputJson& d) {
  return std::size_t{d.model.has_value()} + d.local_level.has_value() + d.local_linear_trend.has_value() +
         d.ar1.has_value() + d.arma11.has_value() + d.local_level_seasonal.has_value() +
         d.local_linear_trend_seasonal.has_value() + d.local_level_weekly.has_value() +
         d.local_linear_trend_weekly.has_value();
}

// The model of the one form present, remembering which form it was.
CmdResult<ts::KalmanModel> build_model(const KalmanInputJson& d, KalmanInput& out) {
  // The tests run in order and the first form present wins, so the caller must already have
  // established that there is exactly one. Form and period are written to out before the
  // constructor runs, so after a failure out is only partly filled and has to be dropped, as the
  // caller does.
  if (d.model) {
    out.form = KalmanModelForm::Explicit;
    return explicit_model(*d.model);
  }
  if (d.local_level) {
    const auto& m = *d.local_level;
    out.form = KalmanModelForm::LocalLevel;
    return wrapped(ts::KalmanModel::local_level(m.q, m.r, m.m0, m.p0), "local_level");
  }
  if (d.local_linear_trend) {
    const auto& m = *d.local_linear_trend;
    out.form = KalmanModelForm::LocalLinearTrend;
    return wrapped(
        ts::KalmanModel::local_linear_trend(m.q_level, m.q_slope, m.r, m.level0, m.slope0, m.p0_level, m.p0_slope),
        "local_linear_trend");
  }
  if (d.ar1) {
    const auto& m = *d.ar1;
    out.form = KalmanModelForm::Ar1;
    return wrapped(ts::KalmanModel::ar1(m.phi, m.q, m.r, m.m0, m.p0), "ar1");
  }
  if (d.arma11) {
    out.form = KalmanModelForm::Arma11;
    return arma11_model(*d.arma11);
  }
  if (d.local_level_seasonal) {
    const auto& m = *d.local_level_seasonal;
    out.form = KalmanModelForm::LocalLevelSeasonal;
    // Only the seasonal and weekly forms set a period; for the others it keeps its initial 0.
    out.period = m.period;
    return wrapped(
        ts::KalmanModel::local_level_seasonal(m.period, m.q_level, m.q_season, m.r, m.level0, m.p0_level, m.p0_season),
        "local_level_seasonal");
  }
  if (d.local_linear_trend_seasonal) {
    const auto& m = *d.local_linear_trend_seasonal;
    out.form = KalmanModelForm::LocalLinearTrendSeasonal;
    out.period = m.period;
    return wrapped(
        ts::KalmanModel::local_linear_trend_seasonal(m.period, m.q_level, m.q_slope, m.q_season, m.r, m.level0,
                                                     m.slope0, m.p0_level, m.p0_slope, m.p0_season),
        "local_linear_trend_seasonal");
  }
  if (d.local_level_weekly) {
    const auto& m = *d.local_level_weekly;
    out.form = KalmanModelForm::LocalLevelWeekly;
    // A weekly form is the seasonal model with its period fixed at 7 and q_weekly and p0_weekly in
    // the places of the season's variances. Errors still carry the weekly name, so they match what
    // the user wrote.
    out.period = 7;
    return wrapped(
        ts::KalmanModel::local_level_seasonal(7, m.q_level, m.q_weekly, m.r, m.level0, m.p0_level, m.p0_weekly),
        "local_level_weekly");
  }
  // No test guards this last form: with exactly one form present and the eight above absent, it
  // must be this one. Without that count beforehand, this would dereference an empty optional.
  const auto& m = *d.local_linear_trend_weekly;
  out.form = KalmanModelForm::LocalLinearTrendWeekly;
  out.period = 7;
  return wrapped(ts::KalmanModel::local_linear_trend_seasonal(7, m.q_level, m.q_slope, m.q_weekly, m.r, m.level0,
                                                              m.slope0, m.p0_level, m.p0_slope, m.p0_weekly),
                 "local_linear_trend_weekly");
}

}  // namespace

CmdResult<ts::Matrix> matrix_from_rows(std::string_view name, const documents::JsonRows& rows) {
  const std::string n(name);
  if (rows.empty()) return cmd_fail(n + " must be non-empty");
  // The first row fixes the width that the rest are held to. An empty first row is refused just
  // below, while an empty later row is reported as not rectangular.
  const std::size_t cols = rows.front().size();
  if (cols == 0) return cmd_fail(n + " rows must be non-empty");
  ts::Matrix m(rows.size(), cols);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Checked before the cells are read, since the inner loop indexes every row up to cols. Rows
    // are numbered from 0: for F given as {{1, 2}, {3}} the text is "F must be rectangular: row 1
    // has len 1, expected 2".
    if (rows[i].size() != cols) {
      return cmd_fail(n + " must be rectangular: row " + std::to_string(i) + " has len " +
                      std::to_string(rows[i].size()) + ", expected " + std::to_string(cols));
    }
    for (std::size_t j = 0; j < cols; ++j) {
      if (!std::isfinite(rows[i][j])) return cmd_fail(n + " must contain only finite values");
      m(i, j) = rows[i][j];
    }
  }
  return m;
}

// The messages name m0 outright, so using this for another vector would blame the wrong member.
CmdResult<ts::Vector> finite_vector(std::span<const double> values) {
  if (values.empty()) return cmd_fail("m0 must be non-empty");
  for (double v : values) {
    if (!std::isfinite(v)) return cmd_fail("m0 must contain only finite values");
  }
  return ts::Vector(values.begin(), values.end());
}

CmdResult<std::vector<double>> nulls_to_nan(std::string_view label, std::span<const std::optional<double>> row) {
  if (row.empty()) return cmd_fail(std::string(label) + " must be non-empty");
  std::vector<double> out;
  out.reserve(row.size());
  for (const auto& v : row) {
    // NaN is the mark of a missing value, so a number that is itself not finite must be refused:
    // every NaN in the result then stands for a null in the document.
    if (!v) {
      out.push_back(std::numeric_limits<double>::quiet_NaN());
    } else if (!std::isfinite(*v)) {
      return cmd_fail(std::string(label) + " must contain only finite values or null");
    } else {
      out.push_back(*v);
    }
  }
  return out;
}

std::vector<std::vector<double>> matrix_to_rows(const ts::Matrix& m) { return m.to_rows(); }

CmdResult<KalmanInput> kalman_model_from_input(const std::filesystem::path& input) {
  auto bytes = core::read_file_bytes(input);
  if (!bytes) return cmd_fail(bytes.error());
  // The view carries the length, so the bytes need no terminating zero; it points into bytes,
  // which must outlive the parse.
  auto doc = KalmanInputJson::from_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!doc) return std::unexpected(support::naming_document(doc.error(), "Kalman input", input));
  // Refuses both no form and several, and is what build_model relies on when it picks one.
  if (forms_present(*doc) != 1) {
    return cmd_fail(
        "expected exactly one of: model, local_level, local_linear_trend, ar1, arma11, local_level_seasonal, "
        "local_linear_trend_seasonal, local_level_weekly, local_linear_trend_weekly");
  }
  KalmanInput out;
  auto model = build_model(*doc, out);
  if (!model) return std::unexpected(model.error());
  out.model = std::move(*model);
  // Totals the values first so that the rows can be reserved in one go: rows of 2 and 3 values
  // reserve 2 rows and 5 values.
  std::size_t values = 0;
  for (const auto& row : doc->ys) values += row.size();
  out.rows.reserve(doc->ys.size(), values);
  for (std::size_t i = 0; i < doc->ys.size(); ++i) {
    auto row = nulls_to_nan("y[" + std::to_string(i) + "]", doc->ys[i]);
    if (!row) return std::unexpected(row.error());
    out.rows.push_back(*row);
  }
  // Moved only after the loop, which still reads doc->ys. The raw rows keep each null as an empty
  // optional, where out.rows has NaN.
  out.raw_ys = std::move(doc->ys);
  return out;
}

CmdResult<std::vector<double>> read_returns_input(const std::filesystem::path& input) {
  auto text = core::read_file_text(input);
  if (!text) return cmd_fail(text.error());
  auto doc = documents::ReturnsInputJson::from_json(*text);
  if (!doc) return std::unexpected(support::naming_document(doc.error(), "returns JSON", input));
  if (doc->returns.empty()) return cmd_fail("returns must be non-empty");
  for (double v : doc->returns) {
    if (!std::isfinite(v)) return cmd_fail("returns must contain only finite values");
  }
  // The series is a member of the parsed document, so it needs the explicit move to avoid a copy.
  return std::move(doc->returns);
}

}  // namespace qx::cli::commands
