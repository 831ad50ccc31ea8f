// Patch-set records, their readers and the application of one patch; see
// patchset.hpp.
#include "translate/pyhf/patchset.hpp"

#include <algorithm>
#include <array>

#include "core/files.hpp"
#include "core/json/document.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/nearest_name.hpp"
#include "translate/pyhf/json_patch.hpp"
#include "translate/pyhf/message_text.hpp"
#include "translate/pyhf/workspace_digest.hpp"
#include "translate/pyhf/workspace_reader.hpp"

namespace qx::translate::pyhf {

namespace json = core::json;
using core::CoreError;
using core::CoreResult;

namespace {

// The operations of a patch: a sequence whose elements are each a
// well-formed JSON Patch operation.
bool read_operations(json::Reader& r, PatchEntry& out) {
  if (!json::read_value(r, out.patch)) return false;
  for (const auto& op : out.patch) {
    if (const auto problem = json_patch_operation_problem(op)) return r.fail(*problem);
  }
  return true;
}

// The keys pyhf's schema gives a patch set's metadata. It lets the object
// carry members of the writer's own, but "references" holds only its own: a
// slip of any of these names is refused. ("digests" is checked where the
// digests are verified, for the program's wider set of algorithms.)
constexpr std::array<std::string_view, 4> kMetadataKeys = {"references", "digests", "labels", "description"};
constexpr std::array<std::string_view, 1> kReferenceKeys = {"hepdata"};

std::optional<std::string> metadata_slip(const JsonValue& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  for (const auto& [key, value] : metadata.items()) {
    const bool known = std::find(kMetadataKeys.begin(), kMetadataKeys.end(), key) != kMetadataKeys.end();
    if (!known && core::nearest_name(key, kMetadataKeys)) {
      return "metadata: " + core::unknown_name_message("key", key, kMetadataKeys);
    }
    if (key != "references" || !value.is_object()) continue;
    for (const auto& [inner, unused] : value.items()) {
      if (inner == kReferenceKeys[0]) continue;
      return "metadata.references: " + core::unknown_name_message("key", inner, kReferenceKeys);
    }
  }
  return std::nullopt;
}

// The patch set's metadata, held as written once its keys are checked.
bool read_metadata(json::Reader& r, PatchSet& out) {
  if (!json::read_value(r, out.metadata)) return false;
  if (auto slip = metadata_slip(out.metadata)) return r.fail(std::move(*slip));
  return true;
}

// "version": the schema's only version of a patch set, or absent.
bool read_patchset_version(json::Reader& r, PatchSet& out) {
  if (!json::read_value(r, out.version)) return false;
  constexpr std::string_view kPatchSetVersion = "1.0.0";
  if (!out.version || *out.version == kPatchSetVersion) return true;
  return r.fail("patch set version \"" + *out.version + "\" is not one this reader knows (expected \"" +
                std::string(kPatchSetVersion) + "\")");
}

// Patch values keep integers beyond 64 bits exact, as the workspaces they
// patch do.
json::ReaderOptions patchset_reader_options() {
  json::ReaderOptions options;
  options.exact_integers = true;
  return options;
}

// A whole document of type T, then the checks of every operation.
template <class T>
CoreResult<T> read_document(std::string_view text) {
  return json::from_json_text<T>(text, patchset_reader_options());
}

}  // namespace

const json::Record<PatchMetadata>& json_describe(json::Tag<PatchMetadata>) {
  static const auto r = json::record<PatchMetadata>("struct PatchMetadata")
                            .field("name", &PatchMetadata::name)
                            .field("values", &PatchMetadata::values, json::defaulted)
                            .other_keys_pass("pyhf's schema lets a patch's metadata carry members of its own");
  return r;
}

const json::Record<PatchEntry>& json_describe(json::Tag<PatchEntry>) {
  static const auto r = json::record<PatchEntry>("struct PatchEntry")
                            .field("metadata", &PatchEntry::metadata)
                            .custom("patch", json::Presence::Required, &read_operations);
  return r;
}

const json::Record<PatchSet>& json_describe(json::Tag<PatchSet>) {
  static const auto r = json::record<PatchSet>("struct PatchSet")
                            .custom("metadata", json::Presence::Defaulted, &read_metadata)
                            .field("patches", &PatchSet::patches)
                            .custom("version", json::Presence::Defaulted, &read_patchset_version);
  return r;
}

CoreResult<PatchEntry> PatchEntry::deserialize_standalone(std::string_view text) {
  return read_document<PatchEntry>(text);
}

CoreResult<PatchSet> PatchSet::from_text(std::string_view text) { return read_document<PatchSet>(text); }

std::expected<PatchSet, core::ErrorChain> PatchSet::deserialize(const std::filesystem::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(core::ErrorChain(bytes.error().payload_text()));
  auto set = json::from_json_bytes<PatchSet>(std::span<const std::uint8_t>(*bytes), patchset_reader_options());
  if (!set) {
    return std::unexpected(
        core::ErrorChain(set.error().payload_text()).context("failed to parse patchset JSON: " + path.string()));
  }
  return std::move(*set);
}

CoreResult<JsonValue> PatchSet::apply(const JsonValue& workspace, std::optional<std::string_view> name) const {
  return apply(JsonValue(workspace), name);
}

CoreResult<JsonValue> PatchSet::apply(JsonValue&& workspace, std::optional<std::string_view> name) const {
  if (patches.empty()) return core::fail(CoreError::validation("PatchSet contains no patches"));
  const PatchEntry* chosen = &patches.front();
  if (name) {
    const auto it =
        std::find_if(patches.begin(), patches.end(), [&](const PatchEntry& p) { return p.metadata.name == *name; });
    if (it == patches.end()) {
      std::vector<std::string> names;
      for (const auto& p : patches) names.push_back(p.metadata.name);
      std::sort(names.begin(), names.end());
      return core::fail(CoreError::validation("Unknown PatchSet patch name " + shown_name(*name) +
                                              ". Available: " + shown_name_list(names)));
    }
    chosen = &*it;
  }
  // A patch is made for one background-only workspace: one whose digest
  // differs from the recorded one is refused, as other tools refuse it.
  if (auto ok = verify_workspace_digests(metadata, workspace); !ok) return core::fail(ok.error());
  JsonValue patched = std::move(workspace);
  if (const auto failure = apply_json_patch(patched, chosen->patch)) {
    return core::fail(
        CoreError::validation("Failed to apply PatchSet patch " + shown_name(chosen->metadata.name) + ": " + *failure));
  }
  // Any JSON document is patched; one that no longer reads as a workspace
  // (a slip inside a patch's values) is named here, placed in the text as it
  // is written, rather than first by the command that reads it next.
  if (auto read = Workspace::deserialize(core::json::json_to_string_pretty(patched)); !read) {
    core::log::warn("qx_translate::pyhf::patchset",
                    "the document patched by PatchSet patch " + shown_name(chosen->metadata.name) +
                        " does not read as a workspace: " + read.error().payload_text() +
                        " of the patched document; a command that reads it as a workspace will refuse it");
  }
  return patched;
}

}  // namespace qx::translate::pyhf
