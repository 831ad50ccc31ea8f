// Toy shard merging.
#include "cli/documents/toy_shards.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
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
  // One null shared by all calls, so a reference to it stays valid after the return. Lookups can
  // therefore be chained: asking the null for a member gives the null again, with no test in
  // between. References to real members last only as long as the document they come from.
  static const Value kNull;
  const Value* m = obj.find(key);
  return m != nullptr ? *m : kNull;
}

// Anything but a non-negative integer reads as 0, be it missing, negative, fractional or text.
// Checks that must tell a bad counter from a true zero test is_number_unsigned() themselves.
std::uint64_t count_at(const Value& obj, const char* key) {
  const Value& v = shard_member(obj, key);
  return v.is_number_unsigned() ? v.as_u64() : 0;
}

// Half-open range of toy indices: begin 100 and end 200 hold toys 100 to 199, and equal ends hold
// none.
struct ToyRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // saturates rather than wraps
};

// A document whose "shard" is not an object is taken as a run starting at toy 0, with the length
// given by its results.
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
  // Compares before adding, since unsigned addition would wrap. With begin five below UINT64_MAX
  // and n = 10 the sum would come out as 4, an end below the begin, and the overlap and coverage
  // tests would work on nonsense. Here the end stops at UINT64_MAX.
  const std::uint64_t end = n > UINT64_MAX - begin ? UINT64_MAX : begin + n;
  return {begin, end};
}

std::string range_text(const ToyRange& r) { return "[" + std::to_string(r.begin) + ".." + std::to_string(r.end) + ")"; }

