// The "distributions" list: each element read whole into a free-form value,
// dispatched on its "type" text, and its record read from that value; the
// constraint-term records and the unbinned extension records.
#include <string>
#include <utility>

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/value_reader.hpp"
#include "translate/hs3/reader.hpp"

namespace qx::translate::hs3 {

namespace json = core::json;

const json::Record<Hs3GaussianDist>& json_describe(json::Tag<Hs3GaussianDist>) {
  static const auto r = json::record<Hs3GaussianDist>("struct Hs3GaussianDist")
                            .field("name", &Hs3GaussianDist::name)
                            .field("type", &Hs3GaussianDist::type)
                            .field("x", &Hs3GaussianDist::x)
                            .field("mean", &Hs3GaussianDist::mean)
                            .field("sigma", &Hs3GaussianDist::sigma);
  return r;
}

const json::Record<Hs3PoissonDist>& json_describe(json::Tag<Hs3PoissonDist>) {
  static const auto r = json::record<Hs3PoissonDist>("struct Hs3PoissonDist")
                            .field("name", &Hs3PoissonDist::name)
                            .field("type", &Hs3PoissonDist::type)
                            .field("x", &Hs3PoissonDist::x)
                            .field("mean", &Hs3PoissonDist::mean);
  return r;
}

const json::Record<Hs3LogNormalDist>& json_describe(json::Tag<Hs3LogNormalDist>) {
  static const auto r = json::record<Hs3LogNormalDist>("struct Hs3LogNormalDist")
                            .field("name", &Hs3LogNormalDist::name)
                            .field("type", &Hs3LogNormalDist::type)
                            .field("x", &Hs3LogNormalDist::x)
                            .field("mean", &Hs3LogNormalDist::mean)
                            .field("sigma", &Hs3LogNormalDist::sigma);
  return r;
}

// ---------------------------------------------------------------- unbinned

const json::Record<Hs3UnbinnedDist>& json_describe(json::Tag<Hs3UnbinnedDist>) {
  static const auto r = json::record<Hs3UnbinnedDist>("struct Hs3UnbinnedDist")
                            .field("name", &Hs3UnbinnedDist::name)
                            .field("type", &Hs3UnbinnedDist::type)
                            .field("observables", &Hs3UnbinnedDist::observables)
                            .field("processes", &Hs3UnbinnedDist::processes)
                            .field("data_source", &Hs3UnbinnedDist::data_source, json::defaulted);
  return r;
}

const json::Record<Hs3UnbinnedObservable>& json_describe(json::Tag<Hs3UnbinnedObservable>) {
  static const auto r = json::record<Hs3UnbinnedObservable>("struct Hs3UnbinnedObservable")
                            .field("name", &Hs3UnbinnedObservable::name)
                            .field("min", &Hs3UnbinnedObservable::min)
                            .field("max", &Hs3UnbinnedObservable::max)
                            .field("expr", &Hs3UnbinnedObservable::expr, json::defaulted);
  return r;
}

const json::Record<Hs3UnbinnedProcess>& json_describe(json::Tag<Hs3UnbinnedProcess>) {
  static const auto r = json::record<Hs3UnbinnedProcess>("struct Hs3UnbinnedProcess")
                            .field("name", &Hs3UnbinnedProcess::name)
                            .field("pdf", &Hs3UnbinnedProcess::pdf)
                            .field("yield", &Hs3UnbinnedProcess::yield);
  return r;
}

// Every optional field but `params` must stand in the array form (it may be
// null there); `params` alone may be left off.
const json::Record<Hs3UnbinnedPdf>& json_describe(json::Tag<Hs3UnbinnedPdf>) {
  using P = Hs3UnbinnedPdf;
  static const auto r = json::record<P>("struct Hs3UnbinnedPdf")
                            .field("type", &P::type)
                            .field("observable", &P::observable)
                            .field("params", &P::params, json::defaulted)
                            .field("components", &P::components)
                            .field("bin_edges", &P::bin_edges)
                            .field("bin_content", &P::bin_content)
                            .field("bandwidth", &P::bandwidth)
                            .field("centers", &P::centers)
                            .field("weights", &P::weights)
                            .field("knots_x", &P::knots_x)
                            .field("knots_y", &P::knots_y)
                            .field("manifest", &P::manifest)
                            .field("context_params", &P::context_params)
                            .field("systematics", &P::systematics);
  return r;
}

const json::Record<Hs3UnbinnedYield>& json_describe(json::Tag<Hs3UnbinnedYield>) {
  static const auto r = json::record<Hs3UnbinnedYield>("struct Hs3UnbinnedYield")
                            .field("type", &Hs3UnbinnedYield::type)
                            .field("value", &Hs3UnbinnedYield::value, json::defaulted)
                            .field("parameter", &Hs3UnbinnedYield::parameter, json::defaulted)
                            .field("base_yield", &Hs3UnbinnedYield::base_yield, json::defaulted)
                            .field("scale", &Hs3UnbinnedYield::scale, json::defaulted)
                            .field("modifiers", &Hs3UnbinnedYield::modifiers, json::defaulted);
  return r;
}

const json::Record<Hs3UnbinnedRateModifier>& json_describe(json::Tag<Hs3UnbinnedRateModifier>) {
  static const auto r = json::record<Hs3UnbinnedRateModifier>("struct Hs3UnbinnedRateModifier")
                            .field("type", &Hs3UnbinnedRateModifier::type)
                            .field("param", &Hs3UnbinnedRateModifier::param)
                            .field("lo", &Hs3UnbinnedRateModifier::lo)
                            .field("hi", &Hs3UnbinnedRateModifier::hi);
  return r;
}

const json::Record<Hs3UnbinnedDataSource>& json_describe(json::Tag<Hs3UnbinnedDataSource>) {
  using S = Hs3UnbinnedDataSource;
  static const auto r = json::record<S>("struct Hs3UnbinnedDataSource")
                            .field("file", &S::file)
                            .field("format", &S::format, json::defaulted)
                            .field("tree", &S::tree, json::defaulted)
                            .field("selection", &S::selection, json::defaulted)
                            .field("weight", &S::weight, json::defaulted);
  return r;
}

bool read_hs3_unbinned_observables(json::Reader& r, std::vector<Hs3UnbinnedObservable>& out) {
  return json::read_value(r, out);
}
bool read_hs3_unbinned_processes(json::Reader& r, std::vector<Hs3UnbinnedProcess>& out) {
  return json::read_value(r, out);
}
bool read_hs3_unbinned_yield(json::Reader& r, Hs3UnbinnedYield& out) { return json::read_value(r, out); }
bool read_hs3_unbinned_rate_modifiers(json::Reader& r, std::vector<Hs3UnbinnedRateModifier>& out) {
  return json::read_value(r, out);
}
bool read_hs3_unbinned_data_source(json::Reader& r, Hs3UnbinnedDataSource& out) {
  return json::read_value(r, out);
}

// ---------------------------------------------------------------- dispatch

namespace {

// Reads the tag's record from the text of the free-form value. Errors of
// that reading have no position; the caller's list places them.
template <class Dist>
bool read_from_value(json::Reader& r, const std::string& text, Hs3Distribution& out) {
  json::Reader sub(text, json::parsed_value_options());
  Dist dist{};
  if (!json::read_value(sub, dist)) return json::detail::adopt_error(r, sub);
  out.value = std::move(dist);
  return true;
}

}  // namespace

bool read_hs3_distribution(json::Reader& r, Hs3Distribution& out) {
  JsonValue value;
  if (!json::read_json_value(r, value)) return false;
  const JsonValue* type = nullptr;
  if (value.is_object()) {
    auto it = value.find("type");
    if (it != value.end() && it->is_string()) type = &*it;
  }
  if (type == nullptr) return r.fail_positionless("missing field `type`");

  const std::string& tag = type->get_ref<const std::string&>();
  if (tag == "histfactory_dist") return read_from_value<Hs3HistFactoryDist>(r, json::value_to_reader_text(value), out);
  if (tag == "gaussian_dist") return read_from_value<Hs3GaussianDist>(r, json::value_to_reader_text(value), out);
  if (tag == "poisson_dist") return read_from_value<Hs3PoissonDist>(r, json::value_to_reader_text(value), out);
  if (tag == "lognormal_dist") return read_from_value<Hs3LogNormalDist>(r, json::value_to_reader_text(value), out);
  if (tag == "tarvelin_unbinned_dist") {
    return read_from_value<Hs3UnbinnedDist>(r, json::value_to_reader_text(value), out);
  }
  out.value = Hs3Distribution::Unknown{std::move(value)};
  return true;
}

const Hs3DistributionReader& json_describe(json::Tag<Hs3Distribution>) {
  static const Hs3DistributionReader reader;
  return reader;
}

bool read_hs3_distributions(json::Reader& r, std::vector<Hs3Distribution>& out) { return json::read_value(r, out); }

}  // namespace qx::translate::hs3
