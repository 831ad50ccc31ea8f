// `unbinned-merge-toys`: joins the shard documents of a sharded toy study.
#include "cli/commands/unbinned.hpp"
#include "cli/documents/toy_shards.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/utilities.hpp"
#include "core/files.hpp"
#include "core/json/value_reader.hpp"

namespace qx::cli::commands {

using support::cmd_fail;

namespace {

// The shards' numbers were written in shortest round-trip form; the reader
// rounds correctly, so every per-toy value comes back bit for bit and the
// merged lists repeat the shards' (and an unsharded run's) text.
core::CoreResult<core::json::Value> parse_shard(std::string_view text) {
  core::json::Reader reader(text, core::json::ReaderOptions{});
  core::json::Value value;
  if (!core::json::read_json_value(reader, value) || !reader.end_document()) {
    return core::fail(core::CoreError::json(reader.error()));
  }
  return value;
}

}  // namespace

HandlerResult cmd_unbinned_merge_toys(const args::UnbinnedMergeToys& a) {
  if (a.inputs.size() < 2) return cmd_fail("unbinned-merge-toys requires at least 2 shard files");
  std::vector<documents::ShardDocument> shards;
  shards.reserve(a.inputs.size());
  for (const auto& path : a.inputs) {
    auto text = core::read_file_text(path);
    if (!text) {
      return std::unexpected(
          support::with_context(support::chain_from(text.error()), "reading shard file: " + path.string()));
    }
    auto doc = parse_shard(*text);
    if (!doc) {
      return std::unexpected(
          support::with_context(support::chain_from(doc.error()), "parsing shard JSON: " + path.string()));
    }
    shards.push_back({path, std::move(*doc)});
  }
  auto merged = documents::merge_toy_shards(std::move(shards));
  if (!merged) return std::unexpected(merged.error());
  return support::write_result(a.output, *merged);
}

}  // namespace qx::cli::commands
