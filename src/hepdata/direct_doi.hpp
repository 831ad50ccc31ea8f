// Direct DOI mode of the HEPData import: one dataset described by command
// line flags instead of a manifest entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hepdata/records.hpp"
#include "hepdata/result.hpp"

namespace qx::hepdata {

// The six direct flags as given (untrimmed).
struct DirectDoiFlags {
  std::optional<std::string> doi;
  std::optional<std::string> dataset_id;
  std::optional<std::string> display_name;
  std::optional<std::string> bkgonly_filename;
  std::optional<std::string> patchset_filename;
  std::vector<std::string> patch;

  // True when any of them is given: the run is in direct mode.
  bool any() const;
};

// The one dataset the flags describe, every value trimmed of Unicode white
// space: id, name (the display name, else the id), doi, and a materialize
// block asking for the background-only workspace, the file name overrides
// and one patch per --patch value ("<id>" or "<id>=<patch_name>"). The first
// broken rule is reported ("--doi is required when using direct DOI import
// mode", "duplicate --patch id: x", ...). Touches nothing.
Result<ManifestDataset> direct_doi_dataset(const DirectDoiFlags& flags);

}  // namespace qx::hepdata
