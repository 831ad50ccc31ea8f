// The reproducibility bundle writer.
#include "cli/support/bundle.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "cli/documents/repro_bundle.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/kept_inputs.hpp"
#include "cli/support/metrics.hpp"
#include "cli/version.hpp"
#include "core/files.hpp"
#include "core/landing_path.hpp"
#include "core/json/writer.hpp"
#include "core/sha256.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;

namespace {

// Joins the system's text and its number, so error 2 on Linux reads "No such file or directory (os
// error 2)"; the bare number is passed along as well.
core::CoreError io_error(const std::error_code& ec) {
  return core::CoreError::io(
      core::IoError{ec.message() + " (os error " + std::to_string(ec.value()) + ")", ec.value()});
}

// Failures name the directory: "bundle directory {path}: {system error}".
CmdResult<void> create_dirs(const fs::path& p) {
  std::error_code ec;
  // The return value is false when the directory already exists, which is no failure here, so only
  // ec is tested.
  fs::create_directories(p, ec);
  if (ec) return cmd_fail("bundle directory " + p.string() + ": " + io_error(ec).payload_text());
  return {};
}

CmdResult<void> check_bundle_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::path where = core::landing_path(dir);
  // This test has to come first: symlink_status looks at the link itself, while the fs::status
  // call below follows it and would report the target.
  if (fs::is_symlink(fs::symlink_status(where, ec))) {
    return cmd_fail("bundle path is a symbolic link: " + dir.string());
  }
  const fs::file_status st = fs::status(where, ec);
  // A missing path and a failed status both go to create_dirs, which either makes the directory or
  // reports the system error.
  if (ec || !fs::exists(st)) return create_dirs(dir);
  if (!fs::is_directory(st)) return cmd_fail("bundle path exists but is not a directory: " + dir.string());
  fs::directory_iterator it(where, ec);
  if (ec) return cmd_fail(io_error(ec));
  // A default-constructed iterator is the end position, so any entry at all, hidden files
  // included, makes the two differ.
  if (it != fs::directory_iterator()) return cmd_fail("bundle directory must be empty: " + dir.string());
  return {};
}

// Passes a library failure on as the command's error.
CmdResult<void> lift(const core::CoreResult<void>& r) {
  if (!r) return cmd_fail(r.error());
  return {};
}

}  // namespace

// Both halves are fixed when the program is compiled, so an x86_64 build run under emulation still
// reports x86_64.
std::string platform_name() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "macos";
#elif defined(_WIN32)
  std::string os = "windows";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "/x86_64";
#elif defined(__aarch64__)
  return os + "/aarch64";
#else
  return os + "/unknown";
#endif
}

core::CoreResult<std::uint64_t> file_size(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  // On failure n holds the largest value of its type, not a size, so ec must be tested before n is
  // used.
  if (ec) return core::fail(io_error(ec));
  return static_cast<std::uint64_t>(n);
}

std::optional<std::string> current_git_revision() {
  auto out = run_child({"git", "rev-parse", "--short", "HEAD"}, 4096);
  if (!out || out->exit_status != 0) return std::nullopt;
  const std::string& text = out->stdout_text;
  const auto first = text.find_first_not_of(" \t\r\n");
  // A successful run that prints only blanks yields an empty string, which callers can tell from
  // the nullopt of a failed run.
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  // For "a1b2c3d\n" first is 0 and last is 6, so 7 characters are kept and the newline is dropped.
  return text.substr(first, last - first + 1);
}

core::CoreResult<std::string> write_model_spec_json(std::span<const translate::pyhf::Channel> channels,
                                                    std::span<const translate::pyhf::Measurement> measurements,
                                                    const std::optional<std::string>& version) {
  // A workspace holding only these two parts is turned into a tree, so the channels and
  // measurements get the workspace's own serialization; the writer then picks just those keys out
  // of it.
  translate::pyhf::Workspace part;
  part.channels.assign(channels.begin(), channels.end());
  part.measurements.assign(measurements.begin(), measurements.end());
  auto tree = part.to_value();
  if (!tree) return core::fail(std::move(tree.error()));
  const core::json::Value& value = *tree;
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("channels").value_json(value.at("channels"));
  w.key("measurements").value_json(value.at("measurements"));
  // Without a version the key is left out altogether rather than written as null.
  if (version) w.key("version").value_string(*version);
  w.end_object();
  return w.take();
}

