// Input discovery in an unpacked bundle; see inputs.hpp.
#include "hepdata/inputs.hpp"

#include <algorithm>
#include <vector>

#include "core/text_utf8.hpp"
#include "hepdata/extract.hpp"
#include "translate/pyhf/patchset.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

// Path order: component by component from the left, each byte-wise.
bool path_before(const fs::path& a, const fs::path& b) {
  // Comparing whole components differs from comparing the text: "a/b" comes before "a-b" here
  // because "a" is a prefix of "a-b", while as plain text '-' sorts before '/'.
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    const int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  // When one path is the start of the other, the shorter comes first. Equal paths give false, as
  // std::sort requires of its ordering.
  return ia == a.end() && ib != b.end();
}

// The found file's last component as text.
Result<std::string> terminal_name(const fs::path& path) {
  // The name is recorded as it is, so text that is not valid UTF-8 is refused here instead of
  // being altered as path_text would do.
  const std::string name = path.filename().native();
  if (name.empty() || !core::is_well_formed_utf8(name)) {
    return fail_with("path has no terminal filename: " + path_text(path));
  }
  return name;
}

}  // namespace

// Gathers into a list of its own first, so `out` is unchanged when the walk fails. Names are
// compared byte by byte, so case matters.
Result<void> find_files_named(const fs::path& dir, std::string_view name, std::vector<fs::path>& out) {
  std::vector<fs::path> files;
  if (auto ok = collect_files_recursive(dir, files); !ok) return ok;
  for (auto& f : files) {
    if (f.filename().native() == name) out.push_back(std::move(f));
  }
  return {};
}

namespace {

// Whether the last components of `path` are those of `tail`.
bool ends_with_components(const fs::path& path, const fs::path& tail) {
  // Whole components are compared from the end: "x/RegionB/BkgOnly.json" ends in
  // "RegionB/BkgOnly.json", but "x/MyRegionB/BkgOnly.json" does not.
  std::vector<fs::path> p(path.begin(), path.end());
  std::vector<fs::path> t(tail.begin(), tail.end());
  // Needed before std::equal, which would otherwise read past the start of the shorter path.
  if (t.size() > p.size()) return false;
  return std::equal(t.rbegin(), t.rend(), p.rbegin());
}

// "did not find ..." with the archives that were not looked into.
std::string not_found(const fs::path& root, std::string_view name, std::span<const std::string> left_packed) {
  std::string message = "did not find '" + std::string(name) + "' under " + path_text(root);
  if (left_packed.empty()) return message;
  constexpr std::size_t kListed = 10;
  std::string listed;
  for (std::size_t i = 0; i < left_packed.size() && i < kListed; ++i) {
    listed += (i == 0 ? "" : ", ") + core::utf8_lossy(left_packed[i]);
  }
  // With 13 archives, ten are named and " and 3 more" follows.
  if (left_packed.size() > kListed) listed += " and " + std::to_string(left_packed.size() - kListed) + " more";
  return message + "; archives in the bundle that were not looked into: " + listed +
         " (the import unpacks gzip-compressed and plain tar archives one level deep inside the bundle)";
}

}  // namespace

Result<fs::path> find_file_under(const fs::path& root, std::string_view name, std::span<const std::string> left_packed) {
  const fs::path wanted(name);
  std::vector<fs::path> found;
  // The walk looks for the last component only; the directories in `name` are compared afterwards.
  if (auto ok = find_files_named(root, wanted.filename().native(), found); !ok) return std::unexpected(ok.error());
  std::vector<fs::path> matches;
  for (auto& f : found) {
    const fs::path inside = f.lexically_relative(root);
    // The file at exactly that path inside the bundle is the one meant.
    if (inside == wanted) return std::move(f);
    // For a bare file name every file found fits, so one directly below the root is taken by the
    // exact match above, and otherwise there must be only one.
    if (ends_with_components(inside, wanted)) matches.push_back(std::move(f));
  }
  if (matches.empty()) return fail_with(not_found(root, name, left_packed));
  if (matches.size() == 1) return std::move(matches.front());
  // Several files fit: which one holds the likelihood meant is not for the
  // import to guess.
  std::sort(matches.begin(), matches.end(), path_before);
  std::string listed;
  // Paths are shown relative to the root, so that any of them can be given back as the name and
  // then matches exactly. The sort keeps the message the same whatever order the directory walk
  // had.
  for (const auto& m : matches) listed += (listed.empty() ? "" : ", ") + path_text(m.lexically_relative(root));
  return fail_with("'" + std::string(name) + "' names " + std::to_string(matches.size()) + " files under " +
                   path_text(root) + ": " + listed + "; name one by its path inside the archive, such as '" +
                   path_text(matches.front().lexically_relative(root)) + "'");
}

// Looks only at the dataset's own file names; overrides of single patches are resolved when the
// patch is written. What is recorded is the last component, so "RegionB/BkgOnly.json" is recorded
// as "BkgOnly.json".
Result<HepdataDatasetFiles> inspect_dataset_inputs(const fs::path& root, const MaterializeSpec& spec, bool need_bkgonly,
                                                   bool need_patchset, std::span<const std::string> left_packed) {
  HepdataDatasetFiles files;
  if (need_bkgonly) {
    auto path = find_file_under(root, spec.bkgonly_filename.value_or(kDefaultBkgonlyFilename), left_packed);
    if (!path) return std::unexpected(path.error());
    auto name = terminal_name(*path);
    if (!name) return std::unexpected(name.error());
    files.bkgonly_filename = std::move(*name);
  }
  if (need_patchset) {
    auto path = find_file_under(root, spec.patchset_filename.value_or(kDefaultPatchsetFilename), left_packed);
    if (!path) return std::unexpected(path.error());
    // The whole patch set is read here, so one that cannot be read fails during inspection and not
    // at the first patch.
    auto patchset = translate::pyhf::PatchSet::deserialize(*path);
    if (!patchset) return std::unexpected(patchset.error());
    // Names keep the order of the patch set, which the patch listing then shows.
    for (const auto& p : patchset->patches) files.available_patch_names.push_back(p.metadata.name);
    auto name = terminal_name(*path);
    if (!name) return std::unexpected(name.error());
    files.patchset_filename = std::move(*name);
  }
  return files;
}

}  // namespace qx::hepdata
