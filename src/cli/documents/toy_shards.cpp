// Toy shard merging.
#include "cli/documents/toy_shards.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/rng/seeds.hpp"

namespace qx::cli::documents {

namespace {

using core::json::Value;
using support::cmd_fail;

// A missing member, or any member of a non-object, reads as null.
const Value& shard_member(const Value& obj, const char* key) {
  static const Value kNull;
  const Value* m = obj.find(key);
  return m != nullptr ? *m : kNull;
}

std::uint64_t count_at(const Value& obj, const char* key) {
  const Value& v = shard_member(obj, key);
  return v.is_number_unsigned() ? v.as_u64() : 0;
}

struct ToyRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // saturates rather than wraps
};

ToyRange toy_range(const Value& doc) {
  const Value& shard = shard_member(doc, "shard");
  std::uint64_t begin = 0;
  std::uint64_t n = 0;
  if (shard.is_object()) {
    begin = count_at(shard, "shard_start");
    n = count_at(shard, "shard_n_toys");
  } else {
    n = count_at(shard_member(doc, "results"), "n_toys");
  }
  const std::uint64_t end = n > UINT64_MAX - begin ? UINT64_MAX : begin + n;
  return {begin, end};
}

std::string range_text(const ToyRange& r) { return "[" + std::to_string(r.begin) + ".." + std::to_string(r.end) + ")"; }

double rate(std::uint64_t num, std::uint64_t den) {
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

}  // namespace

bool same_json(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::object: {
      if (a.size() != b.size()) return false;
      for (const auto& [key, member] : a.items()) {
        const Value* other = b.find(key);
        if (other == nullptr || !same_json(member, *other)) return false;
      }
      return true;
    }
    case Value::Kind::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

support::CmdResult<Value> merge_toy_shards(std::vector<ShardDocument> shards) {
  // Toys drawn under another seed derivation are other toys: a shard of an
  // earlier version would repeat or miss toys of this one without a trace.
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const Value& version = shard_member(shard_member(shards[i].doc, "gen"), "stream_version");
    const std::string where = "shard " + std::to_string(i) + " (" + shards[i].path.string() + ")";
    if (version.is_null()) {
      return cmd_fail(where + " has no `gen.stream_version`: it was written before toy streams were derived from " +
                      "(seed, toy index) and cannot be merged; rerun it");
    }
    if (!version.is_number_unsigned() || version.as_u64() != core::rng::kStreamVersion) {
      return cmd_fail(where + " has `gen.stream_version` " + core::json::json_to_string_pretty(version) + ", expected " +
                      std::to_string(core::rng::kStreamVersion) + "; rerun it");
    }
  }
  const Value gen = shard_member(shards.front().doc, "gen");
  for (std::size_t i = 1; i < shards.size(); ++i) {
    if (!same_json(shard_member(shards[i].doc, "gen"), gen)) {
      return cmd_fail("shard " + std::to_string(i) + " has different gen config than shard 0");
    }
  }
  // Shards of different models (or of one model read by different program
  // versions) would merge toys that do not belong together. A member absent
  // from either document is not compared.
  const auto differs = [](const Value& a, const Value& b) { return !a.is_null() && !b.is_null() && !same_json(a, b); };
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const Value& first = shards.front().doc;
    const Value& doc = shards[i].doc;
    std::string key;
    for (const char* k : {"input_schema_version", "parameter_names", "poi_index"}) {
      if (key.empty() && differs(shard_member(doc, k), shard_member(first, k))) key = k;
    }
    if (key.empty() && differs(shard_member(shard_member(doc, "results"), "poi_true"),
                               shard_member(shard_member(first, "results"), "poi_true"))) {
      key = "results.poi_true";
    }
    if (!key.empty()) {
      return cmd_fail("shard " + std::to_string(i) + " (" + shards[i].path.string() +
                      ") has a different configuration than shard 0 (" + shards.front().path.string() + "): `" + key +
                      "` differs");
    }
  }
  // Two copies of one shard, or shards cut from different splits, would
  // count some toys twice.
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const ToyRange a = toy_range(shards[i].doc);
    for (std::size_t j = i + 1; j < shards.size(); ++j) {
      const ToyRange b = toy_range(shards[j].doc);
      if (a.begin < b.end && b.begin < a.end) {
        return cmd_fail("shard files " + shards[i].path.string() + " and " + shards[j].path.string() +
                        " overlap: toys " + range_text(a) + " and " + range_text(b));
      }
    }
  }
  std::stable_sort(shards.begin(), shards.end(), [](const ShardDocument& x, const ShardDocument& y) {
    return count_at(shard_member(x.doc, "shard"), "shard_start") <
           count_at(shard_member(y.doc, "shard"), "shard_start");
  });

  std::uint64_t n_toys = 0, n_converged = 0, n_nonconverged = 0, n_validation = 0, n_computation = 0;
  Value poi_hat = Value::array(), poi_sigma = Value::array(), nll = Value::array(), converged = Value::array();
  Value entries = Value::array();
  for (const ShardDocument& s : shards) {
    const Value& results = shard_member(s.doc, "results");
    n_toys += count_at(results, "n_toys");
    n_converged += count_at(results, "n_converged");
    n_nonconverged += count_at(results, "n_nonconverged");
    n_validation += count_at(results, "n_validation_error");
    n_computation += count_at(results, "n_computation_error");
    for (auto [key, target] : {std::pair{"poi_hat", &poi_hat}, std::pair{"poi_sigma", &poi_sigma},
                               std::pair{"nll", &nll}, std::pair{"converged", &converged}}) {
      const Value& list = shard_member(results, key);
      if (!list.is_array()) continue;
      for (const auto& v : list) target->push_back(v);
    }
    entries.push_back(Value::object({{"n_computation_error", shard_member(results, "n_computation_error")},
                                     {"n_converged", shard_member(results, "n_converged")},
                                     {"n_nonconverged", shard_member(results, "n_nonconverged")},
                                     {"n_validation_error", shard_member(results, "n_validation_error")},
                                     {"shard", shard_member(s.doc, "shard")}}));
  }

  // More validation errors than toys leaves no toy to fit: no rate.
  Value fittable = nullptr;
  if (n_validation <= n_toys) fittable = core::json::f64_value(rate(n_converged, n_toys - n_validation));

  Value results = Value::object({{"converged", std::move(converged)},
                                 {"fittable_convergence", std::move(fittable)},
                                 {"n_computation_error", n_computation},
                                 {"n_converged", n_converged},
                                 {"n_error", n_validation + n_computation},
                                 {"n_nonconverged", n_nonconverged},
                                 {"n_toys", n_toys},
                                 {"n_validation_error", n_validation},
                                 {"nll", std::move(nll)},
                                 {"overall_convergence", core::json::f64_value(rate(n_converged, n_toys))},
                                 {"poi_hat", std::move(poi_hat)},
                                 {"poi_sigma", std::move(poi_sigma)},
                                 {"poi_true", shard_member(shard_member(shards.front().doc, "results"), "poi_true")}});
  return Value::object({{"gen", gen},
                        {"merged", true},
                        {"n_shards", static_cast<std::uint64_t>(shards.size())},
                        {"results", std::move(results)},
                        {"shards", std::move(entries)}});
}

}  // namespace qx::cli::documents
