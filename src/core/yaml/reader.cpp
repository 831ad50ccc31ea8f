// The reading state of the configuration readers; see reader.hpp.
#include "core/yaml/reader.hpp"

#include "core/yaml/scalar_rules.hpp"

namespace qx::core::yaml {

const LoadOptions& config_load_options() {
  // Built on the first call and shared afterwards, so callers may keep the reference.
  static const LoadOptions kOptions = [] {
    LoadOptions o;
    o.scalars_as_written = true;
    o.max_depth = kConfigNestingLimit;
    o.alias_nodes_per_event = kConfigAliasNodesPerEvent;
    o.too_deep_message = "recursion limit exceeded";
    o.too_many_aliases_message = "repetition limit exceeded";
    o.stop_at_second_document = true;
    o.unknown_anchor_message = "unknown anchor";
    o.repeat_context_position = false;
    return o;
  }();
  return kOptions;
}

// The result is false even when an earlier failure is kept, so that a reader can return this call
// directly. The path becomes text here because Path objects live on the stack of the readers that
// are about to return.
bool Reader::fail(const Node& at, std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  error_.path = at.path.to_string();
  if (at.at_end()) {
    error_.position.reset();
  } else {
    error_.position = at.value.position();
  }
  return false;
}

bool Reader::invalid_type(const Node& at, std::string_view expected) {
  // A missing document is reported for the whole text, without a path, whatever type was expected.
  if (at.at_end()) return end_of_input();
  return fail(at, "invalid type: " + describe_found(at.value) + ", expected " + std::string(expected));
}

bool Reader::end_of_input() {
  if (failed_) return false;
  failed_ = true;
  error_ = ReadError{"EOF while parsing a value", "", std::nullopt};
  return false;
}

ReadError document_error(const CoreError& load_failure) {
  // The position stays unset because the loader writes positions into its message text, and
  // to_string() would append another.
  return ReadError{load_failure.payload_text(), "", std::nullopt};
}

ReadError second_document_error() {
  return ReadError{"deserializing from YAML containing more than one document is not supported", "", std::nullopt};
}

}  // namespace qx::core::yaml