// An empty denominator gives 0 instead of a NaN, which JSON cannot hold.
double rate(std::uint64_t num, std::uint64_t den) {
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

// The number is the shard's position in the list, counted from 0. It matches the order the caller
// gave only until merge_toy_shards sorts the list, so messages have to be built before that.
std::string shard_where(std::size_t i, const ShardDocument& s) {
  return "shard " + std::to_string(i) + " (" + s.path.string() + ")";
}

// A shard's counters against its own per-toy lists: every counter a
// non-negative integer, the tallies adding up to its toy count, one entry per
// toy in each list, and the converged list telling the same story as the
// tallies (true: converged, false: not, null: failed). Anything else would
// merge lists whose entry i no longer belongs to toy i.
support::CmdResult<void> check_counters(std::size_t i, const ShardDocument& s) {
  const std::string where = shard_where(i, s);
  const Value& results = shard_member(s.doc, "results");
  if (!results.is_object()) return cmd_fail(where + " has no `results` object");
  std::uint64_t counts[5] = {};
  // The order fixes the meaning of counts for the rest of the function: 0 is the toy count, 1
  // converged, 2 not converged, 3 and 4 the two kinds of error.
  const char* const kCounters[5] = {"n_toys", "n_converged", "n_nonconverged", "n_validation_error",
                                    "n_computation_error"};
  for (std::size_t k = 0; k < 5; ++k) {
    const Value& v = shard_member(results, kCounters[k]);
    if (!v.is_number_unsigned()) {
      return cmd_fail(where + ": `results." + kCounters[k] + "` is " + core::json::json_to_string_pretty(v) +
                      ", expected a non-negative integer");
    }
    counts[k] = v.as_u64();
  }
  const std::uint64_t n = counts[0];
  const Value& shard = shard_member(s.doc, "shard");
  // The toy count is stated twice, and the two are used for different things: the shard's figure
  // sets the toy range, the results' figure the list lengths. If they differed, the ranges could
  // join up while the lists did not.
  if (shard.is_object()) {
    const Value& stated = shard_member(shard, "shard_n_toys");
    if (!stated.is_number_unsigned() || stated.as_u64() != n) {
      return cmd_fail(where + ": `shard.shard_n_toys` is " + core::json::json_to_string_pretty(stated) +
                      ", but `results.n_toys` is " + std::to_string(n));
    }
    // toy_range reads the start through count_at, which would silently turn a bad value into 0 and
    // place the shard at the beginning of the study.
    if (!shard_member(shard, "shard_start").is_number_unsigned()) {
      return cmd_fail(where + ": `shard.shard_start` is " +
                      core::json::json_to_string_pretty(shard_member(shard, "shard_start")) +
                      ", expected a non-negative integer");
    }
  }
  // Each tally is at most n here, so the sum cannot wrap.
  for (std::size_t k = 1; k < 5; ++k) {
    if (counts[k] > n) {
      return cmd_fail(where + ": `results." + kCounters[k] + "` " + std::to_string(counts[k]) +
                      " exceeds `results.n_toys` " + std::to_string(n));
    }
  }
  // Each toy ends in exactly one tally: for 100 toys, 90 converged, 5 not converged, 3 validation
  // errors and 2 computation errors add up.
  if (counts[1] + counts[2] + counts[3] + counts[4] != n) {
    return cmd_fail(where + ": `results.n_converged` + `n_nonconverged` + `n_validation_error` + " +
                    "`n_computation_error` is " + std::to_string(counts[1] + counts[2] + counts[3] + counts[4]) +
                    ", but `results.n_toys` is " + std::to_string(n));
  }
  // The merge joins these lists end to end, so one entry too few in a shard would shift the
  // entries of all later toys. Failed toys must therefore keep a place in each list.
  for (const char* key : {"poi_hat", "poi_sigma", "nll", "converged"}) {
    const Value& list = shard_member(results, key);
    if (!list.is_array() || list.size() != n) {
      const std::string got = list.is_array() ? std::to_string(list.size()) + " entries" : "missing or not a list";
      return cmd_fail(where + ": `results." + key + "` has " + got + ", expected one per toy (`results.n_toys` " +
                      std::to_string(n) + ")");
    }
  }
  std::uint64_t yes = 0, no = 0, failed = 0;
  for (const auto& v : shard_member(results, "converged")) {
    if (v.is_boolean()) {
      (v.as_bool() ? yes : no) += 1;
    } else if (v.is_null()) {
      failed += 1;
    } else {
      return cmd_fail(where + ": `results.converged` holds " + core::json::json_to_string_pretty(v) +
                      ", expected true, false or null");
    }
  }
  // The list marks both kinds of error with null, so the nulls can only be compared with the sum
  // of the two error tallies.
  if (yes != counts[1] || no != counts[2] || failed != counts[3] + counts[4]) {
    return cmd_fail(where + ": `results.converged` holds " + std::to_string(yes) + " true, " + std::to_string(no) +
                    " false and " + std::to_string(failed) + " null, but the tallies say " +
                    std::to_string(counts[1]) + " converged, " + std::to_string(counts[2]) + " not converged and " +
                    std::to_string(counts[3] + counts[4]) + " failed");
  }
  return {};
}

// "shard 1/3 is missing", "shards 1/4 and 3/4 are missing", "shards 1/40,
// 2/40, ... and 30 more are missing": the first indices missing and how
// many are.
std::string missing_text(const std::vector<std::uint64_t>& first, std::uint64_t n_missing, std::uint64_t total) {
  // Indices count from 0, so "1/3" is the second shard of three.
  const auto name = [&](std::uint64_t index) { return std::to_string(index) + "/" + std::to_string(total); };
  // Needs at least one missing index, as it reads the front of the list; callers test the count
  // first.
  if (n_missing == 1) return "shard " + name(first.front()) + " is missing";
  std::string text = "shards ";
  for (std::size_t k = 0; k < first.size(); ++k) {
    // The word "and" goes before the last name only when the list is complete. Indices 1 and 3
    // missing of 4 give "shards 1/4 and 3/4 are missing"; with 12 missing, the ten names are
    // parted by commas and " and 2 more" follows.
    if (k > 0) text += k + 1 == first.size() && first.size() == n_missing ? " and " : ", ";
    text += name(first[k]);
  }
  if (first.size() < n_missing) text += " and " + std::to_string(n_missing - first.size()) + " more";
  return text + " are missing";
}

// The split the shards say they come from: every "shard" object's index and
// total non-negative integers, the index below the total, one total for
// all, no index given twice. The indices no shard holds, ascending, with
// the split's total (0 when no shard has a "shard" object).
struct SplitGaps {
  std::vector<std::uint64_t> first_missing;  // the first ten at most
  // Counts every missing index, including those beyond the ones listed.
  std::uint64_t n_missing = 0;
  std::uint64_t total = 0;
  // Only to be called when n_missing is above 0.
  std::string text() const { return missing_text(first_missing, n_missing, total); }
};

// Goes through the shards once, remembering the split's total and the indices seen, then derives
// the gaps from them. Missing indices are not an error here: they are returned so that check_whole
// can name them beside the toys that are lacking.
support::CmdResult<SplitGaps> check_split(const std::vector<ShardDocument>& shards) {
  // Reports a bad member instead of reading it as 0 the way count_at does, because 0 is a valid
  // shard index.
  const auto integer_at = [&](std::size_t i, const Value& shard, const char* key) -> support::CmdResult<std::uint64_t> {
    const Value& v = shard_member(shard, key);
    if (!v.is_number_unsigned()) {
      return cmd_fail(shard_where(i, shards[i]) + ": `shard." + key + "` is " + core::json::json_to_string_pretty(v) +
                      ", expected a non-negative integer");
    }
    return v.as_u64();
  };
  // The shard that first gave the total is kept so that a mismatch message can name both files.
  std::optional<std::pair<std::uint64_t, std::size_t>> split;  // total, and the first shard giving it
  std::map<std::uint64_t, std::size_t> seen;                   // index -> shard
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const Value& shard = shard_member(shards[i].doc, "shard");
    // A document without a "shard" object belongs to no split and is held only to the toy range
    // checks.
    if (!shard.is_object()) continue;
    auto index = integer_at(i, shard, "shard_index");
    if (!index) return std::unexpected(index.error());
    auto total = integer_at(i, shard, "shard_total");
    if (!total) return std::unexpected(total.error());
    const std::string name = std::to_string(*index) + "/" + std::to_string(*total);
    // This also turns away a total of 0, since no unsigned index is below it; the message has its
    // own wording for that case, as *total - 1 would wrap.
    if (*index >= *total) {
      return cmd_fail(shard_where(i, shards[i]) + " is shard " + name + ": `shard.shard_index` must be below " +
                      "`shard.shard_total` (" +
                      (*total == 0 ? std::string("which must be at least 1") : "0 to " + std::to_string(*total - 1)) +
                      ")");
    }
    if (!split) {
      split.emplace(*total, i);
    } else if (split->first != *total) {
      const std::size_t j = split->second;
      return cmd_fail(shard_where(i, shards[i]) + " is shard " + name + " of a study cut into " +
                      std::to_string(*total) + ", but " + shard_where(j, shards[j]) + " is of one cut into " +
                      std::to_string(split->first) + ": `shard.shard_total` differs; merge the shards of one split");
    }
    // When the index is already there, emplace leaves the old entry alone and at points to it, so
    // at->second is the earlier shard with the same index.
    const auto [at, fresh] = seen.emplace(*index, i);
    if (!fresh) {
      return cmd_fail(shard_where(at->second, shards[at->second]) + " and " + shard_where(i, shards[i]) +
                      " are both shard " + name + ": `shard.shard_index` is given twice; merge each shard once");
    }
  }
  SplitGaps gaps;
  if (!split) return gaps;
  gaps.total = split->first;
  // The indices seen are distinct and below the total, so the subtraction cannot go below zero: a
  // total of 4 with 0 and 2 seen leaves 2 missing.
  gaps.n_missing = gaps.total - seen.size();
  // Stops once the last index to be listed is found, so even a huge total costs at most ten steps
  // more than there are shards.
  for (std::uint64_t k = 0; k < gaps.total && gaps.first_missing.size() < std::min<std::uint64_t>(gaps.n_missing, 10);
       ++k) {
    if (!seen.contains(k)) gaps.first_missing.push_back(k);
  }
  return gaps;
}

