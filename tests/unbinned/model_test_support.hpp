// Building small unbinned models in tests: one-observable stores, the
// Gaussian-plus-exponential and Crystal-Ball-plus-exponential channels, and
// the models of golden/nll_models.json (written by make_nll_golden.py).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf_test_support.hpp"
#include "unbinned/model.hpp"
#include "unbinned/pdf/crystal_ball.hpp"
#include "unbinned/pdf/exponential.hpp"
#include "unbinned/pdf/gaussian.hpp"

namespace qx::unbinned::testing {

using nlohmann::json;
using pdf::testing::golden;

// Turns short arguments or a golden JSON case into validated stores, yields and models.
// golden_model reads the parameters first, then for each channel builds a store, picks densities
// by tag and converts yields, and hands everything to UnbinnedModel::create. Results that may fail
// pass through value_or_throw, which throws the error's text, so a broken fixture ends the test
// with its reason instead of returning a half-built object.
template <class T>
T value_or_throw(core::CoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

inline std::shared_ptr<const EventStore> shared_store(const std::string& name, double low, double high,
                                                      std::vector<double> x,
                                                      std::optional<std::vector<double>> weights = std::nullopt) {
  // The range and the column carry the same name, which is also the one a density must be given to
  // read this observable.
  std::vector<ObservableSpec> specs{ObservableSpec::make(name, low, high)};
  std::vector<NamedColumn> cols;
  cols.emplace_back(name, std::move(x));
  return std::make_shared<const EventStore>(
      value_or_throw(EventStore::create(std::move(specs), std::move(cols), std::move(weights))));
}

inline UnbinnedParameter param(std::string name, double init, double lo, double hi,
                               std::optional<GaussianConstraint> c = std::nullopt) {
  return UnbinnedParameter{std::move(name), init, {lo, hi}, c};
}

inline UnbinnedProcess process(std::string name, pdf::PdfHandle density, std::vector<std::uint64_t> shape,
                               YieldExpr yield) {
  return UnbinnedProcess{std::move(name), std::move(density), std::move(shape), std::move(yield)};
}

// An unknown tag throws, so a golden file naming a new density fails here until a branch is added.
inline pdf::PdfHandle make_pdf(const std::string& tag, const std::string& observable) {
  if (tag == "gaussian") return std::make_shared<pdf::GaussianPdf>(observable);
  if (tag == "exponential") return std::make_shared<pdf::ExponentialPdf>(observable);
  if (tag == "crystal_ball") return std::make_shared<pdf::CrystalBallPdf>(observable);
  throw std::runtime_error("unknown density " + tag);
}

// A kind other than "fixed" or "parameter" is read as a scaled yield and so needs base_yield and
// scale_index. Without a "modifiers" key the base is returned unwrapped; otherwise the modifiers
// keep their order in the file.
inline YieldExpr golden_yield(const json& y) {
  const std::string kind = y["kind"];
  YieldExpr base = kind == "fixed" ? YieldExpr::fixed(y["value"].get<double>())
                   : kind == "parameter"
                       ? YieldExpr::parameter(y["index"].get<std::uint64_t>())
                       : YieldExpr::scaled(y["base_yield"].get<double>(), y["scale_index"].get<std::uint64_t>());
  if (!y.contains("modifiers")) return base;
  std::vector<RateModifier> mods;
  for (const json& m : y["modifiers"]) {
    const auto alpha = m["alpha_index"].get<std::uint64_t>();
    // The same fallback applies here: what is not "normsys" becomes a weight modifier, and a code
    // other than "code4p" selects code0.
    if (m["kind"] == "normsys") {
      mods.push_back(RateModifier::norm_sys(alpha, m["lo"], m["hi"]));
    } else {
      mods.push_back(RateModifier::weight_sys(alpha, m["lo"], m["hi"],
                                              m["code"] == "code4p" ? InterpCode::Code4p : InterpCode::Code0));
    }
  }
  return YieldExpr::modified(std::move(base), std::move(mods));
}

// The model of one golden case.
inline UnbinnedModel golden_model(const json& c) {
  std::vector<UnbinnedParameter> params;
  for (std::size_t j = 0; j < c["parameters"].size(); ++j) {
    std::optional<GaussianConstraint> con;
    // The constraints run parallel to the parameters, with null for an unconstrained one; the
    // second number of a pair is the sigma, which create requires to be positive.
    if (c.contains("constraints") && !c["constraints"][j].is_null()) {
      con = GaussianConstraint{c["constraints"][j][0].get<double>(), c["constraints"][j][1].get<double>()};
    }
    params.push_back(param(c["parameters"][j], c["init"][j].get<double>(), c["bounds"][j][0].get<double>(),
                           c["bounds"][j][1].get<double>(), con));
  }
  std::vector<UnbinnedChannel> channels;
  for (const json& ch : c["channels"]) {
    UnbinnedChannel channel;
    channel.name = ch["name"];
    channel.include_in_fit = ch.value("include_in_fit", true);
    std::optional<std::vector<double>> weights;
    // The key has to be present even for unweighted data, where it is null, because a const json
    // object may not be indexed by a missing key. include_in_fit above may be left out and then
    // counts as true.
    if (!ch["weights"].is_null()) weights = ch["weights"].get<std::vector<double>>();
    const std::string obs = ch["observable"];
    channel.data =
        shared_store(obs, ch["bounds"][0], ch["bounds"][1], ch["events"].get<std::vector<double>>(), weights);
    for (const json& pr : ch["processes"]) {
      channel.processes.push_back(process(pr["name"], make_pdf(pr["pdf"], obs),
                                          pr["shape"].get<std::vector<std::uint64_t>>(), golden_yield(pr["yield"])));
    }
    channels.push_back(std::move(channel));
  }
  // The POI index is fixed at 3, so a golden case needs at least four parameters or create refuses
  // it.
  return value_or_throw(UnbinnedModel::create(std::move(params), std::move(channels), 3));
}

// A channel of n events (drawn from the model itself) of a Gaussian or
// Crystal Ball peak beside an exponential; parameters mu, sigma, lambda,
// nu_sig, nu_bkg (and alpha, n for the Crystal Ball at the end).
struct PeakModel {
  UnbinnedModel model;
  // Parameter values in the model's order, close to the initial ones but not equal to them, for
  // evaluating the likelihood away from its start.
  std::vector<double> point;
};

// For weighted models the seed also determines the weights, so equal arguments describe the same
// model.
PeakModel peak_model(const std::string& peak, std::uint64_t n_events, bool weighted, bool exponential_first,
                     std::uint64_t seed = 7);

}  // namespace qx::unbinned::testing
