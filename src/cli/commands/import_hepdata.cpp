// `import hepdata`: published HEPData likelihood bundles turned into
// workspace files. The flags choose one of three modes: the catalog listing
// (--list, no network), the patch listing of one direct dataset
// (--list-patches) and the import. Every flag, manifest and id check runs
// before anything is read from the network or touched on disk, so a refused
// run with --clean deletes nothing. SIGINT, SIGTERM and SIGHUP end a download
// or an extraction at the next piece; the partial file or tree is removed
// before the signal ends the program.
//
// TARVELIN_HEPDATA_MIN_RATE="<bytes per second>/<seconds>" replaces the
// download's minimum average rate and the time after which it applies (for
// a slow link; "0/0" turns the rule off).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands/import.hpp"
#include "cli/documents/hepdata_records.hpp"
#include "cli/support/bundle.hpp"
#include "cli/support/command_inputs.hpp"
#include "cli/support/destinations.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/interrupt_guard.hpp"
#include "cli/support/output.hpp"
#include "hepdata/catalog.hpp"
#include "hepdata/direct_doi.hpp"
#include "hepdata/download.hpp"
#include "hepdata/http_fetcher.hpp"
#include "hepdata/import.hpp"

namespace qx::cli::commands {

namespace {

namespace fs = std::filesystem;
using hepdata::ManifestDataset;

struct Selection {
  std::vector<ManifestDataset> datasets;
  std::string label;        // "embedded", "direct" or the --manifest path
  std::string source_mode;  // "curated" or "direct_doi"
};

// The mode rules, in the order their messages are reported.
support::CmdResult<void> check_flags(const args::ImportHepdata& o, bool direct) {
  if (o.list && o.list_patches) return support::cmd_fail("--list and --list-patches cannot be combined");
  if (o.list_patches) {
    if (!direct) return support::cmd_fail("--list-patches requires direct DOI import flags");
  } else if (direct && o.list) {
    return support::cmd_fail("--list cannot be combined with direct DOI import flags");
  }
  if (direct && o.manifest) return support::cmd_fail("--manifest cannot be combined with direct DOI import flags");
  if (direct && !o.dataset.empty()) {
    return support::cmd_fail("--dataset cannot be combined with direct DOI import flags");
  }
  return {};
}

support::CmdResult<Selection> select(const args::ImportHepdata& o, const hepdata::DirectDoiFlags& flags, bool direct) {
  if (direct) {
    auto dataset = hepdata::direct_doi_dataset(flags);
    if (!dataset) return std::unexpected(dataset.error());
    return Selection{{std::move(*dataset)}, "direct", "direct_doi"};
  }
  auto manifest =
      o.manifest ? hepdata::read_manifest_file(*o.manifest) : hepdata::parse_manifest(hepdata::embedded_catalog_text());
  if (!manifest) return std::unexpected(manifest.error());
  auto selected = hepdata::select_datasets(manifest->datasets, o.dataset);
  if (!selected) return std::unexpected(selected.error());
  return Selection{std::move(*selected), o.manifest ? hepdata::path_text(*o.manifest) : "embedded", "curated"};
}

HandlerResult list_catalog(const args::ImportHepdata& o, const Selection& selection, const BundleDir& bundle) {
  hepdata::HepdataCatalogRecord record;
  record.source_mode = "curated";
  record.manifest = selection.label;
  for (const auto& d : selection.datasets) record.datasets.push_back(hepdata::catalog_dataset(d));
  std::optional<fs::path> input = o.manifest;
  if (bundle && !o.manifest) {
    auto staged = hepdata::stage_catalog_in_temp_dir();
    if (!staged) return std::unexpected(staged.error());
    input = *staged;
  }
  const core::json::Value value = documents::hepdata_catalog_record_json(record);
  if (bundle) {
    const core::json::Value arguments = documents::hepdata_catalog_bundle_args(selection.label, selection.datasets);
    std::error_code ec;
    if (!o.manifest && !fs::exists(*input, ec)) {
      return support::cmd_fail("embedded manifest staging file missing for hepdata catalog bundle");
    }
    if (auto ok = support::write_repro_bundle(*bundle, "import_hepdata_catalog", arguments, *input, value); !ok) {
      return ok;
    }
  }
  if (auto ok = support::write_json_output(std::nullopt, value); !ok) return support::cmd_fail(ok.error());
  return {};
}

// The client's settings, with the rate rule from the environment when set.
support::CmdResult<hepdata::HttpSettings> http_settings(const support::InterruptGuard& guard) {
  hepdata::HttpSettings settings;
  settings.cancelled = [&guard] { return guard.caught(); };
  const char* rule = std::getenv("TARVELIN_HEPDATA_MIN_RATE");
  if (rule == nullptr) return settings;
  long rate = -1;
  long after = -1;
  char tail = 0;
  if (std::sscanf(rule, "%ld/%ld%c", &rate, &after, &tail) != 2 || rate < 0 || after < 0) {
    return support::cmd_fail(std::string("TARVELIN_HEPDATA_MIN_RATE must be \"<bytes per second>/<seconds>\" with two "
                                         "whole numbers of at least 0, got \"") + rule + "\"");
  }
  settings.min_average_bytes_per_second = rate;
  settings.average_after = std::chrono::seconds(after);
  return settings;
}

HandlerResult list_patches(const args::ImportHepdata& o, const Selection& selection, const hepdata::ImportPaths& paths,
                           hepdata::HttpFetcher& fetcher, const support::InterruptGuard& guard,
                           const BundleDir& bundle) {
  const ManifestDataset& dataset = selection.datasets.front();
  auto listed = hepdata::list_dataset_patches(dataset, paths.cache_dir, o.offline, fetcher, {},
                                              [&guard] { return guard.caught(); });
  if (!listed) return std::unexpected(listed.error());
  hepdata::HepdataCatalogRecord record;
  record.source_mode = "direct_doi";
  record.manifest = "direct";
  record.datasets.push_back(std::move(*listed));
  const core::json::Value value = documents::hepdata_catalog_record_json(record);
  if (bundle) {
    auto staged = hepdata::stage_bundle_manifest(std::nullopt, true, paths.cache_dir, selection.datasets);
    if (!staged) return std::unexpected(staged.error());
    const core::json::Value arguments =
        documents::hepdata_patch_list_bundle_args(selection.datasets, paths.cache_dir, o.offline);
    if (auto ok = support::write_repro_bundle(*bundle, "import_hepdata_patch_catalog", arguments, *staged, value);
        !ok) {
      return ok;
    }
  }
  if (auto ok = support::write_json_output(std::nullopt, value); !ok) return support::cmd_fail(ok.error());
  return {};
}

// The lock file is written last, over whatever is at its path: it must not
// be one of the workspaces the import writes, nor the cached archive a later
// offline import reads, nor lie in an unpacked bundle, which every import
// removes and unpacks afresh; nor may a workspace.
HandlerResult check_against_cache(const args::ImportHepdata& options, const hepdata::ImportPaths& paths,
                                  std::span<const ManifestDataset> datasets,
                                  const std::vector<support::WrittenFile>& workspaces) {
  const std::string lock_label = options.lock ? "--lock '" + paths.lock.string() + "'"
                                              : "the " + std::string(hepdata::kDefaultLockName) + " of --out-dir '" +
                                                    paths.out_dir.string() + "'";
  for (const support::WrittenFile& w : workspaces) {
    if (support::same_file(paths.lock, w.path)) {
      return support::cmd_fail(lock_label + " is " + w.label +
                               ", a workspace the import writes; the lock file would replace it");
    }
  }
  std::vector<support::WrittenFile> written = workspaces;
  written.push_back({lock_label, paths.lock, "--lock"});
  for (const ManifestDataset& d : datasets) {
    auto slug = hepdata::dataset_slug(d.id);
    if (!slug) continue;
    const fs::path archive = hepdata::cached_archive_path(paths.cache_dir, *slug);
    const fs::path unpacked = paths.cache_dir / *slug / "extracted";
    for (const support::WrittenFile& f : written) {
      if (support::same_file(f.path, archive)) {
        return support::cmd_fail(f.label + " is the cached archive '" + archive.string() + "' of HEPData dataset '" +
                                 d.id + "' that the import reads; writing there would replace it");
      }
      if (support::lies_inside(f.path, unpacked)) {
        return support::cmd_fail(f.label + " lies inside the unpacked bundle '" + unpacked.string() +
                                 "' of HEPData dataset '" + d.id + "', which the import removes and unpacks afresh");
      }
    }
  }
  return {};
}

}  // namespace

namespace {

HandlerResult run_import(const args::ImportHepdata& options, const BundleDir& bundle,
                         const support::InterruptGuard& guard) {
  const hepdata::DirectDoiFlags flags{
      options.doi,  options.dataset_id, options.display_name, options.bkgonly_filename, options.patchset_filename,
      options.patch};
  const bool direct = flags.any();
  if (auto ok = check_flags(options, direct); !ok) return ok;
  auto selection = select(options, flags, direct);
  if (!selection) return std::unexpected(selection.error());
  if (options.list) return list_catalog(options, *selection, bundle);

  if (auto ok = hepdata::check_output_names(selection->datasets); !ok) return std::unexpected(ok.error());
  if (auto ok = hepdata::check_archive_names(selection->datasets); !ok) return std::unexpected(ok.error());
  const hepdata::ImportPaths paths = hepdata::import_paths(options.out_dir, options.cache_dir, options.lock);
  auto settings = http_settings(guard);
  if (!settings) return std::unexpected(settings.error());
  const auto fetcher = hepdata::make_http_fetcher(std::move(*settings));
  if (options.list_patches) return list_patches(options, *selection, paths, *fetcher, guard, bundle);

  // The workspaces are named after the datasets the manifest lists: they
  // are compared with the command's inputs now, before --clean or a
  // download, as the files its table row names are before the run.
  std::vector<support::WrittenFile> outputs;
  for (const fs::path& file : hepdata::dataset_output_files(selection->datasets)) {
    outputs.push_back(support::file_written_into("--out-dir", paths.out_dir, file.string()));
  }
  if (auto ok = support::check_discovered_outputs(outputs); !ok) return ok;
  if (auto ok = check_against_cache(options, paths, selection->datasets, outputs); !ok) return ok;

  std::vector<fs::path> removed;
  hepdata::ImportOptions run{selection->source_mode, selection->label, options.clean, options.offline, {},
                             [&guard] { return guard.caught(); }, &removed};
  auto record = hepdata::import_datasets(selection->datasets, paths, run, *fetcher);
  // What --clean removed is said on standard error, also when the import
  // then fails.
  for (const fs::path& p : removed) std::fprintf(stderr, "Removed %s\n", hepdata::path_text(p).c_str());
  if (!record) return std::unexpected(record.error());
  const core::json::Value value = documents::hepdata_import_record_json(*record);
  if (bundle) {
    auto staged = hepdata::stage_bundle_manifest(options.manifest, direct, paths.out_dir, selection->datasets);
    if (!staged) return std::unexpected(staged.error());
    const core::json::Value arguments =
        documents::hepdata_bundle_args(selection->label, direct, options.dataset, flags, paths.out_dir, paths.cache_dir,
                                       paths.lock, options.clean, options.offline, selection->datasets);
    if (auto ok = support::write_repro_bundle(*bundle, "import_hepdata", arguments, *staged, value); !ok) return ok;
  }
  if (auto ok = support::write_json_output(std::nullopt, value); !ok) return support::cmd_fail(ok.error());
  return {};
}

}  // namespace

std::vector<support::WrittenFile> import_hepdata_written_files(const args::ImportHepdata& options) {
  if (options.list || options.list_patches || options.lock) return {};
  support::WrittenFile lock = support::file_written_into("--out-dir", options.out_dir, hepdata::kDefaultLockName);
  lock.updated = true;  // --clean reads the earlier one
  return {lock};
}

HandlerResult cmd_import_hepdata(const args::ImportHepdata& options, const BundleDir& bundle) {
  support::InterruptGuard guard;
  HandlerResult result = run_import(options, bundle, guard);
  // A caught signal ends the program here, once the partial files are gone.
  guard.finish();
  return result;
}

}  // namespace qx::cli::commands
