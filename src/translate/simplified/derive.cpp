// Derivation of a simplified likelihood; see derive.hpp.
#include "translate/simplified/derive.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>
#include <variant>

#include "core/number_text.hpp"
#include "core/overloaded.hpp"
#include "translate/simplified/derive_config.hpp"
#include "translate/simplified/factorize.hpp"
#include "translate/simplified/linalg.hpp"
#include "translate/simplified/validate.hpp"

namespace qx::translate::simplified {

namespace {

using core::CoreError;
using core::CoreResult;
using core::format_shortest;
using model::HistFactoryModel;

// Turns a full binned model and its fit into a simplified likelihood. The chosen channels are
// first resolved to flat bin indices, which then pick the background, observed and signal yields
// out of whole-model vectors. A finite-difference Jacobian at the background point carries the
// nuisance covariance, taken from the fit or from the constraint widths, over to the bins. The
// resulting bin covariance is factorised into the basis components that the output document holds.
// The order of the nuisance list ties Jacobian columns to covariance rows, so both must be built
// from the same list.
constexpr std::string_view kConstraintSource = "source_model_constraints";

using core::invalid;

// A flat index counts bins across all model channels laid end to end. The result follows the order
// of the index list, and an index past the end is an error instead of a read outside the vector.
CoreResult<std::vector<double>> gather_flat(const std::vector<double>& values, const std::vector<std::size_t>& flat) {
  std::vector<double> out;
  out.reserve(flat.size());
  for (const std::size_t k : flat) {
    if (k >= values.size())
      return invalid("selection resolved flat index " + std::to_string(k) + " outside vector bounds");
    out.push_back(values[k]);
  }
  return out;
}

std::optional<std::string> source_schema_version(const pyhf::Workspace& source,
                                                 const config::SimplifiedLikelihoodDeriveConfig& config) {
  // A version given in the config wins over the one in the source. Otherwise a source version such
  // as 1.0.0 becomes pyhf_workspace_v1_0_0, and a source without one leaves the field empty.
  if (config.source_workspace.schema_version) return config.source_workspace.schema_version;
  if (!source.version) return std::nullopt;
  std::string v = *source.version;
  if (!v.starts_with('v')) std::replace(v.begin(), v.end(), '.', '_');
  return "pyhf_workspace_v" + v;
}

// Serves the error text below, so a missing or non-string member yields "?" instead of a second
// failure.
std::string text_member(const pyhf::JsonValue& value, std::string_view key) {
  const pyhf::JsonValue* member = value.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string("?");
}

// The model leaves out a modifier of a kind it does not know (with a
// warning); a simplified likelihood derived from it would be published as
// the source's while describing another likelihood, so it is refused.
CoreResult<void> require_model_kinds(const pyhf::Workspace& source) {
  // The whole source is scanned, including channels the selection leaves out, and the first
  // unknown modifier ends the search.
  for (const auto& channel : source.channels) {
    for (const auto& sample : channel.samples) {
      for (const auto& modifier : sample.modifiers) {
        const auto* unknown = modifier.get_if<pyhf::Modifier::Unknown>();
        if (unknown == nullptr) continue;
        return invalid("source workspace channel '" + channel.name + "', sample '" + sample.name + "': modifier '" +
                       text_member(unknown->value, "name") + "' of type '" + text_member(unknown->value, "type") +
                       "' is not a kind the model builds; a simplified likelihood derived without it would not "
                       "describe the source");
      }
    }
  }
  return {};
}

// Works on a copy, so the caller's model keeps its POI start value and bounds. The index is not
// checked here; the caller must have done so.
HistFactoryModel background_only(const HistFactoryModel& model, std::size_t poi) {
  HistFactoryModel copy = model;
  auto& p = copy.mutable_parameters()[poi];
  p.init = 0.0;
  p.bounds = {0.0, 0.0};
  return copy;
}

}  // namespace

// Accepts one optional plus sign followed by ASCII digits: "7", "+7" and "007" all give 7, while
// "", "+", "++7" and "-1" give nothing.
std::optional<std::uint64_t> parse_bin_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With the digits already checked, what can still fail here is a number too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Works in two passes: the bin entries are parsed into index sets per channel, then the channels
// are walked in the order requested. Bin entries never narrow the result; they are checked to
// cover their channel in full. In the output, bins and flat_indices are parallel.
CoreResult<BinSelection> resolve_bin_selection(const std::vector<model::ModelChannel>& model_channels,
                                               const std::vector<std::string>& channels,
                                               const std::optional<std::vector<std::string>>& bins) {
  std::map<std::string, std::set<std::uint64_t>> recorded;
  if (bins) {
    for (const std::string& entry : *bins) {
      const std::size_t slash = entry.find('/');
      const std::string_view after =
          slash == std::string::npos ? std::string_view() : std::string_view(entry).substr(slash + 1);
      // An entry like "SR/bin" passes this shape test and is refused by parse_bin_index below,
      // because nothing follows the prefix.
      if (slash == std::string::npos || is_blank(std::string_view(entry).substr(0, slash)) || after.size() < 3 ||
          !after.starts_with("bin")) {
        return invalid("selection.bins entry '" + entry + "' must be '<channel>/bin<index>'");
      }
      const auto index = parse_bin_index(after.substr(3));
      if (!index)
        return invalid("selection.bins entry '" + entry + "' must use numeric bin suffixes like 'channel/bin0'");
      // Duplicates are found by number, not by spelling, so "SR/bin1" and "SR/bin01" clash.
      if (!recorded[entry.substr(0, slash)].insert(*index).second) {
        return invalid("selection.bins contains duplicate entry '" + entry + "'");
      }
    }
  }

  BinSelection out;
  std::unordered_set<std::string> listed;
  for (const std::string& name : channels) {
    if (!listed.insert(name).second) return invalid("selection.channels contains duplicate channel '" + name + "'");
    // Counts the bins of the model channels ahead of the wanted one, and restarts for each name
    // because the requested order may differ from the model's. With channels of 3, 2 and 4 bins
    // the third starts at 5, so its bin1 has flat index 6.
    std::size_t offset = 0;
    const model::ModelChannel* channel = nullptr;
    for (const auto& ch : model_channels) {
      if (ch.name == name) {
        channel = &ch;
        break;
      }
      offset += ch.n_bins();
    }
    if (channel == nullptr) return invalid("selection.channels references unknown channel '" + name + "'");
    const std::size_t n_bins = channel->n_bins();
    const auto it = recorded.find(name);
    if (it != recorded.end()) {
      const std::set<std::uint64_t>& indices = it->second;
      // The range test has to precede the size test. Once each distinct index is known to be below
      // n_bins, a set of n_bins entries can only be the full range. For 3 bins, {0, 1, 5} fails
      // here and {0, 2} fails below as partial.
      for (const std::uint64_t k : indices) {
        if (k >= n_bins) {
          return invalid("selection.bins references out-of-range bin '" + name + "/bin" + std::to_string(k) + "'");
        }
      }
      if (indices.size() != n_bins) {
        return invalid("partial-bin selection is not supported yet for channel '" + name + "': got " +
                       std::to_string(indices.size()) + " of " + std::to_string(n_bins) + " bins");
      }
      // Removing a matched channel leaves behind just the names that were never requested, which
      // the check after the loop reports. The reference to its index set is dead from here on.
      recorded.erase(it);
    }
    for (std::size_t j = 0; j < n_bins; ++j) {
      out.bins.push_back(SimplifiedLikelihoodBin{name, "bin" + std::to_string(j)});
      out.flat_indices.push_back(offset + j);
    }
  }
  if (!recorded.empty()) {
    std::string names;
    // The map is ordered, so the names in the message come out sorted whatever the order of the
    // entries.
    for (const auto& [name, indices] : recorded) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    return invalid("selection.bins references channel(s) outside selection.channels: " + names);
  }
  return out;
}

namespace {

// The Jacobian as a B x m matrix, each column written as its two
// evaluations come back.
CoreResult<Eigen::MatrixXd> jacobian_matrix(const HistFactoryModel& model, const std::vector<double>& point,
                                            const std::vector<std::size_t>& nuisances,
                                            const std::vector<std::size_t>& flat_indices, double relative_step,
                                            double absolute_step_floor) {
  const auto& params = model.parameters();
  // Starts at zero so that a column skipped in the loop below is already complete.
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(flat_indices.size()),
                                                   static_cast<Eigen::Index>(nuisances.size()));
  // Scratch copy of the point. The evaluator changes one entry and restores it before looking at
  // the outcome, so each evaluation differs from the point in at most one parameter.
  std::vector<double> shifted = point;
  // f(y): the expected yields of the whole model with entry v at y.
  auto evaluate = [&](std::size_t v, double y) -> CoreResult<std::vector<double>> {
    shifted[v] = y;
    auto all = model.expected_data(shifted);
    shifted[v] = point[v];
    if (!all) return core::fail(all.error());
    // Checked on each evaluation, because the difference loop below indexes both vectors without a
    // check.
    for (const std::size_t k : flat_indices) {
      if (k >= all->size())
        return invalid("selection resolved flat index " + std::to_string(k) + " outside vector bounds");
    }
    return all;
  };
  for (std::size_t j = 0; j < nuisances.size(); ++j) {
    const std::size_t v = nuisances[j];
    if (v >= params.size()) return invalid("nuisance parameter index " + std::to_string(v) + " is out of range");
    // The point must have an entry for each parameter index used here; only the parameter list is
    // checked above. derive_simplified_workspace compares the fit's length with the model's
    // dimension beforehand.
    const double x = point[v];
    const auto [lo, hi] = params[v].bounds;
    // The step scales with the parameter but does not fall below the floor: with a relative step
    // of 0.001 and a floor of 0.0001, x = 2 gives 0.002 and x = 0 gives 0.0001.
    double step = std::fabs(x) * relative_step;
    step = std::isnan(step) ? absolute_step_floor : std::max(absolute_step_floor, step);
    // Each side is cut to the room left before its bound, and the inner maximum turns a negative
    // distance into zero when x lies outside. For x = 0 in [0, 1] and a step of 0.1, forward is
    // 0.1 and backward is 0.
    const double forward = std::min(step, std::max(hi - x, 0.0));
    const double backward = std::min(step, std::max(x - lo, 0.0));
    if (!(forward > 0.0) && !(backward > 0.0)) continue;  // no room: a zero column
    // A side without room is evaluated at x itself, which turns the central difference into a
    // one-sided one.
    CoreResult<std::vector<double>> up = evaluate(v, forward > 0.0 ? x + forward : x);
    if (!up) return core::fail(up.error());
    CoreResult<std::vector<double>> down = evaluate(v, backward > 0.0 ? x - backward : x);
    if (!down) return core::fail(down.error());
    // The distance really covered, not twice the step, since the two sides may differ. It is above
    // zero because the case with no room on either side was skipped.
    const double width = (forward > 0.0 ? forward : 0.0) + (backward > 0.0 ? backward : 0.0);
    auto column = jacobian.col(static_cast<Eigen::Index>(j));
    for (std::size_t k = 0; k < flat_indices.size(); ++k) {
      // With yields of 10.5 above and 10 below over a width of 0.1, the slope is 5 events per unit
      // of the parameter.
      column[static_cast<Eigen::Index>(k)] = ((*up)[flat_indices[k]] - (*down)[flat_indices[k]]) / width;
    }
  }
  return jacobian;
}

// (J C) J^T on the lower triangle, mirrored: the result is symmetric.
Rows propagate(const Eigen::MatrixXd& jacobian, const Eigen::MatrixXd& covariance) {
  // For B bins and m nuisances this is B x m times m x m. The covariance must use the same
  // nuisance order as the Jacobian's columns, which matching sizes alone do not show.
  const Eigen::MatrixXd jc = jacobian * covariance;
  Eigen::MatrixXd out(jacobian.rows(), jacobian.rows());
  if (jacobian.cols() == 0) {
    out.setZero();  // no nuisance parameters: nothing varies
  } else {
    // Only the lower triangle is assigned; the upper one holds no value until mirror_lower fills
    // it, so that call cannot be dropped or moved after the conversion to rows.
    out.triangularView<Eigen::Lower>() = jc * jacobian.transpose();
  }
  mirror_lower(out);
  return symmetric_to_rows(out);
}

// C must be c x c.
CoreResult<Eigen::MatrixXd> square_covariance(const Rows& covariance, std::size_t c) {
  // Row count and row lengths are both tested, so ragged input is refused before it becomes a
  // matrix. For c = 0 an empty covariance passes.
  bool square = covariance.size() == c;
  for (const auto& row : covariance) square = square && row.size() == c;
  if (!square) {
    return invalid("nuisance covariance dimension mismatch: expected " + std::to_string(c) + "x" + std::to_string(c));
  }
  return matrix_from_rows(covariance);
}

}  // namespace