// The shards together are the whole study: each consistent in itself, their
// toy ranges (already disjoint) covering [0, gen.n_toys) without a gap, and
// every index of their split there.
support::CmdResult<void> check_whole(const std::vector<ShardDocument>& shards, const Value& gen,
                                     const SplitGaps& split) {
  // Comes before the ranges are read: once the counters have passed, the zeros that toy_range gets
  // from count_at are real ones.
  for (std::size_t i = 0; i < shards.size(); ++i) {
    if (auto ok = check_counters(i, shards[i]); !ok) return ok;
  }
  const Value& study = shard_member(gen, "n_toys");
  if (!study.is_number_unsigned()) {
    return cmd_fail("`gen.n_toys` is " + core::json::json_to_string_pretty(study) +
                    ", expected a non-negative integer");
  }
  const std::uint64_t total = study.as_u64();
  std::vector<std::pair<ToyRange, std::size_t>> ranges;
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const ToyRange r = toy_range(shards[i].doc);
    if (r.end > total) {
      return cmd_fail(shard_where(i, shards[i]) + " holds toys " + range_text(r) + ", beyond the study's " +
                      std::to_string(total) + " (`gen.n_toys`)");
    }
    ranges.emplace_back(r, i);
  }
  // Ordered by first toy, the ranges can be checked for gaps in a single sweep.
  std::sort(ranges.begin(), ranges.end(),
            [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
  // The first toy not yet covered. A range starting beyond it reveals a gap: [0..40) and [60..100)
  // stop the sweep at 40.
  std::uint64_t next = 0;
  for (const auto& [r, i] : ranges) {
    if (r.begin > next) break;
    // The maximum matters for empty ranges: [0..0) sorted after [0..40) must not pull the mark
    // back to 0.
    next = std::max(next, r.end);
  }
  if (next < total) {
    // The gap ends where the next range begins, or at the study's end if none follows. With
    // [0..40) and [60..100) of 100 toys the message names [40..60). Only the first gap is
    // reported.
    std::uint64_t gap_end = total;
    for (const auto& [r, i] : ranges) {
      if (r.begin > next) {
        gap_end = r.begin;
        break;
      }
    }
    const std::string which = split.n_missing > 0 ? " (" + split.text() + ")" : "";
    return cmd_fail("the shards leave toys " + range_text({next, gap_end}) + " of the study's " +
                    std::to_string(total) + " (`gen.n_toys`) out" + which + "; merge every shard of the study");
  }
  // Reached when all toys are covered and yet an index is absent, as when the absent shard held no
  // toys: 2 toys cut into 3 shards leave one empty. The toy ranges alone cannot show this.
  if (split.n_missing > 0) {
    return cmd_fail("the shards cover the study's toys, but not its split into " + std::to_string(split.total) +
                    " (`shard.shard_total`): " + split.text() + "; merge every shard of the study");
  }
  return {};
}

// Every member the merge compares across shards, or reads the toy range
// from, must be there: a member absent from one shard would leave its check
// undone (shards of two models, or of two studies, merged in silence).
support::CmdResult<void> check_compared_members(const std::vector<ShardDocument>& shards) {
  struct Member {
    const char* parent;  // nullptr: the document itself
    const char* key;
  };
  static constexpr Member kCompared[] = {{"gen", "inputs_sha256"},
                                         {"gen", "seed"},
                                         {nullptr, "input_schema_version"},
                                         {nullptr, "parameter_names"},
                                         {nullptr, "poi_index"},
                                         {"results", "poi_true"},
                                         {nullptr, "shard"}};
  for (std::size_t i = 0; i < shards.size(); ++i) {
    for (const Member& m : kCompared) {
      const Value& parent = m.parent ? shard_member(shards[i].doc, m.parent) : shards[i].doc;
      // Only presence is tested, so a member that is there but null passes. The comparisons and
      // type checks that follow judge its value.
      if (parent.find(m.key) != nullptr) continue;
      const std::string key = m.parent ? std::string(m.parent) + "." + m.key : std::string(m.key);
      return cmd_fail(shard_where(i, shards[i]) + " has no `" + key + "`, which the merge compares across shards" +
                      (std::string(m.key) == "shard" ? " (a document without it was not written with --shard)"
                                                     : " (it was written by an earlier version); rerun it"));
    }
  }
  return {};
}

// Shards of one study are made from one specification and its event data,
// which each shard records by digest (`gen.inputs_sha256`): shards of two
// models (another yield, other events) would merge toys of different
// studies.
support::CmdResult<void> check_inputs_digests(const std::vector<ShardDocument>& shards) {
  // The explicit return type keeps this a reference into the document; a plain auto would return a
  // copy.
  const auto digest_of = [](const ShardDocument& s) -> const Value& {
    return shard_member(shard_member(s.doc, "gen"), "inputs_sha256");
  };
  const Value& first = digest_of(shards.front());
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const Value& d = digest_of(shards[i]);
    if (!d.is_string()) {
      return cmd_fail(shard_where(i, shards[i]) + " has `gen.inputs_sha256` " + core::json::json_to_string_pretty(d) +
                      ", expected the text of a digest");
    }
    // Shard 0 went through the type test above in the first round, so its text can be read here
    // for all later shards.
    if (i > 0 && d.as_string() != first.as_string()) {
      return cmd_fail(shard_where(i, shards[i]) + " was made from another specification or other event data than " +
                      shard_where(0, shards.front()) + ": `gen.inputs_sha256` differs; merge the shards of one study");
    }
  }
  return {};
}

}  // namespace

