// The profile-diff and bundle builders and the JSON renderings the bundle
// compares; see builders.hpp.
#include <algorithm>
#include <system_error>

#include "core/json/deterministic.hpp"
#include "core/json/writer.hpp"
#include "core/sha256.hpp"
#include "regulatory/builders.hpp"
#include "regulatory/checks.hpp"
#include "regulatory/evidence.hpp"
#include "regulatory/record_builders.hpp"

namespace qx::regulatory {

namespace {

// Takes the value by copy, so normalising it leaves the caller's document untouched. Normalising
// has to come before printing, since the text is what gets compared and written.
std::string render(core::json::Value value, bool deterministic) {
  if (deterministic) core::json::make_json_deterministic(value);
  return core::json::json_to_string_pretty(value);
}

// The rank is the position in the list: "config" gives 0, "map" gives 2. A role that is not listed
// gives 7, one past the last, and so sorts behind the known ones.
int role_rank(std::string_view role) {
  static constexpr std::string_view kRoles[] = {
      "config", "assessment_table", "map", "mar", "validation_report", "pharma_validation", "workspace"};
  const auto* it = std::find(std::begin(kRoles), std::end(kRoles), role);
  return static_cast<int>(it - std::begin(kRoles));
}

// The size comes from the file system and the digest from the bytes read afterwards, so the file
// has to stay unchanged between the two for them to describe the same content.
M15Result<BundleFileEntry> bundle_file_entry(const fs::path& path, std::string_view role) {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path without throwing, so the failure
  // can be returned with the path as context.
  const auto size = fs::file_size(path, ec);
  if (ec) {
    return std::unexpected(
        core::ErrorChain(core::IoError::from_errno(ec.value()).message).context("failed to stat " + path.string()));
  }
  auto bytes = read_input_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // Records the bundle file name for the role, so the caller's local directory does not enter the
  // manifest.
  return BundleFileEntry{artifact_default_file_name(role, path), static_cast<std::uint64_t>(size),
                         core::sha256_hex(*bytes), std::string(role)};
}

// Opens and reads the file itself. Unlike bundle_file_entry it records a description and no size.
M15Result<ArtifactRef> bundle_file_entry_from_bytes(const fs::path& path, std::string_view role,
                                                    std::string_view description) {
  auto bytes = read_input_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return ArtifactRef{std::string(role), artifact_default_file_name(role, path), core::sha256_hex(*bytes),
                     std::string(description)};
}

}  // namespace

std::string render_assessment_table_json(const AssessmentTableArtifact& table, bool deterministic) {
  return render(table.to_json_value(), deterministic);
}

std::string render_map_json(const MapArtifact& plan, bool deterministic) {
  return render(plan.to_json_value(), deterministic);
}

std::string render_mar_json(const MarArtifact& report, bool deterministic) {
  return render(report.to_json_value(), deterministic);
}

// Only the configuration is read. One combined flag decides both the time stamp and the report's
// own deterministic setting, so the two cannot disagree.
M15Result<ProfileDiffReport> build_m15_profile_diff(const fs::path& config_path, bool deterministic_flag) {
  auto config = load_m15_config(config_path);
  if (!config) return std::unexpected(config.error());
  const bool deterministic = deterministic_flag || config->document.deterministic;
  return build_profile_diff_report(config->document.jurisdiction_profile, deterministic, now_rfc3339(deterministic),
                                   core::sha256_hex(config->bytes));
}

// Loads and checks all six files, rebuilds the generated three, collects references and file
// entries, then derives the integrity results and the status. A file that cannot be loaded or
// fails a check ends the build with an error. A mismatch in rendering or an incomplete sign-off is
// recorded in the manifest instead and leaves the bundle a "draft".
M15Result<BundleManifest> build_m15_bundle(const BundleInputs& in, bool deterministic_flag) {
  auto config = load_m15_config(in.config);
  if (!config) return std::unexpected(config.error());
  auto table = load_assessment_table(in.assessment_table, VersionMessage::Bare);
  if (!table) return std::unexpected(table.error());
  auto map = load_map(in.map);
  if (!map) return std::unexpected(map.error());
  auto mar = load_mar(in.mar);
  if (!mar) return std::unexpected(mar.error());
  // The plan and the report each carry their own governance and sign-off, so both are checked.
  if (auto ok = check_governance_signoff(map->document.governance, map->document.signoff); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_governance_signoff(mar->document.governance, mar->document.signoff); !ok) {
    return std::unexpected(ok.error());
  }
  // Loaded here only for its checks; the content is dropped at once, and the builders below read
  // the file again.
  if (auto v = load_validation_report(in.validation_report, VersionMessage::Bare); !v)
    return std::unexpected(v.error());
  if (auto v = load_pharma_validation(in.pharma_validation, VersionMessage::Bare); !v)
    return std::unexpected(v.error());

  // The same combined flag goes to every rebuild and rendering below. Mixing settings would make a
  // document differ from its supplied bytes for that reason alone.
  const bool deterministic = deterministic_flag || config->document.deterministic;

  // Rebuild the generated documents and compare their renderings with the
  // supplied bytes.
  auto rebuilt_table = build_assessment_table(in.config, in.validation_report, in.pharma_validation, deterministic);
  // A failed rebuild ends the whole build; it is not recorded as an unverified document.
  if (!rebuilt_table) return std::unexpected(rebuilt_table.error());
  // Compares text, not parsed values, so other indentation or a final line feed in the supplied
  // file is enough to make this false.
  const bool table_same = render_assessment_table_json(*rebuilt_table, deterministic) == table->bytes;
  // Built from the supplied table, not from the rebuilt one, so the plan is tested against the
  // file that goes into the bundle. The report below is likewise built from the supplied plan and
  // table.
  auto rebuilt_map = build_m15_map(in.config, in.assessment_table, deterministic);
  if (!rebuilt_map) return std::unexpected(rebuilt_map.error());
  const bool map_same = render_map_json(*rebuilt_map, deterministic) == map->bytes;
  auto rebuilt_mar =
      build_m15_mar(in.map, in.assessment_table, in.validation_report, in.pharma_validation, deterministic);
  if (!rebuilt_mar) return std::unexpected(rebuilt_mar.error());
  const bool mar_same = render_mar_json(*rebuilt_mar, deterministic) == mar->bytes;

  // Declared before the list below, which stores pointers into its members. It must stay in place
  // until the loop has filled them.
  BundleManifest manifest;
  struct ArtifactInput {
    const fs::path* path;
    std::string_view role;
    std::string_view description;
    ArtifactRef* target;
  };
  // The manifest's member is optional and holds no object to point at yet, so this reference is
  // filled separately and moved in after the loop.
  ArtifactRef pharma_ref;
  const ArtifactInput artifacts[] = {
      {&in.assessment_table, "assessment_table", "risk classification artifact", &manifest.artifacts.assessment_table},
      {&in.map, "map", "frozen analysis plan", &manifest.artifacts.map},
      {&in.mar, "mar", "analysis report", &manifest.artifacts.mar},
      {&in.validation_report, "validation_report", "cross-suite deterministic validation",
       &manifest.artifacts.validation_report},
      {&in.pharma_validation, "pharma_validation", "pharma IQ/OQ/PQ evidence", &pharma_ref},
  };
  for (const auto& a : artifacts) {
    auto ref = bundle_file_entry_from_bytes(*a.path, a.role, a.description);
    if (!ref) return std::unexpected(ref.error());
    *a.target = std::move(*ref);
  }
  manifest.artifacts.pharma_validation = std::move(pharma_ref);

  // Unlike the references above, this list includes the configuration, giving six entries against
  // five.
  const std::pair<const fs::path*, std::string_view> files[] = {{&in.config, "config"},
                                                                {&in.assessment_table, "assessment_table"},
                                                                {&in.map, "map"},
                                                                {&in.mar, "mar"},
                                                                {&in.validation_report, "validation_report"},
                                                                {&in.pharma_validation, "pharma_validation"}};
  for (const auto& [path, role] : files) {
    auto entry = bundle_file_entry(*path, role);
    if (!entry) return std::unexpected(entry.error());
    manifest.files.push_back(std::move(*entry));
  }
  // Fixes the order by role, whatever order the list above has: "map" (2) comes before "mar" (3).
  // The path decides only between entries of equal rank.
  std::stable_sort(manifest.files.begin(), manifest.files.end(),
                   [](const BundleFileEntry& a, const BundleFileEntry& b) {
                     const int ra = role_rank(a.artifact_role);
                     const int rb = role_rank(b.artifact_role);
                     return ra != rb ? ra < rb : a.path < b.path;
                   });

  const BundleArtifacts& arts = manifest.artifacts;
  // A single flagged reference among the five is enough to make this false.
  manifest.integrity.all_hashes_present =
      !any_artifact_flagged(arts.assessment_table, arts.map, arts.mar, arts.validation_report, arts.pharma_validation);
  manifest.integrity.deterministic_re_render_verified = table_same && map_same && mar_same;

  // The sign-off results come from the report alone; the plan's sign-off was checked earlier but
  // does not count here.
  const SignoffPlan& signoff = mar->document.signoff;
  const std::pair<std::string_view, const std::string*> roles[] = {{"primary_author", &signoff.primary_author},
                                                                   {"qa_reviewer", &signoff.qa_reviewer},
                                                                   {"approver", &signoff.approver}};
  for (const auto& [name, value] : roles) {
    // A name made up only of white space counts as missing. The manifest lists the role's key,
    // since there is no name to show.
    if (trim_white_space(*value).empty()) manifest.integrity.missing_signoff_roles.emplace_back(name);
  }
  manifest.integrity.signoff_roles_complete = manifest.integrity.missing_signoff_roles.empty();
  // All three pairs must differ, compared as written. Two empty roles are equal, so they make this
  // false as well as showing up as missing.
  manifest.integrity.signoff_roles_distinct = signoff.primary_author != signoff.qa_reviewer &&
                                              signoff.primary_author != signoff.approver &&
                                              signoff.qa_reviewer != signoff.approver;

  const std::string& mar_status = mar->document.document_status;
  // Every condition is required. With all four checks true but a report status of "draft", the
  // bundle is still a "draft".
  const bool complete = manifest.integrity.deterministic_re_render_verified &&
                        manifest.integrity.signoff_roles_distinct && manifest.integrity.signoff_roles_complete &&
                        manifest.integrity.all_hashes_present && (mar_status == "reviewed" || mar_status == "approved");
  manifest.bundle_status = complete ? "complete" : "draft";
  manifest.generated_at = now_rfc3339(deterministic);
  manifest.deterministic = deterministic;
  manifest.jurisdiction_profile = config->document.jurisdiction_profile;
  // Uses the bytes loaded at the start, the same ones the profile and the deterministic setting
  // were taken from.
  manifest.source_config_sha256 = core::sha256_hex(config->bytes);
  return manifest;
}

}  // namespace qx::regulatory