CoreResult<Rows> finite_difference_jacobian(const HistFactoryModel& model, const std::vector<double>& point,
                                            const std::vector<std::size_t>& nuisances,
                                            const std::vector<std::size_t>& flat_indices, double relative_step,
                                            double absolute_step_floor) {
  // Shares the matrix routine that the derivation uses and converts its result to rows, one per
  // selected bin.
  auto j = jacobian_matrix(model, point, nuisances, flat_indices, relative_step, absolute_step_floor);
  if (!j) return core::fail(j.error());
  return matrix_to_rows(*j);
}

CoreResult<Rows> propagate_covariance(const Rows& jacobian, const Rows& covariance) {
  // The nuisance count is read from the first row. An empty Jacobian means zero nuisances, so the
  // covariance must be empty too, and a non-empty one is reported as a mismatch before the empty
  // result is returned.
  const std::size_t c = jacobian.empty() ? 0 : jacobian.front().size();
  auto cov = square_covariance(covariance, c);
  if (!cov) return core::fail(cov.error());
  if (jacobian.empty()) return Rows{};
  auto j = matrix_from_rows(jacobian);
  if (!j) return core::fail(j.error());
  return propagate(*j, *cov);
}

CoreResult<Rows> nuisance_covariance_from_fit(const std::vector<double>& covariance, std::size_t n,
                                              const std::vector<std::size_t>& nuisances) {
  if (covariance.size() != n * n) {
    return invalid("covariance length mismatch: got " + std::to_string(covariance.size()) + " expected " +
                   std::to_string(n * n));
  }
  Rows out(nuisances.size(), std::vector<double>(nuisances.size()));
  for (std::size_t i = 0; i < nuisances.size(); ++i) {
    // The fit covariance is stored row by row. For n = 3 and nuisances {0, 2}, entry (0, 1) of the
    // result is element 0 * 3 + 2 = 2. The nuisance indices must be below n; they are not checked
    // here.
    for (std::size_t k = 0; k < nuisances.size(); ++k) out[i][k] = covariance[nuisances[i] * n + nuisances[k]];
  }
  return out;
}

