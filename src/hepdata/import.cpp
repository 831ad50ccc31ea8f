// The import run and the listings; see import.hpp.
#include "hepdata/import.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/staged_folder.hpp"
#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "hepdata/catalog.hpp"
#include "hepdata/download.hpp"
#include "hepdata/inputs.hpp"
#include "translate/pyhf/patchset.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The hidden stage the workspaces are written into before they go into
// place.
constexpr std::string_view kStagePrefix = ".hepdata_import.";

// Taken from the steady clock, so a change of the system time during a run cannot make a duration
// negative.
double import_seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The names of a dataset's outputs in its directory.
fs::path bkgonly_output() { return "BkgOnly.json"; }
fs::path patched_output(const std::string& id) { return "patched__" + id + ".json"; }

// A directory that already exists counts as success. On failure the error holds only the system's
// text, without the path, because the error_code overload neither throws nor adds one.
Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail_with(os_error_text(ec.value()));
  return {};
}


// The path is for opening the file. The text is for messages, since path_text may replace bytes
// that are not UTF-8 and so may not lead back to the file.
struct Located {
  fs::path path;
  std::string text;
};

// Searches without the list of unopened archives, so a "did not find" error from here does not
// mention them. For the dataset's own file names inspect_dataset_inputs has run the same search
// before, with that list; a patch's overrides are looked up only here.
Result<Located> locate(const fs::path& root, const std::string& name) {
  auto path = find_file_under(root, name);
  if (!path) return std::unexpected(path.error());
  return Located{*path, path_text(*path)};
}

// Copies `from` to `staged`, the stage's copy of the output `to` (which
// messages name).
Result<void> copy_bkgonly(const fs::path& from, const fs::path& staged, const fs::path& to) {
  // Built only when a step fails. It names the final output rather than the staged copy, whose
  // hidden directory would mean nothing to the user.
  const auto context = [&] { return "failed to copy " + path_text(from) + " -> " + path_text(to); };
  // The bytes are copied without being parsed, so the output equals the bundle's file byte for
  // byte and a malformed workspace is not noticed here.
  auto bytes = core::read_file_bytes(from);
  if (!bytes) return std::unexpected(with_cause(context(), chain_of(bytes.error())));
  if (auto ok = core::write_file_atomic(staged, *bytes); !ok) {
    return std::unexpected(with_cause(context(), chain_of(ok.error())));
  }
  return {};
}

// One patched workspace: its inputs found again, the patch applied, the
// result written to `staged`, the stage's copy of the output `out`.
Result<void> write_patched(const fs::path& extracted, const ManifestDataset& dataset, const PatchMaterialization& patch,
                           const fs::path& staged, const fs::path& out) {
  // The patch's own file name wins, then the dataset's, then the default. With
  // "RegionB/BkgOnly.json" on the dataset and nothing on the patch, the patch is applied to
  // RegionB's workspace. wanted_input_names follows the same order, and the two must agree, or a
  // file needed here might not have been asked for when the archive was prepared.
  const std::string bkgonly_name =
      patch.bkgonly_filename.value_or(dataset.materialize.bkgonly_filename.value_or(kDefaultBkgonlyFilename));
  const std::string patchset_name =
      patch.patchset_filename.value_or(dataset.materialize.patchset_filename.value_or(kDefaultPatchsetFilename));
  auto bkgonly = locate(extracted, bkgonly_name);
  if (!bkgonly) return std::unexpected(bkgonly.error());
  auto patchset_path = locate(extracted, patchset_name);
  if (!patchset_path) return std::unexpected(patchset_path.error());

  // The workspace is read and parsed afresh for each patch, because apply is handed the parsed
  // value by move. Patches therefore do not build on one another: each starts from the
  // background-only workspace.
  auto bytes = core::read_file_bytes(bkgonly->path);
  if (!bytes) return std::unexpected(chain_of(bytes.error()));
  auto workspace = core::json::parse_value_bytes(*bytes, core::json::Integers::Exact);
  // Drops the raw text before the patch is applied, so that a large workspace is not held both as
  // text and as parsed values. clear() alone would keep the capacity. Neither the parsed value nor
  // a parse error may refer into these bytes, as both are used after this point.
  bytes->clear();
  bytes->shrink_to_fit();
  if (!workspace) {
    return std::unexpected(with_cause("failed to parse JSON workspace: " + bkgonly->text, chain_of(workspace.error())));
  }
  auto patchset = translate::pyhf::PatchSet::deserialize(patchset_path->path);
  if (!patchset) return std::unexpected(patchset.error());
  // A view into the patch's own string, which outlives the call to apply. It stays empty when the
  // patch gives no name, and the choice is then left to the patch set.
  std::optional<std::string_view> name;
  if (patch.patch_name) name = *patch.patch_name;
  auto patched = patchset->apply(std::move(*workspace), name);
  if (!patched) return std::unexpected(core::ErrorChain::from(patched.error()));
  if (auto ok = core::write_file_atomic(staged, core::json::json_to_string_pretty(*patched)); !ok) {
    return std::unexpected(with_cause("failed to write JSON file: " + path_text(out), chain_of(ok.error())));
  }
  return {};
}

}  // namespace

