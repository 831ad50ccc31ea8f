// Loading a run configuration; see load.hpp.
#include "pipeline/load.hpp"

#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/nearest_name.hpp"
#include "core/number_text.hpp"
#include "core/yaml/loader.hpp"
#include "core/yaml/reader.hpp"
#include "core/yaml/record.hpp"

namespace qx::pipeline {

namespace yaml = core::yaml;

namespace {

// How a repeated key is named in the message.
std::string duplicate_message(const yaml::Value& key) {
  std::string out = "duplicate entry ";
  // The tag test comes first, so a tagged key gets the general wording even when its value is a
  // plain scalar.
  if (key.tag()) return out + "in YAML map";
  switch (key.kind()) {
    case yaml::Value::Kind::Null:
      return out + "with null key";
    case yaml::Value::Kind::Bool:
      return out + "with key `" + (*key.as_bool() ? "true" : "false") + "`";
    case yaml::Value::Kind::Int:
      return out + "with key " + std::to_string(*key.as_int());
    case yaml::Value::Kind::UInt:
      return out + "with key " + std::to_string(*key.as_uint());
    case yaml::Value::Kind::Float: {
      const double x = *key.as_float();
      // Infinities get their YAML spelling here; other floats, NaN included, go to format_debug.
      if (x == std::numeric_limits<double>::infinity()) return out + "with key .inf";
      if (x == -std::numeric_limits<double>::infinity()) return out + "with key -.inf";
      return out + "with key " + core::format_debug(x);
    }
    case yaml::Value::Kind::String:
      return out + "with key " + core::debug_quote(*key.as_string());
    // Collections share the wording after the switch. With no default label, a compiler can warn
    // when a new Kind is not handled.
    case yaml::Value::Kind::Sequence:
    case yaml::Value::Kind::Mapping:
      break;
  }
  return out + "in YAML map";
}

// The first mapping, depth first in document order, that holds a key twice.
bool check_duplicates(yaml::Reader& r, const yaml::Node& node) {
  // Returns false once a fault is recorded in r, and each level passes that on at once, so the
  // first repeated key found is the one reported. Sequences recurse into their items, mappings
  // into their values, and a scalar ends the descent.
  const yaml::Value& v = node.value;
  if (const yaml::Sequence* items = v.as_sequence()) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      const yaml::Path path = yaml::Path::index(node.path, i);
      if (!check_duplicates(r, yaml::Node{(*items)[i], path})) return false;
    }
    return true;
  }
  const yaml::Mapping* entries = v.as_mapping();
  if (entries == nullptr) return true;
  // A repeated key is met once its entry is complete, so a fault inside an
  // earlier value is reported first. Untagged text keys (nearly every key)
  // are compared by hash, the rest pairwise.
  std::unordered_set<std::string_view> texts;
  std::vector<const yaml::Value*> others;
  for (const yaml::MappingEntry& e : *entries) {
    const yaml::Path path = yaml::Path::key(node.path, e.key.scalar_text());
    // The value is walked before its own key is compared: in {a: 1, a: {b: 1, b: 2}} the inner b
    // is reported, not the outer a.
    if (!check_duplicates(r, yaml::Node{e.value, path})) return false;
    bool repeated = false;
    if (const std::string* s = e.key.as_string(); s != nullptr && !e.key.tag()) {
      // insert reports false when the text is already held. The set stores views of the keys' own
      // strings, so the mapping must stay unchanged during the loop.
      repeated = !texts.insert(*s).second;
    } else {
      // Text keys and other keys are kept apart: the text key "3" and the integer key 3 are no
      // repeat.
      for (const yaml::Value* other : others) repeated = repeated || *other == e.key;
      others.push_back(&e.key);
    }
    if (repeated) return r.fail(node, duplicate_message(e.key));
  }
  return true;
}

}  // namespace

