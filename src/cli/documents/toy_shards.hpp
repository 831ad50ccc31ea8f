// Merging the shard documents of a sharded toy study (the documents of
// `unbinned-fit-toys --shard`): one generation setting for all, the toy
// ranges disjoint and together the whole study, each shard's counters in
// agreement with its per-toy lists, counters summed, lists concatenated in
// toy order and the convergence rates recomputed.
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
// ({path}) has no `{key}`, which the merge compares across shards ..." for
// a shard without one of gen.inputs_sha256, input_schema_version,
// parameter_names, poi_index, results.poi_true and shard, with "shard {}
// ({path}) was made from another specification or other event data than
// shard 0 ({path}): `gen.inputs_sha256` differs; ..." when the digests of
// their inputs differ, with "shard {} has different gen config than shard
// 0", with "shard {} ({path}) has a different configuration than shard 0
// ({path}): `{key}` differs" when the models differ (input_schema_version,
// parameter_names, poi_index, results.poi_true) and, when two
// toy ranges overlap
// ([shard_start, shard_start + shard_n_toys), or [0, n_toys) for a document
// without a shard), with "shard files {} and {} overlap: toys [{}..{}) and
// [{}..{})". Then each shard must be whole in itself ("shard {} ({path}):
// `results.{key}` ..."): its five counters non-negative integers adding up
// to `results.n_toys` (which equals `shard.shard_n_toys`), each of
// `poi_hat`, `poi_sigma`, `nll` and `converged` a list of one entry per toy,
// and `converged` holding as many true, false and null entries as the
// tallies count converged, not converged and failed toys. Last, the toy
// ranges must lie within and cover [0, gen.n_toys): "shard {} ({path}) holds
// toys [{}..{}), beyond the study's {} (`gen.n_toys`)" or "the shards leave
// toys [{}..{}) of the study's {} (`gen.n_toys`) out; merge every shard of
// the study".
support::CmdResult<core::json::Value> merge_toy_shards(std::vector<ShardDocument> shards);

}  // namespace qx::cli::documents
