// Direct DOI flags to a manifest dataset; see direct_doi.hpp.
#include "hepdata/direct_doi.hpp"

#include <string_view>

#include "core/unicode_space.hpp"

namespace qx::hepdata {

namespace {

using core::trim_unicode_lenient;

// The ranges are spelled out in ASCII, so the result does not depend on the locale, and a byte of
// a multi-byte UTF-8 character (0x80 and up) is refused.
bool is_patch_id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// True for an empty id as well, since the loop then has nothing to refuse; read_patch() rejects
// empty ids before it asks.
bool is_patch_id(std::string_view id) {
  for (unsigned char c : id) {
    if (!is_patch_id_byte(c)) return false;
  }
  return true;
}

// A required flag: present and not blank.
Result<std::string> required(const std::optional<std::string>& value, std::string_view flag) {
  if (!value) return fail_with(std::string(flag) + " is required when using direct DOI import mode");
  const std::string_view trimmed = trim_unicode_lenient(*value);
  if (trimmed.empty()) return fail_with(std::string(flag) + " must be non-empty");
  return std::string(trimmed);
}

// An optional flag: absent, or not blank.
Result<std::optional<std::string>> optional_flag(const std::optional<std::string>& value, std::string_view flag) {
  // An absent flag is a success holding an empty optional, which callers must tell apart from the
  // error for a blank one.
  if (!value) return std::optional<std::string>();
  const std::string_view trimmed = trim_unicode_lenient(*value);
  if (trimmed.empty()) return fail_with(std::string(flag) + " must be non-empty when provided");
  return std::optional<std::string>(std::string(trimmed));
}

// Reads one --patch value: " p1 = Signal A " gives id "p1" and patch_name "Signal A", while "p1"
// alone leaves patch_name as it was constructed.
Result<PatchMaterialization> read_patch(std::string_view raw) {
  const std::string_view value = trim_unicode_lenient(raw);
  if (value.empty()) return fail_with("--patch values must be non-empty");
  PatchMaterialization patch;
  std::string_view id = value;
  // Only the first "=" separates, so "a=b=c" gives id "a" and name "b=c"; the name may hold
  // characters that the id may not.
  const auto eq = value.find('=');
  if (eq != std::string_view::npos) {
    id = trim_unicode_lenient(value.substr(0, eq));
    // Reached for "=name": the value as a whole is not blank, but its id is.
    if (id.empty()) return fail_with("--patch id must be non-empty");
  }
  if (!is_patch_id(id)) {
    return fail_with("--patch id '" + std::string(id) + "' contains unsupported characters; use only [A-Za-z0-9._-]");
  }
  if (eq != std::string_view::npos) {
    const std::string_view name = trim_unicode_lenient(value.substr(eq + 1));
    if (name.empty()) return fail_with("--patch patch-name must be non-empty when using <id>=<patch_name>");
    patch.patch_name = std::string(name);
  }
  patch.id = std::string(id);
  return patch;
}

}  // namespace

// Presence counts, not content: a flag given as an empty string still selects direct mode, and
// direct_doi_dataset() then reports it.
bool DirectDoiFlags::any() const {
  return doi || dataset_id || display_name || bkgonly_filename || patchset_filename || !patch.empty();
}

Result<ManifestDataset> direct_doi_dataset(const DirectDoiFlags& flags) {
  auto doi = required(flags.doi, "--doi");
  if (!doi) return std::unexpected(doi.error());
  auto id = required(flags.dataset_id, "--dataset-id");
  if (!id) return std::unexpected(id.error());
  auto name = optional_flag(flags.display_name, "--display-name");
  if (!name) return std::unexpected(name.error());
  auto bkgonly = optional_flag(flags.bkgonly_filename, "--bkgonly-filename");
  if (!bkgonly) return std::unexpected(bkgonly.error());
  auto patchset = optional_flag(flags.patchset_filename, "--patchset-filename");
  if (!patchset) return std::unexpected(patchset.error());

  ManifestDataset dataset;
  // The values are matched to the fields of MaterializeSpec by position, so this line must follow
  // any change in their order. The patches are added below.
  dataset.materialize = MaterializeSpec{true, {}, std::move(*bkgonly), std::move(*patchset)};
  for (const auto& raw : flags.patch) {
    auto patch = read_patch(raw);
    if (!patch) return std::unexpected(patch.error());
    // Ids are compared after trimming, so "a" and " a =x" clash even though the raw values differ.
    for (const auto& earlier : dataset.materialize.patches) {
      if (earlier.id == patch->id) return fail_with("duplicate --patch id: " + *patch->id);
    }
    dataset.materialize.patches.push_back(std::move(*patch));
  }
  dataset.id = std::move(*id);
  // Must come after the id is moved into the dataset: the fallback reads dataset.id, and *id has
  // been moved from by then.
  dataset.name = name->value_or(dataset.id);
  dataset.doi = std::move(*doi);
  return dataset;
}

}  // namespace qx::hepdata
