// The bundle manifest ("m15_bundle_manifest_v1"): the documents of one
// submission with their digests and sizes, what each stands for, and the
// outcome of the integrity checks run over them. Written only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "regulatory/config.hpp"
#include "regulatory/profiles.hpp"

namespace qx::regulatory {

struct BundleArtifacts {
  ArtifactRef assessment_table;
  ArtifactRef map;
  ArtifactRef mar;
  ArtifactRef validation_report;
  std::optional<ArtifactRef> pharma_validation;  // none: left out when written
};

struct BundleFileEntry {
  std::string path;  // the role's file name inside the bundle
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string artifact_role;
};

struct BundleIntegrity {
  bool all_hashes_present = false;
  bool deterministic_re_render_verified = false;
  std::vector<std::string> missing_required_roles;
  bool signoff_roles_complete = false;
  bool signoff_roles_distinct = false;
  std::vector<std::string> missing_signoff_roles;
};

struct BundleManifest {
  std::optional<std::string> generated_at;  // none: written as null
  bool deterministic = false;
  JurisdictionProfile jurisdiction_profile = JurisdictionProfile::IchCore;
  std::string source_config_sha256;
  std::string bundle_status;  // "complete" or "draft"
  BundleArtifacts artifacts;
  std::vector<BundleFileEntry> files;
  BundleIntegrity integrity;

  core::json::Value to_json_value() const;
};

}  // namespace qx::regulatory