yaml::ReadResult<yaml::Value> parse_generic_document(std::string_view text) {
  auto doc = yaml::load_yaml_document(text, yaml::config_load_options());
  if (!doc) return std::unexpected(yaml::document_error(doc.error()));
  yaml::Reader reader;
  if (!doc->has_document) {
    reader.end_of_input();
    return std::unexpected(reader.take_error());
  }
  if (doc->more_documents) return std::unexpected(yaml::second_document_error());
  yaml::Value resolved;
  if (!yaml::read_any(reader, yaml::Node{doc->root, yaml::Path::root()}, resolved)) {
    return std::unexpected(reader.take_error());
  }
  // Runs on the resolved tree, not on doc->root, because it compares keys by kind and value.
  if (!check_duplicates(reader, yaml::Node{resolved, yaml::Path::root()})) return std::unexpected(reader.take_error());
  return resolved;
}

namespace {

// The value of the top-level key "schema_version", or null.
const yaml::Value* schema_version_value(const yaml::Value& document) {
  const yaml::Mapping* entries = document.as_mapping();
  if (entries == nullptr) return nullptr;
  // The pointer leads into document and is valid no longer than it. Should the key occur twice,
  // the last one wins; after parse_generic_document it occurs at most once.
  const yaml::Value* marker = nullptr;
  for (const yaml::MappingEntry& e : *entries) {
    const std::string* key = e.key.as_string();
    if (key != nullptr && !e.key.tag() && *key == "schema_version") marker = &e.value;
  }
  return marker;
}

// For a document with a top-level "schema_version" that is not the marker:
// "unknown schema version `v` (did you mean `trex_analysis_spec_v0`?); a
// legacy run configuration has no schema_version" at that value.
std::optional<yaml::ReadError> foreign_schema_version(const yaml::Value& document) {
  const yaml::Value* version = schema_version_value(document);
  // A document without the key and one with the right marker both give nothing; a key that is
  // present with another value, null included, gives the error.
  if (version == nullptr || has_analysis_spec_marker(document)) return std::nullopt;
  const std::string text = version->as_sequence() || version->as_mapping() ? std::string() : version->scalar_text();
  const std::string_view known[] = {config::kAnalysisSpecSchemaVersion};
  return yaml::ReadError{core::unknown_name_message("schema version", text, known) +
                             "; a legacy run configuration has no schema_version",
                         "schema_version", version->position()};
}

}  // namespace

bool has_analysis_spec_marker(const yaml::Value& document) {
  // Tags are looked through: they sit on the values themselves.
  const yaml::Value* marker = schema_version_value(document);
  if (marker == nullptr) return false;
  // A value that is not text, such as the number 3, has no string here and so is no marker.
  const std::string* text = marker->as_string();
  return text != nullptr && *text == config::kAnalysisSpecSchemaVersion;
}

config::ConfigResult<LoadedRunConfig> load_run_config(const std::filesystem::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(config::ConfigError::from_core(bytes.error()));
  // The view borrows from bytes and is parsed twice for a specification, so bytes must stay alive
  // until then.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());

  auto document = parse_generic_document(text);
  if (!document) return std::unexpected(config::ConfigError::yaml(std::move(document.error())));
  if (has_analysis_spec_marker(*document)) {
    auto spec = config::AnalysisSpecV0::from_yaml(text);
    if (!spec) return std::unexpected(config::ConfigError::yaml(std::move(spec.error())));
    return LoadedRunConfig(std::in_place_index<1>, std::move(*spec));
  }
  // This has to precede the legacy reader: a specification with a slip in its version would
  // otherwise be handled as a legacy configuration.
  if (auto foreign = foreign_schema_version(*document)) {
    return std::unexpected(config::ConfigError::yaml(std::move(*foreign)));
  }
  // The path is opened a second time here, so it must name something that can be read twice.
  auto legacy = config::read_run_config(path);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  return LoadedRunConfig(std::in_place_index<0>, std::move(*legacy));
}

}  // namespace qx::pipeline
