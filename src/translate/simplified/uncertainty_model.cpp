// The uncertainty model's reader and writer. The "kind" may stand anywhere
// among the keys: the other members are held until the object ends and then
// read as the fields of the form the kind names (core/json/enums.hpp). The
// covariance form's keys go through their identifier table (identifiers.hpp).
#include "core/json/value_builders.hpp"
#include "translate/simplified/identifiers.hpp"
#include "translate/simplified/record_readers.hpp"

namespace qx::translate::simplified {

namespace json = core::json;

namespace {


// The table is a function-local static, built once on the first call, so the reference given to
// the tagged reader below stays valid for the rest of the run. "components" is marked defaulted,
// unlike the fields of a component, which have no such mark.
const json::Record<SimplifiedBasisModel>& basis_record() {
  static const auto r = json::record<SimplifiedBasisModel>("struct variant SimplifiedUncertaintyModel::Basis")
                            .field("components", &SimplifiedBasisModel::components, json::defaulted);
  return r;
}

// The array form of the covariance model ([total, stat?]).
const json::Record<SimplifiedCovarianceModel>& covariance_record() {
  // In the array form a value is known by its position alone, so the order of the two field calls
  // is part of the format: the total comes first, the optional statistical part second.
  static const auto r = json::record<SimplifiedCovarianceModel>("struct variant SimplifiedUncertaintyModel::Covariance")
                            .field("total_covariance", &SimplifiedCovarianceModel::total_covariance)
                            .field("stat_covariance", &SimplifiedCovarianceModel::stat_covariance, json::defaulted);
  return r;
}

// The members beside "kind" arrive as one buffered object or array.
bool read_covariance(json::Reader& r, SimplifiedUncertaintyModel& out) {
  json::Token kind;
  if (!r.peek(kind)) return false;
  // Both forms fill this local model and move it into `out` only after the whole read has
  // succeeded, so a failed read leaves `out` as it was.
  SimplifiedCovarianceModel model;
  if (kind == json::Token::Array) {
    if (!covariance_record().read(r, model)) return false;
    out = std::move(model);
    return true;
  }
  if (!r.begin_object()) return false;
  // One flag per name in kCovarianceFieldNames, indexed by the result of match_covariance_field.
  // Index 0 is total_covariance; the other index is read into stat_covariance, so the order of the
  // name table matters here.
  bool seen[kCovarianceFieldNames.size()] = {};
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    const std::size_t field = SimplifiedUncertaintyModelIdentifier::match_covariance_field(key);
    // kIgnore stands for a key that matched no name, and here it ends the read with an error. The
    // test has to come before `field` is used as an index into `seen`.
    if (field == SimplifiedUncertaintyModelIdentifier::kIgnore) {
      return json::detail::fail_unknown_key(r, key, kCovarianceFieldNames);
    }
    if (seen[field]) return json::detail::fail_duplicate_field(r, kCovarianceFieldNames[field]);
    seen[field] = true;
    const bool ok =
        field == 0 ? json::read_value(r, model.total_covariance) : json::read_value(r, model.stat_covariance);
    if (!ok) return false;
  }
  // The loop ends both after the last key and on a reader error; failed() tells the two apart
  // before the object is closed.
  if (r.failed() || !r.end_object()) return false;
  // Only the total is required. Without a "stat_covariance" key the optional simply stays empty.
  if (!seen[0]) return json::detail::fail_missing_field(r, kCovarianceFieldNames[0]);
  out = std::move(model);
  return true;
}

json::Value rows_value(const Rows& rows) { return json::f64_matrix(rows); }

}  // namespace

const json::Record<SimplifiedBasisComponent>& json_describe(json::Tag<SimplifiedBasisComponent>) {
  static const auto r = json::record<SimplifiedBasisComponent>("struct SimplifiedBasisComponent")
                            .field("name", &SimplifiedBasisComponent::name)
                            .field("hi", &SimplifiedBasisComponent::hi)
                            .field("lo", &SimplifiedBasisComponent::lo);
  return r;
}

// The basis form is read through a record table, the covariance form through a function, because
// its keys must pass through the identifier table.
const json::TaggedEnum<SimplifiedUncertaintyModel>& json_describe(json::Tag<SimplifiedUncertaintyModel>) {
  static const auto r = json::TaggedEnum<SimplifiedUncertaintyModel>("SimplifiedUncertaintyModel", "kind")
                            .tag_reader(&deserialize_uncertainty_model_kind)
                            .variant("basis", basis_record())
                            .variant("covariance", &read_covariance);
  return r;
}

json::Value SimplifiedUncertaintyModel::serialize() const {
  json::Value out = json::Value::object();
  if (const auto* b = basis()) {
    json::Value components = json::Value::array();
    // Keys are set in ascending byte order here and in the covariance branch below, as the written
    // form demands: hi, lo, name, then components, kind.
    for (const auto& c : b->components) {
      components.push_back(
          json::Value::object({{"hi", json::f64_array(c.hi)}, {"lo", json::f64_array(c.lo)}, {"name", c.name}}));
    }
    out["components"] = std::move(components);
    out["kind"] = "basis";
    return out;
  }
  // The variant has just two alternatives, so once basis() has returned null, covariance() can be
  // dereferenced.
  const SimplifiedCovarianceModel& c = *covariance();
  out["kind"] = "covariance";
  out["stat_covariance"] = c.stat_covariance ? rows_value(*c.stat_covariance) : json::Value(nullptr);
  out["total_covariance"] = rows_value(c.total_covariance);
  return out;
}

}  // namespace qx::translate::simplified