// Only the missing paths are derived from the output directory: with "out" and no cache directory
// the cache is "out/_cache". A cache or lock path that is given is taken as it stands, not joined
// to the output directory.
ImportPaths import_paths(const fs::path& out_dir, const std::optional<fs::path>& cache_dir,
                         const std::optional<fs::path>& lock) {
  return ImportPaths{out_dir, cache_dir.value_or(out_dir / "_cache"), lock.value_or(out_dir / kDefaultLockName)};
}

namespace {

// A patch as a message names it: its place in the list and the patch it
// applies.
std::string patch_shown(const PatchMaterialization& p, std::size_t index) {
  // The index counts from 0, so the first patch of a dataset is shown as "patch 0".
  return "patch " + std::to_string(index) + " (" +
         (p.patch_name ? "patch_name '" + *p.patch_name + "'" : std::string("the patch set's first patch")) + ")";
}

}  // namespace

// Stops at the first refusal and touches no file. It compares directory names rather than ids, so
// two different ids that lead to one directory are caught as well. The later steps rely on what it
// establishes: one directory per dataset, and one file per patch within it.
Result<void> check_output_names(std::span<const ManifestDataset> datasets) {
  std::vector<std::string> slugs;
  for (std::size_t k = 0; k < datasets.size(); ++k) {
    const ManifestDataset& d = datasets[k];
    auto slug = dataset_slug(d.id);
    if (!slug) return std::unexpected(slug.error());
    // Two datasets of one directory would write (and cache) into one place,
    // the second over the first.
    for (std::size_t j = 0; j < slugs.size(); ++j) {
      if (slugs[j] != *slug) continue;
      return fail_with("refusing HEPData dataset id '" + d.id + "': datasets " + std::to_string(j) + " ('" +
                       datasets[j].id + "') and " + std::to_string(k) + " ('" + d.id +
                       "') would both be written to the directory " + *slug + "; give each dataset an id of its own");
    }
    // Each dataset that gets this far adds exactly one entry, so slugs[j] belongs to datasets[j].
    // The message above depends on that.
    slugs.push_back(*slug);
    const auto& patches = d.materialize.patches;
    for (std::size_t i = 0; i < patches.size(); ++i) {
      // The id as the import will use it, with the fallback for a patch that has none. Two patches
      // without an id both become "patch" and are refused below, as both would go to
      // "patched__patch.json".
      const std::string id = patch_id(patches[i]);
      if (id.empty()) {
        return fail_with("refusing " + patch_shown(patches[i], i) + " of HEPData dataset '" + d.id +
                         "': its id is empty; give each patch an id of its own");
      }
      // A slash would split the output name into directories: "a/b" would give
      // "patched__a/b.json". A NUL byte would end the name early when it reaches the system.
      if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos) {
        return fail_with("refusing patch id '" + id + "' of HEPData dataset '" + d.id +
                         "': a patch id must not hold a path separator");
      }
      // Both would be written to one file, and the lock would record the
      // first while the file holds the second.
      for (std::size_t j = 0; j < i; ++j) {
        // Compared only within one dataset. Patches of different datasets may share an id, since
        // their directories differ.
        if (patch_id(patches[j]) != id) continue;
        return fail_with("refusing patch id '" + id + "' of HEPData dataset '" + d.id + "': " +
                         patch_shown(patches[j], j) + " and " + patch_shown(patches[i], i) + " would both be written " +
                         "to " + patched_output(id).string() + "; give each patch an id of its own");
      }
    }
  }
  return {};
}

