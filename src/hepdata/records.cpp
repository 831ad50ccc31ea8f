// Records of the HEPData import and the lock file; see records.hpp.
#include "hepdata/records.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/text_utf8.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

// Keys come out in the order of these calls. archive_info_json builds the same object as a value,
// so a field added to one belongs in the other too.
void write_archive_info(const HepdataArchiveInfo& info, core::json::PrettyWriter& w) {
  w.begin_object();
  w.key("url").value_string(info.url);
  w.key("mode").value_string(info.mode);
  w.key("cached").value_bool(info.cached);
  w.key("path").value_string(info.path);
  w.key("sha256").value_string(info.sha256);
  w.end_object();
}

// Absent fields are left out instead of being written as null, and so is an empty list of names. A
// dataset that needed no inputs gives an empty object.
void write_dataset_files(const HepdataDatasetFiles& files, core::json::PrettyWriter& w) {
  w.begin_object();
  if (files.bkgonly_filename) w.key("bkgonly_filename").value_string(*files.bkgonly_filename);
  if (files.patchset_filename) w.key("patchset_filename").value_string(*files.patchset_filename);
  if (!files.available_patch_names.empty()) w.key("available_patch_names").value_strings(files.available_patch_names);
  w.end_object();
}

// The background-only copy has neither patch key. A patched workspace has its id, and its patch
// name only when the manifest gave one.
void write_lock_entry(const HepdataMaterializedFile& entry, core::json::PrettyWriter& w) {
  w.begin_object();
  w.key("kind").value_string(entry.kind);
  if (entry.patch_id) w.key("patch_id").value_string(*entry.patch_id);
  if (entry.patch_name) w.key("patch_name").value_string(*entry.patch_name);
  w.key("path").value_string(entry.path);
  w.key("sha256").value_string(entry.sha256);
  w.end_object();
}

// Creates the parent of `path` when it has one; the bare I/O error else.
Result<void> make_parent(const fs::path& path) {
  // A bare file name has an empty parent, and there is nothing to create.
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail_with(os_error_text(ec.value()));
  return {};
}

}  // namespace

// An error in making the parent directory is passed on bare, while one in writing the file is
// wrapped with its path.
Result<void> write_hepdata_json_text(const fs::path& path, std::string_view text) {
  if (auto ok = make_parent(path); !ok) return ok;
  if (auto ok = core::write_file_atomic(path, text); !ok) {
    return std::unexpected(with_cause("failed to write JSON file: " + path_text(path), chain_of(ok.error())));
  }
  return {};
}

// The counterpart of write_archive_info for callers that put the object into a larger JSON value.
// Keys and meaning must stay the same in both.
core::json::Value archive_info_json(const HepdataArchiveInfo& info) {
  core::json::Value out = core::json::Value::object();
  out["url"] = info.url;
  out["mode"] = info.mode;
  out["cached"] = info.cached;
  out["path"] = info.path;
  out["sha256"] = info.sha256;
  return out;
}

// Leaves out the same absent fields as write_dataset_files, so a reader has to treat a missing key
// as "not looked for" or "none".
core::json::Value dataset_files_json(const HepdataDatasetFiles& files) {
  core::json::Value out = core::json::Value::object();
  if (files.bkgonly_filename) out["bkgonly_filename"] = *files.bkgonly_filename;
  if (files.patchset_filename) out["patchset_filename"] = *files.patchset_filename;
  if (!files.available_patch_names.empty()) out["available_patch_names"] = files.available_patch_names;
  return out;
}

// The text depends on the lock's fields alone: no time or duration is added, so equal locks give
// equal text. The calls must stay paired, with each begin closed by its end and each key followed
// by one value.
std::string lock_file_text(const HepdataLockFile& lock) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("schema_version").value_string(lock.schema_version);
  w.key("source_mode").value_string(lock.source_mode);
  w.key("generated_by").value_string(lock.generated_by);
  w.key("datasets").begin_array();
  for (const auto& d : lock.datasets) {
    w.begin_object();
    w.key("id").value_string(d.id);
    w.key("name").value_string(d.name);
    w.key("doi").value_string(d.doi);
    // The helper on the next line writes the value that belongs to this key, so nothing may come
    // between the two.
    w.key("download");
    write_archive_info(d.download, w);
    w.key("inputs");
    write_dataset_files(d.inputs, w);
    w.key("materialized").begin_array();
    for (const auto& m : d.materialized) write_lock_entry(m, w);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // Hands over the finished text, so it comes after the outermost object is closed.
  return w.take();
}

// The text is complete before the file is touched.
Result<void> write_hepdata_lock_file(const fs::path& path, const HepdataLockFile& lock) {
  return write_hepdata_json_text(path, lock_file_text(lock));
}

Result<void> write_hepdata_json_file(const fs::path& path, const core::json::Value& value) {
  return write_hepdata_json_text(path, core::json::json_to_string_pretty(value));
}

// Meant for messages and records: bytes that are not valid UTF-8 are replaced, so the result
// should not be used to open the file.
std::string path_text(const fs::path& path) { return core::utf8_lossy(path.native()); }

// A dataset without a name is shown under its id.
std::string display_name(const ManifestDataset& dataset) { return dataset.name.value_or(dataset.id); }

// The one place where the fallback is set. The name checks, the output list, the catalog and the
// import all call it, so they agree that a patch without an id goes to "patched__patch.json". An
// id that is present but empty is returned as it is.
std::string patch_id(const PatchMaterialization& patch) { return patch.id.value_or("patch"); }

}  // namespace qx::hepdata