CoreResult<Rows> nuisance_covariance_from_constraints(const std::vector<model::ModelParameter>& parameters,
                                                      const std::vector<std::size_t>& nuisances) {
  const std::string source = "reduction.constraint_covariance_source='" + std::string(kConstraintSource) + "'";
  // Off-diagonal entries stay zero: constraints are treated as independent, unlike the fit
  // covariance, which brings its correlations along.
  Rows out(nuisances.size(), std::vector<double>(nuisances.size(), 0.0));
  for (std::size_t i = 0; i < nuisances.size(); ++i) {
    const std::size_t v = nuisances[i];
    if (v >= parameters.size()) return invalid("nuisance parameter index " + std::to_string(v) + " is out of range");
    const model::ModelParameter& p = parameters[v];
    // The tests run from constraint kind to constrained flag to width, and the first that fails
    // picks the message. One unsuitable nuisance fails the whole call; none is skipped.
    if (p.constraint_kind.tag != model::ConstraintKind::Tag::Gaussian) {
      return invalid(source + " currently supports only Gaussian-constrained nuisances; '" + p.name +
                     "' uses a non-Gaussian or unsupported source constraint");
    }
    if (!p.constrained) {
      return invalid(source + " requires Gaussian-constrained nuisance parameters; '" + p.name + "' is unconstrained");
    }
    if (!p.constraint_sigma) {
      return invalid(source + " requires finite Gaussian widths; '" + p.name + "' is missing constraint_width");
    }
    const double sigma = *p.constraint_sigma;
    if (!std::isfinite(sigma) || !(sigma > 0.0)) {
      return invalid("Gaussian constraint width for '" + p.name + "' must be finite and > 0, got " +
                     format_shortest(sigma));
    }
    // The variance is the squared width, so a width of 0.1 gives 0.01.
    out[i][i] = sigma * sigma;
  }
  return out;
}