namespace {

// A file named inside the bundle: a file name, or a path of plain names
// below the bundle's root.
Result<void> check_archive_name(const ManifestDataset& d, std::string_view field, const std::optional<std::string>& name) {
  // An absent name is fine: the dataset's name or the default takes its place.
  if (!name) return {};
  const fs::path path(*name);
  // The empty name needs its own test, because an empty path has no components and the loop below
  // would let it through.
  bool plain = !name->empty() && path.is_relative() && name->find('\0') == std::string::npos;
  // A trailing slash shows up as an empty last component, so "RegionB/" is refused, as are
  // "./BkgOnly.json" and "a/../b.json". "RegionB/BkgOnly.json" passes.
  for (const auto& part : path) plain = plain && !part.empty() && part != "." && part != "..";
  if (plain) return {};
  return fail_with("refusing " + std::string(field) + " '" + *name + "' of HEPData dataset '" + d.id +
                   "': name a file by its name or by its path inside the archive, without '.' or '..' steps, a "
                   "leading '/' or a trailing '/'");
}

}  // namespace

Result<void> check_archive_names(std::span<const ManifestDataset> datasets) {
  for (const auto& d : datasets) {
    const MaterializeSpec& m = d.materialize;
    if (auto ok = check_archive_name(d, "bkgonly_filename", m.bkgonly_filename); !ok) return ok;
    if (auto ok = check_archive_name(d, "patchset_filename", m.patchset_filename); !ok) return ok;
    for (const auto& p : m.patches) {
      if (auto ok = check_archive_name(d, "bkgonly_filename", p.bkgonly_filename); !ok) return ok;
      if (auto ok = check_archive_name(d, "patchset_filename", p.patchset_filename); !ok) return ok;
    }
  }
  return {};
}

// Has to follow the naming and order of import_datasets, and a change to either belongs in both.
// An id that yields no directory name is skipped here without an error, since check_output_names
// is where it is refused.
std::vector<fs::path> dataset_output_files(std::span<const ManifestDataset> datasets) {
  std::vector<fs::path> out;
  for (const auto& d : datasets) {
    auto slug = dataset_slug(d.id);
    if (!slug) continue;
    if (d.materialize.bkgonly) out.push_back(fs::path(*slug) / bkgonly_output());
    for (const auto& p : d.materialize.patches) out.push_back(fs::path(*slug) / patched_output(patch_id(p)));
  }
  return out;
}

// The result is a set, so a name shared by the dataset and its patches appears once. The flags
// govern only the dataset's own two names; each patch adds both of its names whatever the flags
// say. "RegionB/BkgOnly.json" is entered as "BkgOnly.json".
std::set<std::string> wanted_input_names(const MaterializeSpec& spec, bool bkgonly, bool patchset) {
  std::set<std::string> names;
  const std::string bkgonly_name = spec.bkgonly_filename.value_or(kDefaultBkgonlyFilename);
  const std::string patchset_name = spec.patchset_filename.value_or(kDefaultPatchsetFilename);
  // A path inside the bundle is unpacked by its file name.
  const auto add = [&](const std::string& name) { names.insert(fs::path(name).filename().string()); };
  if (bkgonly) add(bkgonly_name);
  if (patchset) add(patchset_name);
  for (const auto& p : spec.patches) {
    add(p.bkgonly_filename.value_or(bkgonly_name));
    add(p.patchset_filename.value_or(patchset_name));
  }
  return names;
}

HepdataCatalogDataset catalog_dataset(const ManifestDataset& dataset) {
  HepdataCatalogDataset out;
  out.id = dataset.id;
  out.name = display_name(dataset);
  out.doi = dataset.doi;
  out.materialize = dataset.materialize;
  // Fills in the fallback, so the listing shows the id that the output file name will carry.
  for (auto& p : out.materialize.patches) p.id = patch_id(p);
  return out;
}

