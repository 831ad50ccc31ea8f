// Loading YAML text into the value tree (core/yaml/value.hpp) with libyaml's
// event parser.
//
// Plain scalars are resolved by the core schema (core/yaml/core_schema.hpp);
// quoted and block scalars are strings. The standard tags `!!str`, `!!null`,
// `!!bool`, `!!int`, `!!float`, `!!seq` and `!!map` and the non-specific
// tag `!` are applied and not kept; every other tag is kept on its value.
// Aliases are replaced by copies of their anchored values. Every scalar
// records its style.
//
// Limits, each failing with a validation error: nesting deeper than
// kMaxYamlDepth collections (an alias counts with the depth of what it
// copies), and alias expansion that would copy more than kMaxAliasNodes values
// or kMaxAliasBytes bytes of scalar text in total (a small document must not
// expand into a huge tree).
//
// LoadOptions change the limits, the texts of their messages, and whether
// scalars are resolved at all; the configuration readers (core/yaml/record.hpp)
// load with their own settings, everyone else with the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/yaml/value.hpp"

namespace qx::core::yaml {

inline constexpr std::size_t kMaxYamlDepth = 256;
inline constexpr std::uint64_t kMaxAliasNodes = 1'000'000;
inline constexpr std::uint64_t kMaxAliasBytes = 64ull << 20;

struct LoadOptions {
  // Keep every scalar as written: a string holding its text, with its style
  // and the tag exactly as the parser reports it; no core-schema resolution,
  // no tag applied or checked, and every collection tag kept. A null value
  // then only ever stands for a text that holds no document at all.
  bool scalars_as_written = false;

  // Collections nested deeper than this fail.
  std::size_t max_depth = kMaxYamlDepth;
  // Absolute bounds on what alias expansion may copy, in values and in bytes
  // of scalar text.
  std::uint64_t max_alias_nodes = kMaxAliasNodes;
  std::uint64_t max_alias_bytes = kMaxAliasBytes;
  // When not 0: the values copied by all alias expansions of the document may
  // be at most this many times its number of parse events (checked once the
  // document is complete).
  std::uint64_t alias_nodes_per_event = 0;

  // Stop at the start of a second document and report it in the result
  // instead of failing, so that the caller can read the first one before it
  // refuses the text.
  bool stop_at_second_document = false;

  // The texts of the limit failures; empty keeps the loader's own, which name
  // the limit and give the position. A replacement text of too_deep and of
  // unknown_anchor is followed by " at line L column C" of the collection
  // that went too deep or of the alias; too_many_aliases stands alone.
  std::string too_deep_message;
  std::string too_many_aliases_message;
  std::string unknown_anchor_message;
  // Whether a syntax error names the position of libyaml's context even when
  // it is the position of the problem itself (the loader's own form does).
  bool repeat_context_position = true;
};

// A loaded text: its single document and what the limits were measured on.
struct Document {
  Value root;                   // null for a text without a document
  bool has_document = false;    // false: empty, or only comments and white space
  std::uint64_t events = 0;     // parse events from document start to document end
  bool more_documents = false;  // a second document starts (stop_at_second_document)
};

// The single document of `text`; an empty text or a text of comments only
// gives null. Fails with CoreError::validation:
// - a syntax error: libyaml's problem text, " at line L column C", and, when
//   libyaml names one, ", " + its context text and that position;
// - an alias of an anchor that is not defined before it (or is still open);
// - a second document;
// - the limits above.
CoreResult<Value> load_yaml(std::string_view text);

// The same with explicit options, keeping what the document measured.
CoreResult<Document> load_yaml_document(std::string_view text, const LoadOptions& options);

}  // namespace qx::core::yaml
