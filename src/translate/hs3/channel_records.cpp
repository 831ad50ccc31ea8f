// The records of a binned channel: axes, samples with their data, the
// modifiers (dispatched on their "type" text) with their payloads and data.
// Apart from the axes of observed data, all of them are read from a
// distribution's free-form value (see distribution_reader.cpp).
#include <array>
#include <string>
#include <utility>

#include "core/json/enums.hpp"
#include "core/json/value_reader.hpp"
#include "translate/hs3/reader.hpp"
#include "translate/hs3/tag_scan.hpp"

namespace qx::translate::hs3 {

namespace json = core::json;

namespace {

// The keys of Hs3Axis in declared field order.
constexpr std::array<std::string_view, 5> kAxisKeys = {"name", "min", "max", "nbins", "edges"};

}  // namespace

// The position in kAxisKeys is cast straight to the enum, so the table and Hs3AxisField must keep
// the same order: "nbins" is found at 3 and becomes the field with value 3. A key that is not in
// the table gives Skip.
Hs3AxisField deserialize_hs3_axis_field(std::string_view key) {
  for (std::size_t i = 0; i < kAxisKeys.size(); ++i) {
    if (kAxisKeys[i] == key) return static_cast<Hs3AxisField>(i);
  }
  return Hs3AxisField::Skip;
}

const json::Record<Hs3Axis>& json_describe(json::Tag<Hs3Axis>) {
  using F = Hs3AxisField;
  // The reverse of deserialize_hs3_axis_field: field names come from the same table, so the two
  // cannot drift apart in spelling.
  auto key = [](F f) { return std::string(kAxisKeys[static_cast<std::size_t>(f)]); };
  // Built on the first call and kept for the rest of the program, which is why a reference can be
  // returned. The other records here follow the same pattern.
  static const auto r = json::record<Hs3Axis>("struct Hs3Axis")
                            .field(key(F::Name), &Hs3Axis::name)
                            .field(key(F::Min), &Hs3Axis::min, json::defaulted)
                            .field(key(F::Max), &Hs3Axis::max, json::defaulted)
                            .custom(key(F::Nbins), json::Presence::OptionalDefaulted,
                                    [](json::Reader& rd, Hs3Axis& a) {
                                      json::Token kind;
                                      // The token is only looked at, not consumed, so that either
                                      // branch below can still read it.
                                      if (!rd.peek(kind)) return false;
                                      // An explicit null clears the count, and it has to be
                                      // consumed here for the reader to move past it.
                                      if (kind == json::Token::Null) {
                                        a.nbins.reset();
                                        return rd.read_null();
                                      }
                                      // The count goes through a local, so a failed read leaves
                                      // a.nbins as it was.
                                      std::size_t n = 0;
                                      if (!json::read_count(rd, n)) return false;
                                      a.nbins = n;
                                      return true;
                                    })
                            .field(key(F::Edges), &Hs3Axis::edges, json::defaulted);
  return r;
}

// The errors are defaulted and the contents are not, so a sample may come without uncertainties
// but not without yields.
const json::Record<Hs3SampleData>& json_describe(json::Tag<Hs3SampleData>) {
  static const auto r = json::record<Hs3SampleData>("struct Hs3SampleData")
                            .field("contents", &Hs3SampleData::contents)
                            .field("errors", &Hs3SampleData::errors, json::defaulted);
  return r;
}

// The entries of "modifiers" have no fixed record: for Hs3Modifier, json_describe returns a reader
// object instead, because the fields depend on each entry's type.
const json::Record<Hs3Sample>& json_describe(json::Tag<Hs3Sample>) {
  static const auto r = json::record<Hs3Sample>("struct Hs3Sample")
                            .field("name", &Hs3Sample::name)
                            .field("data", &Hs3Sample::data)
                            .field("modifiers", &Hs3Sample::modifiers);
  return r;
}

const json::Record<Hs3HistFactoryDist>& json_describe(json::Tag<Hs3HistFactoryDist>) {
  static const auto r = json::record<Hs3HistFactoryDist>("struct Hs3HistFactoryDist")
                            .field("name", &Hs3HistFactoryDist::name)
                            .field("type", &Hs3HistFactoryDist::type)
                            .field("axes", &Hs3HistFactoryDist::axes)
                            .field("samples", &Hs3HistFactoryDist::samples);
  return r;
}

const json::Record<Hs3NormSysData>& json_describe(json::Tag<Hs3NormSysData>) {
  static const auto r = json::record<Hs3NormSysData>("struct Hs3NormSysData")
                            .field("hi", &Hs3NormSysData::hi)
                            .field("lo", &Hs3NormSysData::lo);
  return r;
}

const json::Record<Hs3HistoTemplate>& json_describe(json::Tag<Hs3HistoTemplate>) {
  static const auto r =
      json::record<Hs3HistoTemplate>("struct Hs3HistoTemplate").field("contents", &Hs3HistoTemplate::contents);
  return r;
}

const json::Record<Hs3HistoSysData>& json_describe(json::Tag<Hs3HistoSysData>) {
  static const auto r = json::record<Hs3HistoSysData>("struct Hs3HistoSysData")
                            .field("hi", &Hs3HistoSysData::hi)
                            .field("lo", &Hs3HistoSysData::lo);
  return r;
}

const json::Record<Hs3ShapeSysData>& json_describe(json::Tag<Hs3ShapeSysData>) {
  static const auto r = json::record<Hs3ShapeSysData>("struct Hs3ShapeSysData").field("vals", &Hs3ShapeSysData::vals);
  return r;
}

namespace {

using M = Hs3Modifier;

// The payload records. "type" is none of their fields: it chose the record
// and is passed over.
constexpr std::string_view kTagRead = "the tag that chose this record";

// Takes a single "parameter", as normsys, histosys and lumi do; staterror and shapesys take a
// "parameters" list.
const json::Record<M::NormFactor>& normfactor_record() {
  static const auto r = json::record<M::NormFactor>("struct NormFactor")
                            .field("name", &M::NormFactor::name)
                            .field("parameter", &M::NormFactor::parameter)
                            .ignored("type", kTagRead);
  return r;
}

// Both ways of giving the constraint, "constraint_name" and "constraint", are defaulted, and
// read_hs3_modifier makes no further check on them for this kind.
const json::Record<M::NormSys>& normsys_record() {
  static const auto r = json::record<M::NormSys>("struct NormSys")
                            .field("name", &M::NormSys::name)
                            .field("parameter", &M::NormSys::parameter)
                            .field("constraint_name", &M::NormSys::constraint_name, json::defaulted)
                            .field("data", &M::NormSys::data)
                            .field("constraint", &M::NormSys::constraint, json::defaulted)
                            .field("interpolation", &M::NormSys::interpolation, json::defaulted)
                            .ignored("type", kTagRead);
  return r;
}

// Both constraint fields are defaulted because either may stand alone. The record cannot express
// that one of them is needed, so read_hs3_modifier checks it after the read.
const json::Record<M::HistoSys>& histosys_record() {
  static const auto r = json::record<M::HistoSys>("struct HistoSys")
                            .field("name", &M::HistoSys::name)
                            .field("parameter", &M::HistoSys::parameter)
                            .field("constraint_name", &M::HistoSys::constraint_name, json::defaulted)
                            .field("data", &M::HistoSys::data)
                            .field("constraint", &M::HistoSys::constraint, json::defaulted)
                            .field("interpolation", &M::HistoSys::interpolation, json::defaulted)
                            .ignored("type", kTagRead);
  return r;
}

// Unlike in shapesys, "constraint_type" is not defaulted here. There is no "data" field either:
// the widths come from the sample's own errors.
const json::Record<M::StatError>& staterror_record() {
  static const auto r = json::record<M::StatError>("struct StatError")
                            .field("name", &M::StatError::name)
                            .field("parameters", &M::StatError::parameters)
                            .field("constraint_type", &M::StatError::constraint_type)
                            .field("constraint", &M::StatError::constraint, json::defaulted)
                            .ignored("type", kTagRead);
  return r;
}

// Only the name and the parameter list lack a default, so a shapesys without "data" still gets
// through this record.
const json::Record<M::ShapeSys>& shapesys_record() {
  static const auto r = json::record<M::ShapeSys>("struct ShapeSys")
                            .field("name", &M::ShapeSys::name)
                            .field("parameters", &M::ShapeSys::parameters)
                            .field("constraint_type", &M::ShapeSys::constraint_type, json::defaulted)
                            .field("data", &M::ShapeSys::data, json::defaulted)
                            .field("constraint", &M::ShapeSys::constraint, json::defaulted)
                            .ignored("type", kTagRead);
  return r;
}

// The parameters may come as a list or as a single "parameter". Both are defaulted, so an entry
// with neither also passes this record, and code that uses the payload has to allow for that.
const json::Record<M::ShapeFactor>& shapefactor_record() {
  static const auto r = json::record<M::ShapeFactor>("struct ShapeFactor")
                            .field("name", &M::ShapeFactor::name)
                            .field("parameters", &M::ShapeFactor::parameters, json::defaulted)
                            .field("parameter", &M::ShapeFactor::parameter, json::defaulted)
                            .ignored("type", kTagRead);
  return r;
}

// Takes no "data" and no "constraint", only the optional name of the constraint term.
const json::Record<M::Lumi>& lumi_record() {
  static const auto r = json::record<M::Lumi>("struct Lumi")
                            .field("name", &M::Lumi::name)
                            .field("parameter", &M::Lumi::parameter)
                            .field("constraint_name", &M::Lumi::constraint_name, json::defaulted)
                            .ignored("type", kTagRead);
  return r;
}

// Reads one payload kind and stores it in the modifier. The payload is filled in a local and moved
// over only when the whole record was read, so a failure leaves out.value untouched.
template <class Alt>
bool read_payload(const json::Record<Alt>& rec, json::Reader& sub, Hs3Modifier& out) {
  Alt payload{};
  if (!rec.read(sub, payload)) return false;
  out.value = std::move(payload);
  return true;
}

}  // namespace

// Reads a modifier in two passes. The "type" key may follow the fields whose meaning it decides,
// so the raw text of the value is taken first, scanned for the type, and then read from its start
// with the record of that type.
bool read_hs3_modifier(json::Reader& r, Hs3Modifier& out) {
  std::string_view raw;
  if (!detail::take_raw_value(r, raw)) return false;
  std::string type;
  bool found = false;
  std::string slip;
  {
    // The scan uses a reader of its own, so its error has to be carried over to r, the only reader
    // the caller sees.
    json::Reader scan(raw, json::buffered_options(r));
    if (!detail::find_type_text(scan, type, found, slip)) return json::detail::adopt_error(r, scan);
  }
  // A modifier with no type is an error, whereas one with an unfamiliar type is kept as Unknown
  // below.
  if (!found) return detail::fail_without_type(r, slip);

  // A fresh reader over the same text, since the scan has already moved through it.
  json::Reader sub(raw, json::buffered_options(r));
  bool ok = false;
  // The type must match exactly, letter case included: "NormSys" is not taken for "normsys" and
  // ends up as Unknown.
  if (type == "normfactor") {
    ok = read_payload(normfactor_record(), sub, out);
  } else if (type == "normsys") {
    ok = read_payload(normsys_record(), sub, out);
  } else if (type == "histosys") {
    ok = read_payload(histosys_record(), sub, out);
    // Exports name the constraint term, or give its kind alone ("constraint":
    // "Gauss"); one of the two must be there.
    const auto* h = out.get_if<Hs3Modifier::HistoSys>();
    // ok is tested first so that an earlier failure keeps its own error, and because out may then
    // still hold an older value. When both are absent, the error names "constraint_name", although
    // "constraint" would have satisfied the check too.
    if (ok && h != nullptr && !h->constraint_name && !h->constraint) {
      ok = json::detail::fail_missing_field(sub, "constraint_name");
    }
  } else if (type == "shapesys") {
    ok = read_payload(shapesys_record(), sub, out);
  } else if (type == "shapefactor") {
    ok = read_payload(shapefactor_record(), sub, out);
  } else if (type == "staterror") {
    ok = read_payload(staterror_record(), sub, out);
  } else if (type == "lumi") {
    ok = read_payload(lumi_record(), sub, out);
  } else {
    // An unfamiliar type does not fail the read. The whole value is kept as generic JSON, its
    // "type" included, and it is left to the code that uses the modifier to decide what to do with
    // it.
    Hs3Modifier::Unknown unknown;
    ok = json::read_json_value(sub, unknown.value);
    if (ok) out.value = std::move(unknown);
  }
  // The failure was recorded in sub, so it is handed to r before returning false; otherwise the
  // caller would see a failure without its reason.
  if (!ok) return json::detail::adopt_error(r, sub);
  return true;
}

// Returns a reader object where the other overloads return a record, which lets lists of modifiers
// go through the same json::read_value as everything else.
const Hs3ModifierReader& json_describe(json::Tag<Hs3Modifier>) {
  static const Hs3ModifierReader reader;
  return reader;
}

// These functions give callers a plain entry point for each type. The type of out alone decides
// what json::read_value expects, so a new type needs its json_describe before it can be read this
// way.
bool read_hs3_modifiers(json::Reader& r, std::vector<Hs3Modifier>& out) { return json::read_value(r, out); }
bool read_hs3_samples(json::Reader& r, std::vector<Hs3Sample>& out) { return json::read_value(r, out); }
bool read_hs3_sample_data(json::Reader& r, Hs3SampleData& out) { return json::read_value(r, out); }
bool read_hs3_axes(json::Reader& r, std::vector<Hs3Axis>& out) { return json::read_value(r, out); }
bool read_hs3_normsys_data(json::Reader& r, Hs3NormSysData& out) { return json::read_value(r, out); }
bool read_hs3_histosys_data(json::Reader& r, Hs3HistoSysData& out) { return json::read_value(r, out); }
bool read_hs3_histo_template(json::Reader& r, Hs3HistoTemplate& out) { return json::read_value(r, out); }
bool read_hs3_shapesys_data(json::Reader& r, Hs3ShapeSysData& out) { return json::read_value(r, out); }

}  // namespace qx::translate::hs3
