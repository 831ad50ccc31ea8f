// Format recognition: a quick marker search over a bounded window, then a
// walk over the top-level keys only when the window leaves the question open.
#include "translate/detect/detect.hpp"

#include "core/json/reader.hpp"

namespace qx::translate {

namespace {

constexpr std::size_t kWindow = 2000;
constexpr std::string_view kSimplifiedSchema = "tarvelin_simplified_likelihood_v0";

std::string_view window_of(std::string_view text) {
  if (text.size() <= kWindow) return text;
  std::size_t k = kWindow;
  // Never split a multi-byte character: back off continuation bytes.
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
  return text.substr(0, k);
}

bool has(std::string_view window, std::string_view marker) { return window.find(marker) != std::string_view::npos; }

using core::json::Reader;
using core::json::Token;

// Whether the value at the reader is an object holding the key "hs3_version";
// the value is consumed either way.
bool metadata_has_hs3_version(Reader& r) {
  Token token;
  if (!r.peek(token)) return false;
  if (token != Token::Object) return r.skip_value() && false;
  if (!r.begin_object()) return false;
  bool found = false;
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    if (key == "hs3_version") found = true;
    if (!r.skip_value()) return false;
  }
  return r.end_object() && found;
}

// The verdict from the keys of the top-level object, read with the pull
// reader: no value is kept, so a document of any size costs no more memory
// than its text. Skipped values are checked as strictly as read ones, so a
// text the generic parser refuses is still Unknown. The walk stops as soon
// as both HS3 keys are seen, since nothing later outranks them.
WorkspaceFormat from_top_level_keys(std::string_view text) {
  core::json::ReaderOptions options;
  options.check_skipped = true;
  Reader r(text, options);
  Token token;
  if (!r.peek(token) || token != Token::Object || !r.begin_object()) return WorkspaceFormat::Unknown;
  bool any = false;
  bool distributions = false;
  bool hs3_version = false;
  bool channels = false;
  bool measurements = false;
  bool simplified = false;
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    any = true;
    bool ok = true;
    if (key == "metadata") {
      // A repeated key counts with its last value, as in a parsed tree.
      hs3_version = metadata_has_hs3_version(r);
      ok = !r.failed();
    } else if (key == "schema_version") {
      if (!r.peek(token)) return WorkspaceFormat::Unknown;
      std::string_view value;
      simplified = token == Token::String && r.read_string(value) && value == kSimplifiedSchema;
      ok = token == Token::String ? !r.failed() : r.skip_value();
    } else {
      distributions = distributions || key == "distributions";
      channels = channels || key == "channels";
      measurements = measurements || key == "measurements";
      ok = r.skip_value();
    }
    if (!ok) return WorkspaceFormat::Unknown;
    if (distributions && hs3_version) return WorkspaceFormat::Hs3;
  }
  if (r.failed() || !r.end_object() || !r.end_document() || !any) return WorkspaceFormat::Unknown;
  if (channels && measurements) return WorkspaceFormat::Pyhf;
  if (simplified) return WorkspaceFormat::SimplifiedLikelihood;
  return WorkspaceFormat::Unknown;
}

}  // namespace

WorkspaceFormat detect_workspace_format(std::string_view text) {
  const std::string_view window = window_of(text);
  const bool distributions = has(window, "\"distributions\"");
  const bool hs3_version = has(window, "\"hs3_version\"");
  const bool channels = has(window, "\"channels\"");
  const bool measurements = has(window, "\"measurements\"");
  const bool simplified = has(window, "\"tarvelin_simplified_likelihood_v0\"");
  if (distributions && hs3_version) return WorkspaceFormat::Hs3;
  if (channels && measurements) return WorkspaceFormat::Pyhf;
  if (simplified) return WorkspaceFormat::SimplifiedLikelihood;
  return from_top_level_keys(text);
}

}  // namespace qx::translate
