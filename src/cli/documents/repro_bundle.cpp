// Serialisation of the bundle provenance records, member by member.
#include "cli/documents/repro_bundle.hpp"


#include "core/json/writer.hpp"

namespace qx::cli::documents {

namespace {

using core::json::PrettyWriter;

// A 128-bit count is written as a plain integer. Counts of milliseconds never
// leave 64 bits in practice; a larger one comes out in floating form, the
// nearest double, as a reader of its decimal text would take it.
void write_u128(PrettyWriter& w, unsigned __int128 n) {
  // Compares in 128 bits, before any narrowing: 18446744073709551615 still takes the integer
  // branch and casts without loss, while one more goes to the double branch.
  if (n <= static_cast<unsigned __int128>(UINT64_MAX)) {
    w.value_u64(static_cast<std::uint64_t>(n));
  } else {
    w.value_f64(static_cast<double>(n));
  }
}

// Writes only the array, so the caller must have written its key just before. Entries keep the
// order held, and an empty list still gives an array.
void write_file_entries(PrettyWriter& w, const std::vector<RunBundleFileEntry>& entries) {
  w.begin_array();
  for (const auto& e : entries) {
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

// Members follow their declaration order, not a sorted one, because the writer emits keys as they
// are called. Absence has two forms here: optional strings drop their key, while a missing input
// keeps its key with null.
std::string ReproBundleMeta::to_json_pretty() const {
  PrettyWriter w;
  w.begin_object();
  w.key("tool").value_string(tool);
  w.key("tool_version").value_string(tool_version);
  if (git_rev) w.key("git_rev").value_string(*git_rev);
  // The key is written on its own because write_u128 emits only the value.
  w.key("created_unix_ms");
  write_u128(w, created_unix_ms);
  w.key("command").value_string(command);
  w.key("args").value_json(args);
  w.key("input");
  // The flag alone decides: when it is set, whatever `input` holds is ignored.
  if (input_absent) {
    w.value_null();
  } else {
    w.begin_object();
    w.key("original_path").value_string(input.original_path);
    w.key("input_sha256").value_string(input.input_sha256);
    // The two hashes are tested separately, so either one can appear without the other.
    if (input.data_sha256) w.key("data_sha256").value_string(*input.data_sha256);
    if (input.model_spec_sha256) w.key("model_spec_sha256").value_string(*input.model_spec_sha256);
    w.end_object();
  }
  w.key("reproducibility").begin_object();
  w.key("deterministic").value_bool(reproducibility.deterministic);
  w.key("bundle_schema_version").value_u64(reproducibility.bundle_schema_version);
  w.key("platform").value_string(reproducibility.platform);
  w.end_object();
  w.end_object();
  return w.take();
}

// Writes the entries as they are held; nothing here sorts them, hashes a file or compares sizes
// with the disk.
std::string ReproBundleManifest::to_json_pretty() const {
  PrettyWriter w;
  w.begin_object();
  w.key("bundle_version").value_u64(bundle_version);
  w.key("files").begin_array();
  for (const auto& f : files) {
    w.begin_object();
    w.key("path").value_string(f.path);
    w.key("bytes").value_u64(f.bytes);
    w.key("sha256").value_string(f.sha256);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Inputs and outputs share one entry layout through write_file_entries, each call following its
// own key.
std::string RunBundleProvenance::to_json_pretty() const {
  PrettyWriter w;
  w.begin_object();
  w.key("created_unix_ms");
  write_u128(w, created_unix_ms);
  w.key("config_type").value_string(config_type);
  w.key("config_path").value_string(config_path);
  w.key("config_sha256").value_string(config_sha256);
  w.key("inputs");
  write_file_entries(w, inputs);
  w.key("outputs");
  write_file_entries(w, outputs);
  w.key("notes").value_strings(notes);
  w.end_object();
  return w.take();
}

}  // namespace qx::cli::documents
