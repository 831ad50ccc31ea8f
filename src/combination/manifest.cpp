// The measurement-combination manifest; see manifest.hpp.
#include "combination/manifest.hpp"

#include "combination/tables.hpp"
#include "core/files.hpp"
#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "core/text_utf8.hpp"
#include "core/yaml/record.hpp"

namespace qx::combination {

using Manifest = MeasurementCombinationManifest;

namespace {

// The fields of both readers. The two optional tables may also be left off
// the end of the JSON array form.
const auto& manifest_fields() {
  namespace records = core::records;
  // Turns a manifest file into a combination spec. A single field description serves both the JSON
  // and the YAML reader, so the two formats accept the same keys and defaults.
  // build_spec_from_manifest drives the rest in order: parse by extension, validate, resolve the
  // table paths against the manifest's folder, read the tables, and hand their texts to
  // build_spec_from_tables. Each step returns on failure with a message that adds the file or
  // table concerned.
  static const auto d = records::describe<Manifest>("struct MeasurementCombinationManifest")
                            .field("schema_version", &Manifest::schema_version)
                            .field("poi", &Manifest::poi, records::default_to(std::string("mu")))
                            .field("measurements_table", &Manifest::measurements_table)
                            .field("stat_covariance_table", &Manifest::stat_covariance_table)
                            .field("systematics_table", &Manifest::systematics_table, records::defaulted)
                            .field("correlations_table", &Manifest::correlations_table, records::defaulted);
  return d;
}

}  // namespace

const core::json::Record<Manifest>& json_describe(core::json::Tag<Manifest>) {
  // Built on the first call and kept, so the returned reference stays valid for later readers.
  static const auto r = core::json::record(manifest_fields());
  return r;
}

const core::yaml::Record<Manifest>& yaml_describe(core::yaml::Tag<Manifest>) {
  static const auto r = core::yaml::record(manifest_fields());
  return r;
}

namespace {

using core::invalid;

std::string quote_path(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

bool blank(std::string_view s) { return core::trim_unicode(s).empty(); }

// The extension after the last dot of the file name, ASCII lower-cased; none
// for a name without a dot, with its only dot first, or "..".
std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  // Thus "fit.JSON" gives "json" and "a.tar.gz" gives "gz", while ".json" has no extension.
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // A name whose extension is not valid UTF-8 counts as having none, which sends the manifest down
  // the YAML-then-JSON route instead of failing here.
  if (!core::is_well_formed_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    // Only ASCII letters are changed, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// `which` is the role of the table in the manifest; it goes into the message so that a path used
// for two roles can still be told apart.
CoreResult<std::string> read_table(const std::filesystem::path& path, std::string_view which) {
  // Named in the manifest: regular files only.
  auto text = core::read_file_text(path, core::kMaxDocumentBytes, core::ReadSource::RegularFileOnly);
  if (!text) {
    return invalid("failed to read manifest " + std::string(which) + " table " + quote_path(path) + ": " +
                   text.error().payload_text());
  }
  return std::move(*text);
}

}  // namespace

CoreResult<Manifest> Manifest::from_json(std::string_view text) { return core::json::from_json_text<Manifest>(text); }

CoreResult<Manifest> Manifest::from_yaml(std::string_view text) {
  auto m = core::yaml::read_document<Manifest>(text);
  // The reader's error is rewrapped so that callers see a Validation error whatever the YAML
  // reader reported.
  if (!m) return invalid(m.error().to_string());
  return std::move(*m);
}

// Trimming is for the comparisons alone: the manifest is left as read, and resolve_manifest_path
// trims the table entries again when it uses them.
CoreResult<void> validate_combination_manifest(const Manifest& m) {
  if (core::trim_unicode(m.schema_version) != kManifestSchemaVersion) {
    return invalid("schema_version must be '" + std::string(kManifestSchemaVersion) + "'");
  }
  if (blank(m.poi)) return invalid("poi must be non-empty");
  if (blank(m.measurements_table)) return invalid("measurements_table must be non-empty");
  if (blank(m.stat_covariance_table)) return invalid("stat_covariance_table must be non-empty");
  // Leaving the table out is allowed, but a blank entry is refused; it would otherwise resolve to
  // the manifest's folder itself.
  if (m.systematics_table && blank(*m.systematics_table)) {
    return invalid("systematics_table must be non-empty when provided");
  }
  if (m.correlations_table && blank(*m.correlations_table)) {
    return invalid("correlations_table must be non-empty when provided");
  }
  return {};
}

// With base "/data/run1" the entry " stat.csv " becomes "/data/run1/stat.csv", and
// "/other/stat.csv" stays as it is. An empty base leaves a relative entry relative to the working
// directory.
std::filesystem::path resolve_manifest_path(const std::filesystem::path& base, std::string_view entry) {
  const std::filesystem::path p{std::string(core::trim_unicode(entry))};
  if (p.is_absolute()) return p;
  return base / p;
}

CoreResult<MeasurementCombinationSpec> build_spec_from_manifest(const std::filesystem::path& path) {
  auto text = core::read_file_text(path);
  if (!text) {
    return invalid("failed to read measurement-combination manifest " + quote_path(path) + ": " +
                   text.error().payload_text());
  }
  std::optional<Manifest> manifest;
  // A missing extension compares unequal to "json". For a .json file there is no second attempt as
  // YAML, so the message carries the JSON fault alone.
  if (lowercase_extension(path) == "json") {
    auto m = Manifest::from_json(*text);
    if (!m)
      return invalid("invalid measurement-combination manifest JSON " + quote_path(path) + ": " +
                     m.error().payload_text());
    manifest = std::move(*m);
  } else if (auto from_yaml = Manifest::from_yaml(*text)) {
    manifest = std::move(*from_yaml);
  } else if (auto from_json = Manifest::from_json(*text)) {
    manifest = std::move(*from_json);
  } else {
    return invalid("invalid measurement-combination manifest " + quote_path(path) +
                   ": yaml=" + from_yaml.error().payload_text() + "; json=" + from_json.error().payload_text());
  }
  // This must come before the entries are resolved: both readers accept documents with blank or
  // unsuitable values.
  if (auto ok = validate_combination_manifest(*manifest); !ok) return core::fail(ok.error());

  // For a manifest given as a bare file name this is empty, and its tables are then looked up in
  // the working directory.
  const std::filesystem::path base = path.parent_path();
  const std::filesystem::path measurements = resolve_manifest_path(base, manifest->measurements_table);
  const std::filesystem::path covariance = resolve_manifest_path(base, manifest->stat_covariance_table);
  std::optional<std::filesystem::path> systematics;
  std::optional<std::filesystem::path> correlations;
  if (manifest->systematics_table) systematics = resolve_manifest_path(base, *manifest->systematics_table);
  if (manifest->correlations_table) correlations = resolve_manifest_path(base, *manifest->correlations_table);

  auto measurements_text = read_table(measurements, "measurements");
  if (!measurements_text) return core::fail(measurements_text.error());
  auto covariance_text = read_table(covariance, "stat_covariance");
  if (!covariance_text) return core::fail(covariance_text.error());
  // These strings own the optional texts and have to outlive the call to build_spec_from_tables,
  // which gets views into them.
  std::optional<std::string> systematics_text;
  std::optional<std::string> correlations_text;
  if (systematics) {
    auto t = read_table(*systematics, "systematics");
    if (!t) return core::fail(t.error());
    systematics_text = std::move(*t);
  }
  if (correlations) {
    auto t = read_table(*correlations, "correlations");
    if (!t) return core::fail(t.error());
    correlations_text = std::move(*t);
  }
  // The argument is taken by reference because the view points into the caller's string; a
  // by-value parameter would be gone when the view is used. A table that was not given stays
  // nullopt, distinct from an empty file.
  const auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  auto spec = build_spec_from_tables(manifest->poi, *measurements_text, *covariance_text, view(systematics_text),
                                     view(correlations_text));
  // Success leaves here, so the list of files is put together for the error message alone.
  if (spec) return spec;
  // The fault names its table; the files are named here.
  std::string files = "measurements " + quote_path(measurements) + ", stat_covariance " + quote_path(covariance);
  if (systematics) files += ", systematics " + quote_path(*systematics);
  if (correlations) files += ", correlations " + quote_path(*correlations);
  return invalid("the tables of measurement-combination manifest " + quote_path(path) + " (" + files +
                 "): " + spec.error().payload_text());
}

}  // namespace qx::combination
