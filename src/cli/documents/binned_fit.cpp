// Writers of the `fit` documents.
#include "cli/documents/binned_fit.hpp"

#include <string_view>
#include <variant>

#include "cli/documents/covariance_rows.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/number_text.hpp"

namespace qx::cli::documents {

namespace {

// Room for the whole document: every number with its line break, indent and
// comma, and every name written with every byte escaped.
std::size_t fit_result_size_bound(const std::vector<std::string>& names, const inference::FitResult& fit,
                                  const std::vector<std::string>& fit_regions,
                                  const std::vector<std::string>& validation_regions) {
  const std::size_t n = fit.parameters.size();
  // The interpolation codes take a fixed few lines.
  std::size_t bytes = (n * n + 2 * n + 32) * (8 + core::kJsonF64MaxChars) + 6 * fit.termination_reason.size() + 192;
  for (const auto* list : {&names, &fit_regions, &validation_regions}) {
    for (const auto& s : *list) bytes += 8 + 6 * s.size();
  }
  auto name_bytes = [&names](std::size_t i) { return i < names.size() ? 6 * names[i].size() : 0; };
  for (const inference::KinkInterval& k : fit.on_kink) bytes += 96 + 2 * core::kJsonF64MaxChars + name_bytes(k.index);
  for (const inference::ProfileInterval& p : fit.profile_intervals) {
    bytes += 160 + 2 * core::kJsonF64MaxChars + name_bytes(p.index);
  }
  for (const inference::BoundConvention& b : fit.on_bound) bytes += 128 + name_bytes(b.index);
  for (const auto& group : fit.flat_directions) {
    bytes += 16;
    for (const std::size_t i : group) bytes += 8 + name_bytes(i);
  }
  for (const std::string& text : fit.warnings) bytes += 8 + 6 * text.size();
  return bytes;
}

// The interpolation codes the model's NormSys and HistoSys modifiers are
// built with: each code that occurs, in a fixed order; an empty list where
// the model has no modifier of the kind.
void write_interpolation_codes(const model::HistFactoryModel& model, core::json::PrettyWriter& w) {
  using model::HistoSysInterp;
  using model::ModelModifier;
  using model::NormSysInterp;
  bool normsys[2] = {false, false};
  bool histosys[3] = {false, false, false};
  for (const model::ModelChannel& ch : model.channels()) {
    for (const model::ModelSample& s : ch.samples) {
      for (const ModelModifier& m : s.modifiers) {
        if (const auto* n = std::get_if<ModelModifier::NormSys>(&m.value)) {
          normsys[n->interp == NormSysInterp::Code1 ? 0 : 1] = true;
        } else if (const auto* h = std::get_if<ModelModifier::HistoSys>(&m.value)) {
          histosys[h->interp == HistoSysInterp::Code0 ? 0 : (h->interp == HistoSysInterp::Code2 ? 1 : 2)] = true;
        }
      }
    }
  }
  std::vector<std::string> histosys_codes, normsys_codes;
  constexpr const char* kHistoSys[] = {"code0", "code2", "code4p"};
  constexpr const char* kNormSys[] = {"code1", "code4"};
  for (int i = 0; i < 3; ++i) {
    if (histosys[i]) histosys_codes.emplace_back(kHistoSys[i]);
  }
  for (int i = 0; i < 2; ++i) {
    if (normsys[i]) normsys_codes.emplace_back(kNormSys[i]);
  }
  w.key("interpolation_codes").begin_object();
  w.key("histosys").value_strings(histosys_codes);
  w.key("normsys").value_strings(normsys_codes);
  w.end_object();
}

void write_names_or_null(const std::vector<std::string>& names, core::json::PrettyWriter& w) {
  if (names.empty()) {
    w.value_null();
  } else {
    w.value_strings(names);
  }
}

std::string name_at(const std::vector<std::string>& names, std::size_t i) {
  return i < names.size() ? names[i] : std::string();
}

// The parameters of each flat direction of the fit, by name.
void write_flat_directions(const std::vector<std::string>& names, const inference::FitResult& fit,
                           core::json::PrettyWriter& w) {
  w.key("flat_directions").begin_array();
  for (const std::vector<std::size_t>& group : fit.flat_directions) {
    std::vector<std::string> members;
    for (const std::size_t i : group) members.push_back(name_at(names, i));
    w.value_strings(members);
  }
  w.end_array();
}

const char* reason_key(inference::ProfileReason r) {
  switch (r) {
    case inference::ProfileReason::OnKink:
      return "on_kink";
    case inference::ProfileReason::CoupledToKink:
      return "coupled_to_kink";
    case inference::ProfileReason::NotPositiveDefinite:
      return "not_positive_definite";
    case inference::ProfileReason::HeldAtBound:
      return "on_bound";
  }
  return "";
}

// The parameters whose uncertainty is a profile interval: the widths of
// its two sides and why the Hessian gave none.
void write_profile_intervals(const std::vector<std::string>& names, const inference::FitResult& fit,
                             core::json::PrettyWriter& w) {
  w.key("profile_intervals").begin_array();
  for (const inference::ProfileInterval& p : fit.profile_intervals) {
    w.begin_object();
    w.key("name").value_string(name_at(names, p.index));
    w.key("reason").value_string(reason_key(p.reason));
    w.key("sigma_down").value_f64(p.sigma_down);
    w.key("sigma_up").value_f64(p.sigma_up);
    w.end_object();
  }
  w.end_array();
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
  write_flat_directions(names, fit, w);
  w.key("initial_nll").value_f64(fit.initial_nll);
  write_interpolation_codes(model, w);
  w.key("n_active_bounds").value_u64(fit.n_active_bounds);
  write_fit_counts(model, names, fit, w, true);
  write_profile_intervals(names, fit, w);
  w.key("termination_reason").value_string(fit.termination_reason);
  w.key("twice_nll").value_f64(2.0 * fit.nll);
  w.key("uncertainties");
  core::json::write_f64_array_pretty(fit.uncertainties, w);
  w.key("validation_regions");
  write_names_or_null(validation_regions, w);
  w.key("warnings").value_strings(fit.warnings);
  w.end_object();
  return sink == nullptr || w.drain(*sink);
}

}  // namespace

void write_fit_counts(const model::HistFactoryModel& model, const std::vector<std::string>& names,
                      const inference::FitResult& fit, core::json::PrettyWriter& w, bool with_kinks) {
  w.key("n_evaluations").value_u64(fit.n_iter);
  w.key("n_fev").value_u64(fit.n_fev);
  w.key("n_gev").value_u64(fit.n_gev);
  w.key("n_iter").value_u64(fit.n_iter);
  w.key("nll").value_f64(fit.nll);
  if (with_kinks) {
    // The parameters that end on a bound, and the convention of their
    // uncertainty there: the whole Hessian's inverse, or held on the bound
    // for the others' covariance with a one-sided interval of its own.
    w.key("on_bound").begin_array();
    for (const inference::BoundConvention& b : fit.on_bound) {
      w.begin_object();
      w.key("name").value_string(name_at(names, b.index));
      w.key("rule").value_string(b.held ? "one_sided" : "full_inverse");
      w.key("side").value_string(b.upper ? "upper" : "lower");
      w.end_object();
    }
    w.end_array();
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