// Returns positions within the nuisance list, not parameter indices, so that they can address
// Jacobian columns directly. With nuisances {0, 2, 3} and a gamma at parameter 3 the result is
// {2}.
std::vector<std::size_t> stat_nuisance_positions(const HistFactoryModel& model,
                                                 const std::vector<std::size_t>& nuisances) {
  using M = model::ModelModifier;
  using Indices = const std::vector<std::size_t>*;
  // A set, because several modifiers may name the same parameter and it must count once.
  std::unordered_set<std::size_t> gammas;
  for (const auto& ch : model.channels()) {
    for (const auto& s : ch.samples) {
      for (const auto& m : s.modifiers) {
        // The per-bin statistical gammas; a new kind does not build until it
        // is placed on one side here.
        const Indices stat = std::visit(core::Overloaded{
                                            [](const M::NormFactor&) -> Indices { return nullptr; },
                                            [](const M::NormSys&) -> Indices { return nullptr; },
                                            [](const M::HistoSys&) -> Indices { return nullptr; },
                                            [](const M::ShapeSys& v) -> Indices { return &v.param_indices; },
                                            [](const M::ShapeFactor&) -> Indices { return nullptr; },
                                            [](const M::StatError& v) -> Indices { return &v.param_indices; },
                                            [](const M::Lumi&) -> Indices { return nullptr; },
                                            [](const M::TemplateMorphing&) -> Indices { return nullptr; },
                                        },
                                        m.value);
        if (stat != nullptr) gammas.insert(stat->begin(), stat->end());
      }
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t j = 0; j < nuisances.size(); ++j) {
    if (gammas.contains(nuisances[j])) out.push_back(j);
  }
  return out;
}

CoreResult<DerivedSimplifiedWorkspace> derive_simplified_workspace(
    const pyhf::Workspace& source, const HistFactoryModel& model, const AlignedFitResult& fit,
    const config::SimplifiedLikelihoodDeriveConfig& config, const SimplifiedMetadataOptions& metadata) {
  // The config, the source's modifier kinds, the POI, the schema versions and the fit's dimensions
  // are all checked before the model is first evaluated.
  if (auto ok = validate_derive_config(config); !ok) return core::fail(ok.error());
  if (auto ok = require_model_kinds(source); !ok) return core::fail(ok.error());
  const auto poi_index = model.poi_index();
  if (!poi_index) return invalid("source workspace must define a POI");
  const std::size_t p = *poi_index;
  const std::size_t n = model.dim();
  // Needed before the POI is used as an index into the parameters, the fit point and the
  // background copy.
  if (p >= n) return invalid("POI index " + std::to_string(p) + " is out of range for model parameters");
  const model::ModelParameter& poi = model.parameters()[p];
  if (poi.name != config.source_workspace.poi_name) {
    return invalid("source_workspace.poi_name mismatch: config='" + config.source_workspace.poi_name + "' model='" +
                   poi.name + "'");
  }
  if (fit.schema_version != config.fit_result.schema_version) {
    return invalid("fit result schema mismatch: config='" + config.fit_result.schema_version + "' fit='" +
                   fit.schema_version + "'");
  }
  if (fit.bestfit.size() != n) {
    return invalid("aligned fit parameter length mismatch: got " + std::to_string(fit.bestfit.size()) + " expected " +
                   std::to_string(n));
  }
  // Required even when the constraint widths supply the covariance and the fit's matrix goes
  // unused.
  if (fit.covariance.size() != n * n) {
    return invalid("aligned fit covariance length mismatch: got " + std::to_string(fit.covariance.size()) +
                   " expected " + std::to_string(n * n));
  }
  auto selection = resolve_bin_selection(model.channels(), config.selection.channels, config.selection.bins);
  if (!selection) return core::fail(selection.error());

  // The background reference keeps the nuisances at their best-fit values and sets the POI to
  // zero. The Jacobian is taken at this same point.
  std::vector<double> background_point = fit.bestfit;
  background_point[p] = 0.0;
  const HistFactoryModel background_model = background_only(model, p);
  auto background_all = background_model.expected_data(background_point);
  if (!background_all) return core::fail(background_all.error());
  auto background = gather_flat(*background_all, selection->flat_indices);
  if (!background) return core::fail(background.error());

  std::vector<double> observed_all;
  // The counts are laid end to end in the order given, which has to match the model's channel
  // order for the flat indices to pick the right bins.
  for (const auto& [name, counts] : model.observed_data_by_channel()) {
    observed_all.insert(observed_all.end(), counts.begin(), counts.end());
  }
  auto observed = gather_flat(observed_all, selection->flat_indices);
  if (!observed) return core::fail(observed.error());

  // Signal is the difference between the yields at POI 1 and POI 0, with the nuisances unchanged.
  // The original model is used because the background copy has its POI pinned to zero.
  std::vector<double> signal_point = background_point;
  signal_point[p] = 1.0;
  auto with_signal_all = model.expected_data(signal_point);
  if (!with_signal_all) return core::fail(with_signal_all.error());
  auto with_signal = gather_flat(*with_signal_all, selection->flat_indices);
  if (!with_signal) return core::fail(with_signal.error());
  std::vector<double> signal(std::min(with_signal->size(), background->size()));
  for (std::size_t k = 0; k < signal.size(); ++k) {
    const double diff = (*with_signal)[k] - (*background)[k];
    // A bin with 12.5 against a background of 10 has a signal of 2.5; one with 9.5 is clipped to
    // 0.
    signal[k] = diff > 0.0 ? diff : 0.0;  // NaN gives 0 too
  }

  // Each parameter except the POI counts as a nuisance, in ascending index order. The covariance,
  // the Jacobian columns and the statistical positions all refer to this list.
  std::vector<std::size_t> nuisances;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != p) nuisances.push_back(i);
  }
  const std::string& covariance_source = config.reduction.constraint_covariance_source;
  // Starts out as the error, so a source name that matches neither branch below falls through to
  // the failure return.
  CoreResult<Rows> nuisance_cov =
      invalid("unsupported reduction.constraint_covariance_source '" + covariance_source + "'");
  if (covariance_source == "aligned_fit_covariance") {
    nuisance_cov = nuisance_covariance_from_fit(fit.covariance, n, nuisances);
  } else if (covariance_source == kConstraintSource) {
    nuisance_cov = nuisance_covariance_from_constraints(model.parameters(), nuisances);
  }
  if (!nuisance_cov) return core::fail(nuisance_cov.error());

  auto jacobian = jacobian_matrix(background_model, background_point, nuisances, selection->flat_indices,
                                  config.jacobian.relative_step, config.jacobian.absolute_step_floor);
  if (!jacobian) return core::fail(jacobian.error());
  auto cov = square_covariance(*nuisance_cov, nuisances.size());
  if (!cov) return core::fail(cov.error());
  const Rows total = propagate(*jacobian, *cov);

  // Stays empty when the split is off or the model has no statistical gammas among the nuisances;
  // the factorisation is then given the total alone.
  std::optional<Rows> stat;
  if (config.reduction.split_stat_covariance) {
    const std::vector<std::size_t> positions = stat_nuisance_positions(model, nuisances);
    if (!positions.empty()) {
      const auto s_count = static_cast<Eigen::Index>(positions.size());
      // Picks the gamma columns of the Jacobian and the matching rows and columns of the
      // covariance. Correlations between gammas and other nuisances enter the total but not this
      // part.
      Eigen::MatrixXd js(jacobian->rows(), s_count);
      Eigen::MatrixXd cs(s_count, s_count);
      for (Eigen::Index a = 0; a < s_count; ++a) {
        const auto pa = static_cast<Eigen::Index>(positions[static_cast<std::size_t>(a)]);
        js.col(a) = jacobian->col(pa);
        for (Eigen::Index b = 0; b < s_count; ++b)
          cs(a, b) = (*cov)(pa, static_cast<Eigen::Index>(positions[static_cast<std::size_t>(b)]));
      }
      stat = propagate(js, cs);
    }
  }

  // The total still contains the statistical part, because it was propagated from all nuisances;
  // the two must not be added together.
  auto factorized = factorize_simplified_covariance(
      *background, total, stat, config.reduction.explained_variance_target, config.reduction.max_components, "sl_np_");
  if (!factorized) return core::fail(factorized.error());

  DerivedSimplifiedWorkspace out;
  SimplifiedLikelihoodWorkspace& ws = out.workspace;
  ws.schema_version = std::string(kSimplifiedSchemaVersion);
  ws.metadata = SimplifiedLikelihoodMetadata{metadata.experiment, metadata.analysis_id, "derived_from_workspace",
                                             metadata.reference, metadata.description};
  // The start value is 1 whatever the fit found. The bounds come from the original model, since
  // those of the background copy were collapsed to zero.
  ws.poi = SimplifiedLikelihoodPoi{poi.name, 1.0, poi.bounds};
  ws.bins = std::move(selection->bins);
  ws.observed = std::move(*observed);
  ws.background_nominal = std::move(*background);
  ws.signal_nominal = std::move(signal);
  ws.uncertainty_model = SimplifiedBasisModel{std::move(factorized->components)};
  ws.diagnostics = SimplifiedDiagnostics{std::move(factorized->diagnostics), std::nullopt};
  SimplifiedLikelihoodDerivation d;
  d.source_workspace_format = config.source_workspace.format;
  d.source_workspace_schema_version = source_schema_version(source, config);
  d.fit_result_schema_version = fit.schema_version;
  d.selected_channels = config.selection.channels;
  // Records the bin list as configured, absent if none was given, while the workspace's own bins
  // hold the resolved selection.
  d.selected_bins = config.selection.bins;
  d.basis_method = config.reduction.basis_method;
  d.explained_variance_target = config.reduction.explained_variance_target;
  d.constraint_covariance_source = config.reduction.constraint_covariance_source;
  d.jacobian_method = config.jacobian.method;
  d.split_stat_covariance = config.reduction.split_stat_covariance;
  ws.derivation = std::move(d);
  out.total_covariance = total;
  out.reconstructed_covariance = std::move(factorized->reconstructed_covariance);
  // Counts the nuisances before the reduction, which is the model's dimension minus one, not the
  // number of basis components.
  out.nuisance_count_full = nuisances.size();
  return out;
}

}  // namespace qx::translate::simplified