std::optional<std::pair<std::string, std::string>> split_workspace_for_bundle(std::span<const std::uint8_t> input) {
  auto ws = translate::pyhf::Workspace::deserialize_bytes(input);
  if (!ws) return std::nullopt;
  std::vector<translate::pyhf::Observation> observations = ws->observations;
  // Sorts a copy, and stably: observations with equal names keep their input order, so the same
  // input gives the same text and the same hash.
  std::stable_sort(observations.begin(), observations.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  auto model = write_model_spec_json(ws->channels, ws->measurements, ws->version);
  if (!model) return std::nullopt;
  translate::pyhf::Workspace data_part;
  data_part.observations = std::move(observations);
  auto data_tree = data_part.to_value();
  if (!data_tree) return std::nullopt;
  const core::json::Value& data_value = *data_tree;
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("observations").value_json(data_value.at("observations"));
  w.end_object();
  // The model comes first and the data second; fill_bundle relies on this order when it names the
  // files.
  return std::pair{std::move(*model), w.take()};
}

namespace {

// Writes the bundle's files into `dir`, which exists and is empty.
CmdResult<void> fill_bundle(const fs::path& dir, std::string_view command_id, const core::json::Value& args,
                            const fs::path* input, std::string_view result_text) {
  // Both subdirectories are made even when there is no input, in which case "inputs" stays empty.
  if (auto ok = create_dirs(dir / "inputs"); !ok) return ok;
  if (auto ok = create_dirs(dir / "outputs"); !ok) return ok;

  documents::ReproBundleMeta meta;
  meta.input_absent = input == nullptr;
  if (input != nullptr) {
    auto bytes = input_bytes_for_bundle(*input);
    if (!bytes) return std::unexpected(bytes.error());
    meta.input.original_path = input->string();
    // The hash is taken from the same buffer that is written as input.json, so the run record and
    // the copy agree.
    meta.input.input_sha256 = core::sha256_hex(std::span<const std::uint8_t>(*bytes));
    if (auto ok = lift(core::write_file_atomic(dir / "inputs" / "input.json", *bytes)); !ok) return ok;

    // Input that does not split as a workspace is not an error: the two part files are skipped and
    // their hashes are not set.
    if (auto parts = split_workspace_for_bundle(*bytes)) {
      if (auto ok = lift(core::write_file_atomic(dir / "inputs" / "model_spec.json", parts->first)); !ok) return ok;
      if (auto ok = lift(core::write_file_atomic(dir / "inputs" / "data.json", parts->second)); !ok) return ok;
      meta.input.model_spec_sha256 = core::sha256_hex(parts->first);
      meta.input.data_sha256 = core::sha256_hex(parts->second);
    }
  }

  auto now = unix_time_ms();
  if (!now) return cmd_fail(now.error());
  meta.tool = kProgramName;
  meta.tool_version = kVersion;
  // A missing revision does not fail the bundle, so a run outside a git repository can still be
  // stored.
  meta.git_rev = current_git_revision();
  meta.created_unix_ms = *now;
  meta.command = std::string(command_id);
  meta.args = args;
  meta.reproducibility = {false, 2, platform_name()};
  // The run record and the result must be on disk before the manifest is built, because add reads
  // their sizes and digests back from the files.
  if (auto ok = lift(core::write_file_atomic(dir / "meta.json", meta.to_json_pretty())); !ok) return ok;
  if (auto ok = lift(core::write_file_atomic(dir / "outputs" / "result.json", result_text)); !ok) return ok;

  documents::ReproBundleManifest manifest;
  manifest.bundle_version = 1;
  auto add = [&](const char* rel) -> CmdResult<void> {
    const fs::path p = dir / rel;
    auto size = support::file_size(p);
    if (!size) return cmd_fail(size.error());
    auto digest = core::sha256_file_hex(p);
    if (!digest) return cmd_fail(digest.error());
    manifest.files.push_back(documents::ReproBundleManifestFile{rel, *size, std::move(*digest)});
    return {};
  };
  // These two are in every bundle, so failing to read one back fails the whole write.
  for (const char* rel : {"meta.json", "outputs/result.json"}) {
    if (auto ok = add(rel); !ok) return ok;
  }
  for (const char* rel : {"inputs/input.json", "inputs/model_spec.json", "inputs/data.json"}) {
    std::error_code ec;
    // Which of these exist depends on the run: none without an input, only input.json when the
    // input did not split, otherwise all three.
    if (fs::exists(dir / rel, ec)) {
      if (auto ok = add(rel); !ok) return ok;
    }
  }
  // Sorting by path puts inputs/data.json first and outputs/result.json last, whatever order the
  // files were added in.
  std::stable_sort(manifest.files.begin(), manifest.files.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  // Written last, once the list is complete; the manifest therefore has no entry for itself.
  return lift(core::write_file_atomic(dir / "manifest.json", manifest.to_json_pretty()));
}

// The first directory on the way to `dir` that does not exist yet (the one
// creating `dir` will create first), or empty when `dir` exists.
fs::path first_missing(const fs::path& dir) {
  std::error_code ec;
  fs::path missing;
  // Walks upwards from the full path. With only /a present, /a/b/c records /a/b/c, then /a/b, and
  // stops at /a, so the result is /a/b.
  for (fs::path p = fs::absolute(dir, ec).lexically_normal(); !p.empty(); p = p.parent_path()) {
    // symlink_status makes a dangling link count as existing, so the link is not taken for
    // something this run will create.
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing = p;
    // The root is its own parent, so without this test the loop would not end there.
    if (p == p.parent_path()) break;
  }
  return missing;
}

// The bundle with a copy of `input`, or with "input": null and no input copy
// when there is none. A bundle is written whole or not at all: on a failure
// everything written is removed again, leaving the directory as it was
// (absent, or empty), so that the command can simply be run again.
CmdResult<void> write_bundle_impl(const fs::path& dir, std::string_view command_id, const core::json::Value& args,
                                  const fs::path* input, std::string_view result_text) {
  // Must run before check_bundle_dir, which may create the directory; afterwards nothing would
  // show which parents are new.
  const fs::path created = first_missing(dir);
  // A refused directory returns here, ahead of the clean-up below, so contents that were already
  // there are not deleted.
  if (auto ok = check_bundle_dir(dir); !ok) return ok;
  auto written = fill_bundle(dir, command_id, args, input, result_text);
  if (!written) {
    // Errors of the clean-up go into this ec and are dropped, so the caller sees the failure that
    // stopped the write.
    std::error_code ec;
    if (!created.empty()) {
      // Removing the topmost new directory takes the new parents with it, not just dir.
      fs::remove_all(created, ec);
    } else {
      // The directory was empty when checked; only this function wrote there.
      for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
    }
  }
  return written;
}

}  // namespace

CmdResult<void> write_repro_bundle(const fs::path& dir, std::string_view command_id, const core::json::Value& args,
                                   const fs::path& input, const core::json::Value& result) {
  return write_bundle_impl(dir, command_id, args, &input, core::json::json_to_string_pretty(result));
}

CmdResult<void> write_repro_bundle_text(const fs::path& dir, std::string_view command_id,
                                        const core::json::Value& args, const fs::path& input,
                                        std::string_view result_text) {
  return write_bundle_impl(dir, command_id, args, &input, result_text);
}

CmdResult<void> write_repro_bundle_text_without_input(const fs::path& dir, std::string_view command_id,
                                                      const core::json::Value& args, std::string_view result_text) {
  // The null input makes fill_bundle set input_absent and skip the copy, the split and the hashes.
  return write_bundle_impl(dir, command_id, args, nullptr, result_text);
}

}  // namespace qx::cli::support
