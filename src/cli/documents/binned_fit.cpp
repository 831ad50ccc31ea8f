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
  for (const inference::KinkInterval& k : fit.on_kink) {
    bytes += 96 + 2 * core::kJsonF64MaxChars + (k.index < names.size() ? 6 * names[k.index].size() : 0);
  }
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
  write_interpolation_codes(model, w);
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

}  // namespace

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