Result<HepdataCatalogDataset> list_dataset_patches(const ManifestDataset& dataset, const fs::path& cache_dir,
                                                   bool offline, HttpFetcher& fetcher, const ExtractLimits& limits,
                                                   const std::function<bool()>& cancelled) {
  const auto start = Clock::now();
  // Both inputs are asked for whatever the spec says, because the names to list come from the
  // patch set itself.
  PrepareOptions prepare{wanted_input_names(dataset.materialize, true, true), cancelled};
  auto prepared = download_hepdata_archive(dataset, cache_dir, offline, fetcher, limits, prepare);
  if (!prepared) return std::unexpected(prepared.error());
  const auto inspect_start = Clock::now();
  auto inputs = inspect_dataset_inputs(prepared->extracted_dir, dataset.materialize, true, true, prepared->left_packed);
  if (!inputs) return std::unexpected(inputs.error());
  // Starts from the timings of the archive's preparation and adds the inspection. The total runs
  // from the start of the call, so it covers both.
  HepdataImportTimings timings = prepared->timings;
  timings.inspect_inputs_s = import_seconds_since(inspect_start);
  timings.total_s = import_seconds_since(start);

  HepdataCatalogDataset out;
  out.id = dataset.id;
  out.name = display_name(dataset);
  out.doi = dataset.doi;
  out.download = prepared->archive;
  out.timings = timings;
  out.materialize.bkgonly = dataset.materialize.bkgonly;
  out.materialize.bkgonly_filename = inputs->bkgonly_filename;
  out.materialize.patchset_filename = inputs->patchset_filename;
  // The patches listed are those found in the patch set, not those of the given spec. Using the
  // name as id too means an import of an entry "X" would write "patched__X.json".
  for (const auto& name : inputs->available_patch_names) {
    PatchMaterialization p;
    p.id = name;
    p.patch_name = name;
    out.materialize.patches.push_back(std::move(p));
  }
  // Moved last, because the file names and patch names above are read from it.
  out.inputs = std::move(*inputs);
  return out;
}

