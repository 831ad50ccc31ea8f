// The provenance record of a run bundle; see provenance.hpp.
#include "pipeline/provenance.hpp"

#include "core/json/writer.hpp"
#include "pipeline/paths.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;

// An entry is appended only once the copy has been found and digested, so on either failure the
// list stays as it was and the error goes to the caller.
Result<void> RunBundleProvenance::add_file(std::vector<RunBundleFileEntry>& list, std::string role,
                                           const fs::path& source, const fs::path& bundle_dir, const fs::path& copy,
                                           BundleDigests& digests) {
  if (!is_existing_file(copy)) {
    return fail("expected bundle file for role=" + role + " but it does not exist: " + display(copy));
  }
  // Size and digest are taken from the copy, not from the source, so the record describes the
  // bytes the bundle holds even if the source changes afterwards.
  auto entry = digests.of(copy);
  if (!entry) return std::unexpected(entry.error());
  list.push_back(RunBundleFileEntry{std::move(role), display(source), display(strip_prefix_or_whole(copy, bundle_dir)),
                                    entry->bytes, entry->sha256});
  return {};
}

namespace {

// The "inputs" or "outputs" member.
void write_files_field(core::json::PrettyWriter& w, std::string_view key, const std::vector<RunBundleFileEntry>& list) {
  w.key(key).begin_array();
  // Entries keep the order in which add_file appended them. An empty list still gives its key,
  // with an empty array.
  for (const RunBundleFileEntry& e : list) {
    w.begin_object();
    w.key("role").value_string(e.role);
    w.key("original_path").value_string(e.original_path);
    w.key("bundle_path").value_string(e.bundle_path);
    w.key("bytes").value_u64(e.bytes);
    w.key("sha256").value_string(e.sha256);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// The members come out in the order of these calls, so moving one changes the key order that the
// header promises.
std::string RunBundleProvenance::to_json_pretty() const {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("created_unix_ms").value_u64(created_unix_ms);
  w.key("config_type").value_string(config_type);
  w.key("config_path").value_string(config_path);
  w.key("config_sha256").value_string(config_sha256);
  write_files_field(w, "inputs", inputs);
  write_files_field(w, "outputs", outputs);
  w.key("notes").value_strings(notes);
  w.end_object();
  return w.take();
}

}  // namespace qx::pipeline
