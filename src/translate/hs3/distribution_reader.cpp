// The "distributions" list: each element read whole into a free-form value,
// dispatched on its "type" text, and its record read from that value; the
// constraint-term records and the unbinned extension records.
#include <string>
#include <utility>

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/value_reader.hpp"
#include "translate/hs3/reader.hpp"
#include "translate/hs3/tag_scan.hpp"

namespace qx::translate::hs3 {

namespace json = core::json;

namespace {

// A number, or the name of what gives the value.
bool read_name_or_number(json::Reader& r, Hs3NameOrNumber& out) {
  // The kind of the next token is looked at first because the two alternatives need different read
  // calls: "sigma": 0.1 ends as the double 0.1, "sigma": "width" as the string "width".
  json::Token kind;
  if (!r.peek(kind)) return false;
  if (kind == json::Token::String) {
    std::string text;
    if (!r.read_text(text)) return false;
    // Assigning a string or a double selects the matching alternative of the variant. `out` is
    // written only after its read has succeeded, so a failed read leaves it as it was.
    out = std::move(text);
    return true;
  }
  // Null, a boolean, an array or an object is refused here, so a term never gets past this
  // function with neither a name nor a number.
  if (kind != json::Token::Number) return r.invalid_type("a number or a name");
  double v = 0.0;
  if (!r.read_f64(v)) return false;
  out = v;
  return true;
}

// Shared by the Gaussian and the log-normal term, whose records have the same five members; a
// `Dist` without one of them does not compile. `mean` and `sigma` go through a custom step because
// each may be text or a number. Both are marked required, so the 0.0 that the struct gives `sigma`
// is not meant to stand in for an absent key.
template <class Dist>
json::Record<Dist> width_term_record(std::string_view type_name) {
  return json::record<Dist>(std::string(type_name))
      .field("name", &Dist::name)
      .field("type", &Dist::type)
      .field("x", &Dist::x)
      .custom("mean", json::Presence::Required, [](json::Reader& r, Dist& d) { return read_name_or_number(r, d.mean); })
      .custom("sigma", json::Presence::Required,
              [](json::Reader& r, Dist& d) { return read_name_or_number(r, d.sigma); });
}

}  // namespace

const json::Record<Hs3GaussianDist>& json_describe(json::Tag<Hs3GaussianDist>) {
  // A function-local static is built once, on the first call, and lives until the program ends.
  // That is why a reference to it can be returned, here and in the other descriptions below.
  static const auto r = width_term_record<Hs3GaussianDist>("struct Hs3GaussianDist");
  return r;
}

const json::Record<Hs3PoissonDist>& json_describe(json::Tag<Hs3PoissonDist>) {
  // `mean` is a plain string in this record, so it is read as an ordinary field: unlike the two
  // terms with a width, a Poisson term has no number alternative for it.
  static const auto r = json::record<Hs3PoissonDist>("struct Hs3PoissonDist")
                            .field("name", &Hs3PoissonDist::name)
                            .field("type", &Hs3PoissonDist::type)
                            .field("x", &Hs3PoissonDist::x)
                            .field("mean", &Hs3PoissonDist::mean);
  return r;
}

const json::Record<Hs3LogNormalDist>& json_describe(json::Tag<Hs3LogNormalDist>) {
  static const auto r = width_term_record<Hs3LogNormalDist>("struct Hs3LogNormalDist");
  return r;
}

// ---------------------------------------------------------------- unbinned

const json::Record<Hs3UnbinnedDist>& json_describe(json::Tag<Hs3UnbinnedDist>) {
  // Only `data_source` may be left off; a channel has to give its observables and processes,
  // though nothing here asks for either list to have entries.
  static const auto r = json::record<Hs3UnbinnedDist>("struct Hs3UnbinnedDist")
                            .field("name", &Hs3UnbinnedDist::name)
                            .field("type", &Hs3UnbinnedDist::type)
                            .field("observables", &Hs3UnbinnedDist::observables)
                            .field("processes", &Hs3UnbinnedDist::processes)
                            .field("data_source", &Hs3UnbinnedDist::data_source, json::defaulted);
  return r;
}

const json::Record<Hs3UnbinnedObservable>& json_describe(json::Tag<Hs3UnbinnedObservable>) {
  // `min` and `max` carry no default mark, so the zeros in the struct are not used for missing
  // bounds. Their order is not compared here: a range with `min` above `max` is read as written.
  static const auto r = json::record<Hs3UnbinnedObservable>("struct Hs3UnbinnedObservable")
                            .field("name", &Hs3UnbinnedObservable::name)
                            .field("min", &Hs3UnbinnedObservable::min)
                            .field("max", &Hs3UnbinnedObservable::max)
                            .field("expr", &Hs3UnbinnedObservable::expr, json::defaulted);
  return r;
}

const json::Record<Hs3UnbinnedProcess>& json_describe(json::Tag<Hs3UnbinnedProcess>) {
  // `pdf` and `yield` are records of their own, read through their descriptions below, so one
  // process is read three records deep, down to the rate modifiers of its yield.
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
  // `components` is a list of this same record, so reading a density made of others comes back to
  // this description once per nested level. Which fields belong to which `type` is not checked
  // here; a density with fields of another kind is read and held.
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
  // Only `type` has to be present, since a yield given by `value` needs no `parameter` and the
  // reverse. Whether the fields given fit the `type` is not tested here.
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
  // All four keys are required, so a `lo` or `hi` of 0 in the result was written in the document
  // and is not the struct's default.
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

// This and the four readers after it read one part of an unbinned channel on its own. The type of
// `out` selects the description, so a part is held to the same rules as inside a whole channel.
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
bool read_hs3_unbinned_data_source(json::Reader& r, Hs3UnbinnedDataSource& out) { return json::read_value(r, out); }

// ---------------------------------------------------------------- dispatch

namespace {

enum class Kind { HistFactory, Gaussian, Poisson, LogNormal, Unbinned, Unknown };

// The match is exact, including case: "Gaussian_dist" gives Unknown and the entry is then kept as
// a free-form value instead of failing. A new kind needs a line here, a case in read_kind and an
// alternative in Hs3Distribution::Variant.
Kind kind_of(std::string_view tag) {
  if (tag == "histfactory_dist") return Kind::HistFactory;
  if (tag == "gaussian_dist") return Kind::Gaussian;
  if (tag == "poisson_dist") return Kind::Poisson;
  if (tag == "lognormal_dist") return Kind::LogNormal;
  if (tag == "tarvelin_unbinned_dist") return Kind::Unbinned;
  return Kind::Unknown;
}

template <class Dist>
bool read_as(json::Reader& sub, Hs3Distribution& out) {
  // Read into a local first, so `out` keeps its old value when the record is refused halfway. The
  // type of `dist` then decides which alternative the variant holds.
  Dist dist{};
  if (!json::read_value(sub, dist)) return false;
  out.value = std::move(dist);
  return true;
}

bool read_kind(Kind kind, json::Reader& sub, Hs3Distribution& out) {
  switch (kind) {
    case Kind::HistFactory:
      return read_as<Hs3HistFactoryDist>(sub, out);
    case Kind::Gaussian:
      return read_as<Hs3GaussianDist>(sub, out);
    case Kind::Poisson:
      return read_as<Hs3PoissonDist>(sub, out);
    case Kind::LogNormal:
      return read_as<Hs3LogNormalDist>(sub, out);
    case Kind::Unbinned:
      return read_as<Hs3UnbinnedDist>(sub, out);
    // Unknown has no record to read. It returns false without putting an error into `sub`, so a
    // caller must sort it out beforehand, as read_hs3_distribution does; otherwise it would pass
    // on a failure that has no message.
    case Kind::Unknown:
      break;
  }
  return false;
}

// A reader over the raw text of one distribution, checked when it was taken:
// no positions of its own, numbers read as the document reads them.
json::ReaderOptions raw_options(const json::Reader& parent) {
  json::ReaderOptions options;
  options.positionless = true;
  options.buffered = json::ReaderOptions::Buffered::Value;
  return options;
}

}  // namespace

// A distribution of a known kind is read as its record straight from its
// text: a key it does not declare, or one given twice, is refused there.
// (Read from a free-form value instead, a repeated key would keep its last
// value without a word.) Any other kind is held as a free-form value.
bool read_hs3_distribution(json::Reader& r, Hs3Distribution& out) {
  json::Token token;
  if (!r.peek(token)) return false;
  if (token == json::Token::Object) {
    // Binned channels carry nearly all of a document: one is read straight
    // from the document text, by a reader that checks everything it passes
    // over and knows the nesting around it, before anything else is tried.
    json::ReaderOptions options = raw_options(r);
    // This reader starts in the middle of the document, so form and depth are taken over from `r`.
    // Its text has not been walked yet, unlike the `raw` text used further down, which is why
    // skipped parts are checked here.
    options.form = r.options().form;
    options.check_skipped = true;
    options.depth = r.depth();
    // Offsets of `direct` count from `start`. If the element begins at 1200 and `direct` stops at
    // 950, `r` moves on to 2150.
    const std::size_t start = r.offset();
    json::Reader direct(r.input().substr(start), options);
    Hs3HistFactoryDist channel;
    // The type is tested after the read, because an entry of another type with the same keys would
    // also fit the record. When either test fails, the error of `direct` is dropped and `r` has
    // not moved, so the general path below starts again at the same element.
    if (json::read_value(direct, channel) && channel.type == "histfactory_dist") {
      r.advance_to(start + direct.offset());
      out.value = std::move(channel);
      return true;
    }
  }
  std::string_view raw;
  if (!detail::take_raw_value(r, raw)) return false;  // syntax faults keep their place
  std::string tag;
  bool found = false;
  std::string slip;
  {
    // "type" may stand after other keys, so it is looked up in a pass of its own before a record
    // can be chosen. A false return is a failure of the scan; `found` left false means the scan
    // ended without a type text.
    json::Reader scan(raw, raw_options(r));
    if (!detail::find_type_text(scan, tag, found, slip)) return json::detail::adopt_error(r, scan);
  }
  if (!found) return detail::fail_without_type(r, slip);

  const Kind kind = kind_of(tag);
  // A binned channel that failed the direct attempt comes here too and is read a second time. This
  // second read supplies the error the user sees, handed from the sub-reader to `r`.
  if (kind != Kind::Unknown) {
    json::Reader direct(raw, raw_options(r));
    if (!read_kind(kind, direct, out)) return json::detail::adopt_error(r, direct);
    return true;
  }
  JsonValue value;
  json::Reader whole(raw, raw_options(r));
  if (!json::read_json_value(whole, value)) return json::detail::adopt_error(r, whole);
  // An unrecognised type is a successful read: the entry keeps its place in the list, and refusing
  // it is left to the resolution.
  out.value = Hs3Distribution::Unknown{std::move(value)};
  return true;
}

const Hs3DistributionReader& json_describe(json::Tag<Hs3Distribution>) {
  // A distribution has no fixed set of fields, so its description is a reader object instead of a
  // field record.
  static const Hs3DistributionReader reader;
  return reader;
}

bool read_hs3_distributions(json::Reader& r, std::vector<Hs3Distribution>& out) { return json::read_value(r, out); }

}  // namespace qx::translate::hs3