Result<HepdataImportRecord> import_datasets(std::span<const ManifestDataset> datasets, const ImportPaths& paths,
                                            const ImportOptions& options, HttpFetcher& fetcher) {
  // Cleaning comes before the directories are made. The list of removed files is handed over at
  // once, so the caller has it even if a later step fails.
  if (options.clean) {
    auto removed = clean_import_outputs(paths, datasets, options.offline);
    if (!removed) return std::unexpected(removed.error());
    if (options.removed != nullptr) *options.removed = std::move(*removed);
  }
  if (auto ok = make_dirs(paths.out_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = make_dirs(paths.cache_dir); !ok) return std::unexpected(ok.error());
  // The lock may lie outside the output directory. A bare file name has no parent to create.
  if (const fs::path parent = paths.lock.parent_path(); !parent.empty()) {
    if (auto ok = make_dirs(parent); !ok) return std::unexpected(ok.error());
  }
  // Runs once the output directory exists and before this run creates a stage of its own under the
  // same prefix.
  if (auto ok = core::recover_abandoned_stages(paths.out_dir, kStagePrefix, paths.out_dir, "HEPData import",
                                               "qx_hepdata::import");
      !ok) {
    return std::unexpected(chain_of(ok.error()));
  }
  auto stage = core::StagedFolder::create(paths.out_dir, kStagePrefix);
  if (!stage) return std::unexpected(chain_of(stage.error()));

  // The lock and the record are filled side by side: the lock keeps the digests, the record the
  // timings and the paths of the run.
  HepdataLockFile lock;
  lock.source_mode = options.source_mode;
  HepdataImportRecord record;
  record.source_mode = options.source_mode;
  record.manifest = options.manifest_label;
  record.out_dir = path_text(paths.out_dir);
  record.cache_dir = path_text(paths.cache_dir);
  record.lock = path_text(paths.lock);
  // What goes into place, relative to the output directory, in writing
  // order; a file written twice (two patches of one id) is moved once.
  std::vector<fs::path> staged;
  std::vector<fs::path> dataset_dirs;
  const auto add_staged = [&](const fs::path& name) {
    // A linear search instead of a set, because the order of writing has to be kept.
    if (std::find(staged.begin(), staged.end(), name) == staged.end()) staged.push_back(name);
  };

  for (const auto& dataset : datasets) {
    const auto start = Clock::now();
    auto slug = dataset_slug(dataset.id);
    if (!slug) return std::unexpected(slug.error());
    // Two directories per dataset: the final one supplies the paths for messages, lock and record,
    // the staged one receives the bytes.
    const fs::path dataset_dir = paths.out_dir / *slug;
    const fs::path staged_dir = stage->dir() / *slug;
    if (auto ok = make_dirs(staged_dir); !ok) return std::unexpected(ok.error());
    dataset_dirs.push_back(dataset_dir);

    const MaterializeSpec& spec = dataset.materialize;
    const bool has_patches = !spec.patches.empty();
    // Each patch is applied to the background-only workspace, so that file is needed even when no
    // copy of it was asked for. With bkgonly false and one patch both inputs are sought; with
    // neither, the dataset's inputs are not looked for at all.
    PrepareOptions prepare{wanted_input_names(spec, spec.bkgonly || has_patches, has_patches), options.cancelled};
    auto prepared =
        download_hepdata_archive(dataset, paths.cache_dir, options.offline, fetcher, options.limits, prepare);
    if (!prepared) return std::unexpected(prepared.error());
    HepdataImportTimings timings = prepared->timings;
    const fs::path& extracted = prepared->extracted_dir;

    const auto inspect_start = Clock::now();
    auto inputs =
        inspect_dataset_inputs(extracted, spec, spec.bkgonly || has_patches, has_patches, prepared->left_packed);
    // A missing or ambiguous input of the dataset ends the run here, before any of its outputs is
    // staged.
    if (!inputs) return std::unexpected(inputs.error());
    timings.inspect_inputs_s = import_seconds_since(inspect_start);

    std::vector<HepdataMaterializedFile> produced;
    if (spec.bkgonly) {
      const auto bkgonly_start = Clock::now();
      auto source = locate(extracted, spec.bkgonly_filename.value_or(kDefaultBkgonlyFilename));
      if (!source) return std::unexpected(source.error());
      const fs::path out = dataset_dir / bkgonly_output();
      if (auto ok = copy_bkgonly(source->path, staged_dir / bkgonly_output(), out); !ok) {
        return std::unexpected(ok.error());
      }
      timings.materialize_bkgonly_s = import_seconds_since(bkgonly_start);
      // The digest is taken from the staged copy, since the new file is not yet at its final path
      // and an older one may still be there. The entry pairs this digest with the final path.
      auto digest = hepdata_file_sha256(staged_dir / bkgonly_output());
      if (!digest) return std::unexpected(digest.error());
      add_staged(fs::path(*slug) / bkgonly_output());
      produced.push_back({"bkgonly", std::nullopt, std::nullopt, path_text(out), std::move(*digest)});
    }

    const auto patches_start = Clock::now();
    for (const auto& patch : spec.patches) {
      const std::string id = patch_id(patch);
      const fs::path out = dataset_dir / patched_output(id);
      const fs::path staged_out = staged_dir / patched_output(id);
      if (auto ok = write_patched(extracted, dataset, patch, staged_out, out); !ok) return std::unexpected(ok.error());
      auto digest = hepdata_file_sha256(staged_out);
      if (!digest) return std::unexpected(digest.error());
      add_staged(fs::path(*slug) / patched_output(id));
      produced.push_back({"patched", id, patch.patch_name, path_text(out), std::move(*digest)});
    }
    // Without patches the field keeps its initial value instead of recording the time of an empty
    // loop.
    if (has_patches) timings.materialize_patches_s = import_seconds_since(patches_start);
    timings.total_s = import_seconds_since(start);
    timings.materialize_total_s = timings.materialize_bkgonly_s + timings.materialize_patches_s;

    // The lock must take its copies first: the next statements clear the digests and move the
    // inputs away.
    lock.datasets.push_back({dataset.id, display_name(dataset), dataset.doi, prepared->archive, *inputs, produced});
    // The record carries no digests; they are kept in the lock alone.
    for (auto& entry : produced) entry.sha256.clear();
    record.datasets.push_back(
        {dataset.id, display_name(dataset), dataset.doi, prepared->archive, std::move(*inputs), timings, produced});
  }

  // Every dataset is materialised: the workspaces go into place together.
  if (auto ok = stage->move_into(paths.out_dir, staged, options.cancelled); !ok) {
    // A failed or cancelled move returns before the lock is written.
    return std::unexpected(chain_of(ok.error()));
  }
  // Only listed files are moved, so a dataset with no outputs would have no directory without this
  // step.
  for (const fs::path& dir : dataset_dirs) {
    if (auto ok = make_dirs(dir); !ok) return std::unexpected(ok.error());
  }
  // Written last, so that a new lock appears only after the workspaces it describes are in place.
  if (auto ok = write_hepdata_lock_file(paths.lock, lock); !ok) return std::unexpected(ok.error());
  return record;
}

}  // namespace qx::hepdata
