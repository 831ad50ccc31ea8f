// Input discovery in an unpacked bundle; see inputs.hpp.
#include "hepdata/inputs.hpp"

#include <algorithm>

#include "core/text_utf8.hpp"
#include "hepdata/extract.hpp"
#include "translate/pyhf/patchset.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

// Path order: component by component from the left, each byte-wise.
bool path_before(const fs::path& a, const fs::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    const int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

// The found file's last component as text.
Result<std::string> terminal_name(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !core::is_well_formed_utf8(name)) {
    return fail_with("path has no terminal filename: " + path_text(path));
  }
  return name;
}

}  // namespace

Result<void> find_files_named(const fs::path& dir, std::string_view name, std::vector<fs::path>& out) {
  std::vector<fs::path> files;
  if (auto ok = collect_files_recursive(dir, files); !ok) return ok;
  for (auto& f : files) {
    if (f.filename().native() == name) out.push_back(std::move(f));
  }
  return {};
}

Result<fs::path> find_file_under(const fs::path& root, std::string_view name) {
  std::vector<fs::path> found;
  if (auto ok = find_files_named(root, name, found); !ok) return std::unexpected(ok.error());
  if (found.empty()) return fail_with("did not find '" + std::string(name) + "' under " + path_text(root));
  return *std::min_element(found.begin(), found.end(), path_before);
}

Result<HepdataDatasetFiles> inspect_dataset_inputs(const fs::path& root, const MaterializeSpec& spec, bool need_bkgonly,
                                                   bool need_patchset) {
  HepdataDatasetFiles files;
  if (need_bkgonly) {
    auto path = find_file_under(root, spec.bkgonly_filename.value_or(kDefaultBkgonlyFilename));
    if (!path) return std::unexpected(path.error());
    auto name = terminal_name(*path);
    if (!name) return std::unexpected(name.error());
    files.bkgonly_filename = std::move(*name);
  }
  if (need_patchset) {
    auto path = find_file_under(root, spec.patchset_filename.value_or(kDefaultPatchsetFilename));
    if (!path) return std::unexpected(path.error());
    auto patchset = translate::pyhf::PatchSet::deserialize(*path);
    if (!patchset) return std::unexpected(patchset.error());
    for (const auto& p : patchset->patches) files.available_patch_names.push_back(p.metadata.name);
    auto name = terminal_name(*path);
    if (!name) return std::unexpected(name.error());
    files.patchset_filename = std::move(*name);
  }
  return files;
}

}  // namespace qx::hepdata