// Compares two values by content, descending into objects and arrays. The order of members does
// not count, so {"a":1,"b":2} equals {"b":2,"a":1}, but the order of array elements does. For
// objects, equal sizes and every member of a found in b are enough; without the size test, extra
// members of b would go unnoticed.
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

// Refuses the merge at the first inconsistency and builds the merged document only after all
// checks have passed. The checks run from cheap to structural: stream version, members present,
// input digests, equal configuration, disjoint toy ranges, a consistent split, and last the
// coverage of the whole study. Then the shards are put in toy order, their tallies summed and
// their lists joined. The list is taken by value because it gets sorted, and it must hold at least
// one shard, as the first serves as the reference for the rest.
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
  if (auto ok = check_compared_members(shards); !ok) return std::unexpected(ok.error());
  if (auto ok = check_inputs_digests(shards); !ok) return std::unexpected(ok.error());
  // A copy, not a reference: the sort further down moves the shards about, and this value is still
  // needed for the merged document.
  const Value gen = shard_member(shards.front().doc, "gen");
  // Compares the whole "gen" object, seed and toy count included. A differing digest has already
  // been reported by check_inputs_digests with a clearer message.
  for (std::size_t i = 1; i < shards.size(); ++i) {
    if (!same_json(shard_member(shards[i].doc, "gen"), gen)) {
      return cmd_fail("shard " + std::to_string(i) + " has different gen config than shard 0");
    }
  }
  // Shards of different models (or of one model read by different program
  // versions) would merge toys that do not belong together (every member is
  // there: check_compared_members).
  const auto differs = [](const Value& a, const Value& b) { return !same_json(a, b); };
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const Value& first = shards.front().doc;
    const Value& doc = shards[i].doc;
    std::string key;
    for (const char* k : {"input_schema_version", "parameter_names", "poi_index"}) {
      // Once a key is set the later ones are skipped, so the message names the first member that
      // differs.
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
      // Two half-open ranges meet only if each begins before the other ends. Neighbours pass: for
      // [0..50) and [50..100) the second test is 50 < 50.
      if (a.begin < b.end && b.begin < a.end) {
        return cmd_fail("shard files " + shards[i].path.string() + " and " + shards[j].path.string() +
                        " overlap: toys " + range_text(a) + " and " + range_text(b));
      }
    }
  }
  // The split is checked before the coverage because check_whole uses its gaps to say which shards
  // are missing.
  auto split = check_split(shards);
  if (!split) return std::unexpected(split.error());
  if (auto whole = check_whole(shards, gen, *split); !whole) return std::unexpected(whole.error());
  // Puts the shards in toy order, so that entry i of each joined list belongs to toy i whatever
  // order the files came in: entry 10 of a shard starting at 50 lands at 60. Shards with equal
  // starts, possible when one is empty, keep the order given.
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
    // Each key is paired with a pointer to the list it feeds. The four lists grow in the same
    // shard order, so one index means the same toy in all of them.
    for (auto [key, target] : {std::pair{"poi_hat", &poi_hat}, std::pair{"poi_sigma", &poi_sigma},
                               std::pair{"nll", &nll}, std::pair{"converged", &converged}}) {
      const Value& list = shard_member(results, key);
      if (!list.is_array()) continue;
      for (const auto& v : list) target->push_back(v);
    }
    // Keeps each shard's own tallies beside its "shard" object, so the origin of the summed
    // figures stays visible.
    entries.push_back(Value::object({{"n_computation_error", shard_member(results, "n_computation_error")},
                                     {"n_converged", shard_member(results, "n_converged")},
                                     {"n_nonconverged", shard_member(results, "n_nonconverged")},
                                     {"n_validation_error", shard_member(results, "n_validation_error")},
                                     {"shard", shard_member(s.doc, "shard")}}));
  }

  // More validation errors than toys leaves no toy to fit: no rate.
  Value fittable = nullptr;
  // Toys that failed validation do not count against this rate. With 100 toys, 10 validation
  // errors and 81 converged it is 81 / 90 = 0.9, while the overall rate is 0.81. If every toy
  // failed validation the denominator is 0 and rate gives 0.
  if (n_validation <= n_toys) fittable = core::json::f64_value(rate(n_converged, n_toys - n_validation));

  // "n_error" is the sum of both kinds of error, which are also given singly. "poi_true" may be
  // read from any shard, since all were found equal.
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
