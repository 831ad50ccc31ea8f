// Loading the input documents of the M15 builders; see evidence.hpp.
#include "regulatory/evidence.hpp"

#include "regulatory/checks.hpp"

namespace qx::regulatory {

namespace {

// Loads each input in the same order: read the file, parse it, compare its schema version, then
// return the result with its bytes. load_typed serves the documents that have a C++ record,
// load_value those kept as a generic JSON tree. Each step returns at the first failure, so a
// version error means the file was read and parsed. The public functions only supply the
// document's name, the expected version and the wording.
std::unexpected<core::ErrorChain> version_error(std::string_view what, std::string_view found,
                                                std::string_view expected, VersionMessage message) {
  std::string text = "unsupported " + std::string(what) + " schema_version: " + std::string(found);
  if (message == VersionMessage::WithExpected) text += " (expected " + std::string(expected) + ")";
  return m15_fail(std::move(text));
}

template <class T>
M15Result<Loaded<T>> load_typed(const std::filesystem::path& path, std::string_view what, std::string_view expected,
                                VersionMessage message) {
  auto bytes = read_input_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto doc = parse_input_document<T>(*bytes, path);
  // A document whose fields do not fit the record fails here, before its version is compared, so a
  // different layout may be reported as a parse error.
  if (!doc) return std::unexpected(doc.error());
  if (doc->schema_version != expected) return version_error(what, doc->schema_version, expected, message);
  // The bytes are moved only now, after parsing has used them. They must stay exactly as read,
  // since build_m15_map hashes them.
  return Loaded<T>{std::move(*doc), std::move(*bytes)};
}

M15Result<LoadedValue> load_value(const std::filesystem::path& path, std::string_view what, std::string_view expected,
                                  VersionMessage message) {
  auto bytes = read_input_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = parse_input_value(*bytes, path);
  if (!value) return std::unexpected(value.error());
  // A generic tree has no schema_version member to read, so it is looked up by pointer. A missing
  // or non-string version gets its own message before any comparison.
  auto version = json_pointer_str(*value, "/schema_version", std::string(what) + " schema_version");
  if (!version) return std::unexpected(version.error());
  if (*version != expected) return version_error(what, *version, expected, message);
  return LoadedValue{std::move(*value), std::move(*bytes)};
}

}  // namespace

M15Result<Loaded<M15Config>> load_m15_config(const std::filesystem::path& path) {
  return load_typed<M15Config>(path, "M15 config", kM15ConfigSchema, VersionMessage::WithExpected);
}

// The wording is the caller's choice: the plan builder names the expected version, the report
// builder does not.
M15Result<Loaded<AssessmentTableArtifact>> load_assessment_table(const std::filesystem::path& path,
                                                                 VersionMessage message) {
  return load_typed<AssessmentTableArtifact>(path, "assessment-table", kAssessmentTableSchema, message);
}

M15Result<Loaded<MapArtifact>> load_map(const std::filesystem::path& path) {
  return load_typed<MapArtifact>(path, "map", kMapSchema, VersionMessage::Bare);
}

M15Result<Loaded<MarArtifact>> load_mar(const std::filesystem::path& path) {
  return load_typed<MarArtifact>(path, "mar", kMarSchema, VersionMessage::Bare);
}

// Only the version is checked here. The rest stays a tree, which the report builder hands to
// evaluate_acceptance_rule.
M15Result<LoadedValue> load_validation_report(const std::filesystem::path& path, VersionMessage message) {
  return load_value(path, "validation report", kValidationReportSchema, message);
}

M15Result<LoadedValue> load_pharma_validation(const std::filesystem::path& path, VersionMessage message) {
  return load_value(path, "pharma validation", kPharmaValidationSchema, message);
}

}  // namespace qx::regulatory
