// Patch sets: named JSON Patch lists that turn a background-only workspace
// document into the workspace of one signal hypothesis, read from their JSON
// document, and the application of one named patch to a workspace value.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "core/error.hpp"
#include "core/error_chain.hpp"
#include "core/json/record.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

struct PatchMetadata {
  std::string name;
  std::vector<JsonValue> values;  // held as read
};

struct PatchEntry {
  PatchMetadata metadata;
  std::vector<JsonValue> patch;  // JSON Patch operations, each checked when read

  // Reads one entry from JSON text (the standalone form of `import patchset`).
  static core::CoreResult<PatchEntry> deserialize_standalone(std::string_view text);
};

struct PatchSet {
  JsonValue metadata;  // null when absent
  std::vector<PatchEntry> patches;
  std::optional<std::string> version;

  // Reads a whole patch-set document from its text; failures are JSON errors
  // with a position.
  static core::CoreResult<PatchSet> from_text(std::string_view text);

  // Reads the patch-set file at `path`. A read failure is the operating
  // system's error text alone; a document that does not read is "failed to
  // parse patchset JSON: {path}" caused by the JSON reader's message.
  static std::expected<PatchSet, core::ErrorChain> deserialize(const std::filesystem::path& path);

  // A patched copy of `workspace`: the first patch named `name` (the first
  // patch of all without a name). Fails with CoreError::Validation
  // "PatchSet contains no patches", "Unknown PatchSet patch name '{}'.
  // Available: {}", with the digest error of verify_workspace_digests when
  // `workspace` is not the one the metadata's digests describe, or "Failed
  // to apply PatchSet patch '{}': {}". The caller's value is never changed.
  core::CoreResult<JsonValue> apply(const JsonValue& workspace, std::optional<std::string_view> name) const;
  // The same on a workspace value the caller hands over: patched in place
  // without a copy, and dropped on failure.
  core::CoreResult<JsonValue> apply(JsonValue&& workspace, std::optional<std::string_view> name) const;
};

// Readers of the framework (core/json/record.hpp).
const core::json::Record<PatchMetadata>& json_describe(core::json::Tag<PatchMetadata>);
const core::json::Record<PatchEntry>& json_describe(core::json::Tag<PatchEntry>);
const core::json::Record<PatchSet>& json_describe(core::json::Tag<PatchSet>);

}  // namespace qx::translate::pyhf
