// The run bundle of a legacy run configuration; see run_bundle.hpp.
#include <array>
#include <system_error>
#include <utility>

#include "cli/documents/repro_bundle.hpp"
#include "cli/support/run_bundle/files.hpp"
#include "cli/support/run_bundle/run_bundle.hpp"
#include "cli/support/utilities.hpp"
#include "cli/version.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;
using core::json::Value;
using pipeline::display;
using pipeline::is_existing_file;
using pipeline::path_json;

namespace {

// The files of a legacy out_dir that are recorded when present, by role.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kLegacyOutputs = {{
    {"workspace_json", "inputs/workspace.json"},
    {"fit_json", "artifacts/fit.json"},
    {"distributions_json", "artifacts/distributions.json"},
    {"yields_json", "artifacts/yields.json"},
    {"pulls_json", "artifacts/pulls.json"},
    {"corr_json", "artifacts/corr.json"},
    {"uncertainty_json", "artifacts/uncertainty.json"},
    {"yields_csv", "artifacts/yields.csv"},
    {"yields_tex", "artifacts/yields.tex"},
    {"report_pdf", "artifacts/report.pdf"},
}};

CmdResult<void> make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail_os(ec);
  return {};
}

}  // namespace

// Files are written under the stage's directory and reach `bundle_dir` only through the commit()
// at the end, so an early return leaves no finished bundle there. The order matters: copies first,
// then provenance.json, which needs their digests, then meta.json, and manifest.json last, since
// it lists the files present.
CmdResult<void> write_run_bundle_legacy(const fs::path& bundle_dir, const fs::path& config_path,
                                        const config::RunConfig& config) {
  auto stage = BundleStage::open(bundle_dir);
  if (!stage) return std::unexpected(stage.error());
  const fs::path& root = stage->dir();
  BundleDigests digests;
  const auto check = [](const CmdResult<void>& r) { return r.has_value(); };

  // Made up front so that both folders exist even when nothing is copied into them.
  if (auto ok = make_dir(root / "inputs"); !check(ok)) return ok;
  if (auto ok = make_dir(root / "outputs"); !check(ok)) return ok;
  // Read once, so that provenance.json and meta.json carry the same time.
  auto created = bundle_clock_unix_ms();
  if (!created) return std::unexpected(created.error());
  auto config_sha = file_sha256(config_path);
  if (!config_sha) return std::unexpected(config_sha.error());

  const fs::path config_copy = root / "inputs" / "run_config.yaml";
  if (auto ok = copy_file_creating_parent(config_path, config_copy, digests); !check(ok)) return ok;
  const fs::path export_dir = export_dir_of(config.histfactory_xml);
  const fs::path histfactory_copy = root / "inputs" / "histfactory";
  if (auto ok = copy_dir_into_bundle(export_dir, histfactory_copy, kExportExtensions, stage->skipped(), digests); !ok) {
    return std::unexpected(ok.error());
  }
  const fs::path run_copy = root / "outputs" / "run";
  // The output directory may hold the bundle directory; the stage's skipped set keeps the walk out
  // of it.
  if (auto ok = copy_dir_into_bundle(config.out_dir, run_copy, kOutputExtensions, stage->skipped(), digests); !ok) {
    return std::unexpected(ok.error());
  }

  documents::RunBundleProvenance provenance;
  provenance.created_unix_ms = *created;
  provenance.config_type = "run_config_legacy";
  provenance.config_path = display(config_path);
  provenance.config_sha256 = *config_sha;
  if (auto ok = add_bundle_file(provenance.inputs, "run_config", config_path, root, config_copy, digests); !check(ok)) {
    return ok;
  }
  // `export/top.xml` with the export directory `export` leaves `top.xml`. A bare `top.xml` has the
  // export directory `.`, which is not a component of it, so it stays whole and names the same
  // file.
  const fs::path expected_xml = histfactory_copy / strip_prefix_or_whole(config.histfactory_xml, export_dir);
  if (is_existing_file(expected_xml)) {
    if (auto ok =
            add_bundle_file(provenance.inputs, "histfactory_xml", config.histfactory_xml, root, expected_xml, digests);
        !check(ok)) {
      return ok;
    }
  } else {
    // The copy is missing when, for instance, the XML's name lacks an allowed extension. The note
    // gives the path under `bundle_dir`, because the stage's directory is not where the user will
    // find the bundle. A source XML that cannot be read still fails at its digest below.
    provenance.notes.push_back(
        "histfactory_xml copy not found at expected path (original=" + display(config.histfactory_xml) +
        ", expected_copy=" + display(bundle_dir / strip_prefix_or_whole(expected_xml, root)) + ")");
  }
  for (const auto& [role, relative] : kLegacyOutputs) {
    const fs::path source = config.out_dir / relative;
    const fs::path copy = run_copy / relative;
    // These outputs are optional, and add_bundle_file fails on a missing copy, so both files are
    // tested first. A copied file without a role here is still listed in the manifest.
    if (!is_existing_file(source) || !is_existing_file(copy)) continue;
    if (auto ok = add_bundle_file(provenance.outputs, std::string(role), source, root, copy, digests); !check(ok)) {
      return ok;
    }
  }
  const std::string text = provenance.to_json_pretty();
  if (auto ok = write_owned_bytes_to_owned_path(root / "provenance.json",
                                                std::vector<std::uint8_t>(text.begin(), text.end()));
      !ok) {
    return ok;
  }

  auto out_dir = path_json(config.out_dir);
  if (!out_dir) return std::unexpected(out_dir.error());
  // This is the digest of the source XML, outside the bundle, so it goes past the cache and does
  // not depend on a copy having been made.
  auto xml_sha = file_sha256(config.histfactory_xml);
  if (!xml_sha) return std::unexpected(xml_sha.error());
  Value args = Value::object();
  args["config_sha256"] = *config_sha;
  args["histfactory_xml_sha256"] = *xml_sha;
  args["out_dir"] = std::move(*out_dir);
  args["threads"] = config.threads;
  Value meta = Value::object();
  meta["args"] = std::move(args);
  meta["command"] = "run";
  meta["config_type"] = "run_config_legacy";
  meta["created_unix_ms"] = *created;
  meta["provenance"] = "provenance.json";
  meta["tool"] = std::string(kProgramName);
  meta["tool_version"] = std::string(kVersion);
  if (auto ok = write_bundle_meta_json(root, meta); !check(ok)) return ok;
  if (auto ok = write_bundle_manifest_json(root, digests); !check(ok)) return ok;
  return stage->commit();
}

}  // namespace qx::cli::support
