// Toy shard merging.
#include "cli/documents/toy_shards.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/json/values.hpp"

namespace qx::cli::documents {

namespace {

using support::cmd_fail;

// Built on first use, not before main (nor destroyed at exit) in every run.
const nlohmann::json& null_value() {
  static const nlohmann::json null;
  return null;
}

const nlohmann::json& member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return null_value();
  const auto it = obj.find(key);
  return it == obj.end() ? null_value() : *it;
}

std::uint64_t count_at(const nlohmann::json& obj, const char* key) {
  const nlohmann::json& v = member(obj, key);
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

struct ToyRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // saturates rather than wraps
};

ToyRange toy_range(const nlohmann::json& doc) {
  const nlohmann::json& shard = member(doc, "shard");
  std::uint64_t begin = 0;
  std::uint64_t n = 0;
  if (shard.is_object()) {
    begin = count_at(shard, "shard_start");
    n = count_at(shard, "shard_n_toys");
  } else {
    n = count_at(member(doc, "results"), "n_toys");
  }
  const std::uint64_t end = n > UINT64_MAX - begin ? UINT64_MAX : begin + n;
  return {begin, end};
}

std::string range_text(const ToyRange& r) { return "[" + std::to_string(r.begin) + ".." + std::to_string(r.end) + ")"; }

double rate(std::uint64_t num, std::uint64_t den) {
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

}  // namespace

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  using T = nlohmann::json::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !same_json(it.value(), *other)) return false;
      }
      return true;
    }
    case T::array: {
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

support::CmdResult<nlohmann::json> merge_toy_shards(std::vector<ShardDocument> shards) {
  const nlohmann::json gen = member(shards.front().doc, "gen");
  for (std::size_t i = 1; i < shards.size(); ++i) {
    if (!same_json(member(shards[i].doc, "gen"), gen)) {
      return cmd_fail("shard " + std::to_string(i) + " has different gen config than shard 0");
    }
  }
  // Shards of different models (or of one model read by different program
  // versions) would merge toys that do not belong together. A member absent
  // from either document is not compared.
  const auto differs = [](const nlohmann::json& a, const nlohmann::json& b) {
    return !a.is_null() && !b.is_null() && !same_json(a, b);
  };
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const nlohmann::json& first = shards.front().doc;
    const nlohmann::json& doc = shards[i].doc;
    std::string key;
    for (const char* k : {"input_schema_version", "parameter_names", "poi_index"}) {
      if (key.empty() && differs(member(doc, k), member(first, k))) key = k;
    }
    if (key.empty() &&
        differs(member(member(doc, "results"), "poi_true"), member(member(first, "results"), "poi_true"))) {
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
    return count_at(member(x.doc, "shard"), "shard_start") < count_at(member(y.doc, "shard"), "shard_start");
  });

  std::uint64_t n_toys = 0, n_converged = 0, n_nonconverged = 0, n_validation = 0, n_computation = 0;
  nlohmann::json poi_hat = nlohmann::json::array(), poi_sigma = nlohmann::json::array(), nll = nlohmann::json::array(),
                 converged = nlohmann::json::array();
  nlohmann::json entries = nlohmann::json::array();
  for (const ShardDocument& s : shards) {
    const nlohmann::json& results = member(s.doc, "results");
    n_toys += count_at(results, "n_toys");
    n_converged += count_at(results, "n_converged");
    n_nonconverged += count_at(results, "n_nonconverged");
    n_validation += count_at(results, "n_validation_error");
    n_computation += count_at(results, "n_computation_error");
    for (auto [key, target] : {std::pair{"poi_hat", &poi_hat}, std::pair{"poi_sigma", &poi_sigma},
                               std::pair{"nll", &nll}, std::pair{"converged", &converged}}) {
      const nlohmann::json& list = member(results, key);
      if (!list.is_array()) continue;
      for (const auto& v : list) target->push_back(v);
    }
    entries.push_back({{"n_computation_error", member(results, "n_computation_error")},
                       {"n_converged", member(results, "n_converged")},
                       {"n_nonconverged", member(results, "n_nonconverged")},
                       {"n_validation_error", member(results, "n_validation_error")},
                       {"shard", member(s.doc, "shard")}});
  }

  // More validation errors than toys leaves no toy to fit: no rate.
  nlohmann::json fittable = nullptr;
  if (n_validation <= n_toys) fittable = core::json::json_f64_value(rate(n_converged, n_toys - n_validation));

  nlohmann::json results = {{"converged", std::move(converged)},
                            {"fittable_convergence", std::move(fittable)},
                            {"n_computation_error", n_computation},
                            {"n_converged", n_converged},
                            {"n_error", n_validation + n_computation},
                            {"n_nonconverged", n_nonconverged},
                            {"n_toys", n_toys},
                            {"n_validation_error", n_validation},
                            {"nll", std::move(nll)},
                            {"overall_convergence", core::json::json_f64_value(rate(n_converged, n_toys))},
                            {"poi_hat", std::move(poi_hat)},
                            {"poi_sigma", std::move(poi_sigma)},
                            {"poi_true", member(member(shards.front().doc, "results"), "poi_true")}};
  return nlohmann::json{{"gen", gen},
                        {"merged", true},
                        {"n_shards", static_cast<std::uint64_t>(shards.size())},
                        {"results", std::move(results)},
                        {"shards", std::move(entries)}};
}

}  // namespace qx::cli::documents
