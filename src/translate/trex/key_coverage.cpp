// The key coverage report; see coverage.hpp.
#include <string_view>

#include "core/json/value_builders.hpp"
#include "translate/trex/coverage.hpp"
#include "translate/trex/known_keys.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

// Entries of Unsupported blocks are not read and have no list.
bool is_known_key(TrexBlockKind kind, std::string_view key) {
  // The mode passed makes no difference here: it changes which use a key gets, never whether it
  // gets one. A refused key such as Tau in a NormFactor block therefore counts as known and stays
  // out of the report.
  return kind == TrexBlockKind::Unsupported || trex_key_use(kind, key, false).has_value();
}

}  // namespace

// Tokenizes the text once and uses the entries twice, first to build the configuration and then to
// count and check keys. A failure in either of the first two steps returns its error tied to
// source, and no report is made.
core::CoreResult<std::pair<TrexConfig, TrexConfigCoverageReport>> trex_config_coverage_report(std::string_view text,
                                                                                               std::string_view source) {
  auto document = tokenize_trex_config(text);
  if (!document) return std::unexpected(trex_error_in(source, document.error()));
  // The entries are passed without a move because the loops below read them again.
  auto config = TrexConfig::from_entries(document->globals, document->blocks);
  if (!config) return std::unexpected(trex_error_in(source, config.error()));

  TrexConfigCoverageReport report;
  report.n_globals = document->globals.size();
  report.n_blocks = document->blocks.size();
  for (const TrexEntry& e : document->globals) {
    // A global entry belongs to no block, so it is looked up as Job and both block fields of its
    // item stay empty.
    if (!is_known_key(TrexBlockKind::Job, e.key)) {
      report.unknown.push_back({"global", std::nullopt, std::nullopt, e.line, e.key, e.value});
    }
  }
  for (const TrexBlock& b : document->blocks) {
    for (const TrexEntry& e : b.entries) {
      // Counts each entry before the key check, so known, unknown and repeated keys all add one,
      // as do the entries of Unsupported blocks.
      ++report.n_block_attrs;
      if (!is_known_key(b.kind, e.key)) {
        report.unknown.push_back({"block", std::string(trex_block_kind_text(b.kind)), b.name, e.line, e.key, e.value});
      }
    }
  }
  return std::pair{std::move(*config), std::move(report)};
}

core::json::Value TrexConfigCoverageReport::to_json_value() const {
  // Items keep the order in which they were found: globals first, then blocks in document order.
  core::json::Value items = core::json::Value::array();
  for (const TrexConfigCoverageItem& item : unknown) {
    items.push_back(core::json::Value::object({{"scope", item.scope},
                                               {"block_kind", core::json::optional_string_value(item.block_kind)},
                                               {"block_name", core::json::optional_string_value(item.block_name)},
                                               {"line", item.line},
                                               {"key", item.key},
                                               {"value", item.value}}));
  }
  return core::json::Value::object({{"schema_version", schema_version},
                                    {"n_globals", n_globals},
                                    {"n_blocks", n_blocks},
                                    {"n_block_attrs", n_block_attrs},
                                    {"unknown", std::move(items)}});
}

}  // namespace qx::translate::trex
