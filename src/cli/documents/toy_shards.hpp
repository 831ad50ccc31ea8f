// Merging the shard documents of a sharded toy study (the documents of
// `unbinned-fit-toys --shard`): one generation setting for all, the toy
// ranges disjoint, counters summed, per-toy lists concatenated in toy order
// and the convergence rates recomputed. Fields that are missing or of the
// wrong kind count as zero or contribute nothing; the merge does not check
// counters against list lengths.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>


#include "cli/support/errors.hpp"
#include "core/json/value.hpp"

namespace qx::cli::documents {

struct ShardDocument {
  std::filesystem::path path;
  core::json::Value doc;
};

// Deep equality of two values in which numbers are equal only when they are
// of the same kind (signed, unsigned or floating point) and value, so 1 and
// 1.0 differ.
bool same_json(const core::json::Value& a, const core::json::Value& b);

// The merged document of the shards in the order given. Fails with "shard {}
// ({path}) has no `gen.stream_version`: ..." or "... has `gen.stream_version`
// {v}, expected {}; rerun it" for a shard whose toys were not drawn by this
// program's seed derivation (core::rng::kStreamVersion), with "shard {}
// has different gen config than shard 0", with "shard {} ({path}) has a
// different configuration than shard 0 ({path}): `{key}` differs" when the
// models differ (input_schema_version, parameter_names, poi_index,
// results.poi_true, each compared when both documents hold it) and, when two
// toy ranges overlap
// ([shard_start, shard_start + shard_n_toys), or [0, n_toys) for a document
// without a shard), with "shard files {} and {} overlap: toys [{}..{}) and
// [{}..{})". Gaps are allowed.
support::CmdResult<core::json::Value> merge_toy_shards(std::vector<ShardDocument> shards);

}  // namespace qx::cli::documents
