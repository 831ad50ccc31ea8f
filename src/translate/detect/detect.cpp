// Format recognition: a quick marker search over a bounded window, then a
// full parse only when the window leaves the question open.
#include "translate/detect/detect.hpp"

#include <nlohmann/json.hpp>

#include "core/json/value_reader.hpp"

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

WorkspaceFormat from_parsed(std::string_view text) {
  auto parsed = core::json::parse_json_value(text);
  if (!parsed || !parsed->is_object() || parsed->empty()) return WorkspaceFormat::Unknown;
  const nlohmann::json& root = *parsed;
  if (root.contains("distributions")) {
    const auto meta = root.find("metadata");
    if (meta != root.end() && meta->is_object() && meta->contains("hs3_version")) return WorkspaceFormat::Hs3;
  }
  if (root.contains("channels") && root.contains("measurements")) return WorkspaceFormat::Pyhf;
  const auto schema = root.find("schema_version");
  if (schema != root.end() && schema->is_string() && schema->get_ref<const std::string&>() == kSimplifiedSchema) {
    return WorkspaceFormat::SimplifiedLikelihood;
  }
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
  return from_parsed(text);
}

}  // namespace qx::translate
