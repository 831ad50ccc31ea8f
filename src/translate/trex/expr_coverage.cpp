// The expression coverage report; see coverage.hpp.
#include <algorithm>
#include <array>

#include "core/json/value_builders.hpp"

#include "core/unicode_space.hpp"
#include "root/expr/compiled_expr.hpp"
#include "translate/trex/coverage.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

using core::trim_unicode_lenient;

// One row of a key table: the first row whose key matches an entry gives the role its expression
// is reported under. Several keys may share a role, as Cut and Selection both give "selection".
struct RoleKey {
  std::string_view key;
  std::string_view role;
};

// Selection, weight and variable keys of the global section, Region and
// Sample blocks.
constexpr std::array<RoleKey, 6> kExpressionKeys = {{
    {"Cut", "selection"},
    {"Selection", "selection"},
    {"Weight", "weight"},
    {"MCweight", "weight"},
    {"Var", "variable"},
    {"Variable", "variable"},
}};

// Weight keys of a weight systematic.
constexpr std::array<RoleKey, 8> kWeightSystematicKeys = {{
    {"WeightUp", "weight_up"},
    {"Up", "weight_up"},
    {"WeightDown", "weight_down"},
    {"Down", "weight_down"},
    {"WeightBase", "weight_base"},
    {"Weight", "weight_base"},
    {"WeightSufUp", "weight_suf_up"},
    {"WeightSufDown", "weight_suf_down"},
}};

// Gives a pointer into the table passed in, or null when no row matches. The tables are constants
// of namespace scope, so the pointer outlives the call.
template <std::size_t N>
const RoleKey* role_of(const std::array<RoleKey, N>& table, std::string_view key) {
  for (const RoleKey& r : table) {
    if (trex_key_equals(r.key, key)) return &r;
  }
  return nullptr;
}

// A matching entry is reported by itself, in text order, so a key given twice gives two items and
// not just its last value. The item keeps the entry's own spelling of the key.
template <std::size_t N>
void push_entries(std::vector<TrexExprCoverageItem>& items, const TrexExprContext& where,
                  const std::vector<TrexEntry>& entries, const std::array<RoleKey, N>& table) {
  for (const TrexEntry& e : entries) {
    if (const RoleKey* r = role_of(table, e.key)) {
      push_trex_expr_item(items, where, e.line, e.key, std::string(r->role), e.value, false);
    }
  }
}

// Adds the two weights that a block spells as one base and two suffixes. The trimmed texts are
// joined with nothing between them: base "w" with suffixes "_up" and "_down" gives "w_up" and
// "w_down".
void push_derived_weights(std::vector<TrexExprCoverageItem>& items, const TrexExprContext& where,
                          const std::vector<TrexEntry>& entries) {
  // One direct key is enough to stop here: a block with WeightUp alone gets no derived WeightDown
  // either. The direct entries themselves have been reported by push_entries.
  for (std::string_view direct : {"WeightUp", "Up", "WeightDown", "Down"}) {
    if (has_key(entries, direct)) return;
  }
  const TrexEntry* base = first_present_entry(entries, {"WeightBase", "Weight"});
  const TrexEntry* up = first_present_entry(entries, {"WeightUpSuffix", "UpSuffix", "SuffixUp"});
  const TrexEntry* down = first_present_entry(entries, {"WeightDownSuffix", "DownSuffix", "SuffixDown"});
  // The pair is built whole or not at all: a base with an up suffix but no down suffix adds
  // nothing.
  if (base == nullptr || up == nullptr || down == nullptr) return;
  const std::string_view b = trim_unicode_lenient(base->value);
  const std::string_view u = trim_unicode_lenient(up->value);
  const std::string_view d = trim_unicode_lenient(down->value);
  // With an empty suffix the variation would just be the base weight, and with an empty base a
  // bare suffix would be compiled.
  if (b.empty() || u.empty() || d.empty()) return;
  // The keys WeightUp and WeightDown stand for entries the text does not hold, which is what the
  // derived flag tells the reader. The line is that of the base, even when a suffix stands
  // elsewhere in the block.
  push_trex_expr_item(items, where, base->line, "WeightUp", "weight_up", std::string(b) + std::string(u), true);
  push_trex_expr_item(items, where, base->line, "WeightDown", "weight_down", std::string(b) + std::string(d), true);
}

}  // namespace

void push_trex_expr_item(std::vector<TrexExprCoverageItem>& items, const TrexExprContext& where, std::uint64_t line,
                         std::string key, std::string role, std::string_view raw, bool derived) {
  std::string expression;
  if (role == "variable") {
    // Without a comma, find gives npos and substr keeps the whole text. "pt,20,0,200" gives "pt",
    // and the cut comes before the unquoting, so quotes are taken off the expression alone.
    const std::string_view head = raw.substr(0, raw.find(','));
    expression = unquote_trex_value(head);
  } else {
    expression = std::string(raw);
  }
  expression = std::string(trim_unicode_lenient(expression));
  if (expression.empty()) return;

  TrexExprCoverageItem item;
  item.scope = where.scope;
  item.block_kind = where.block_kind;
  item.block_name = where.block_name;
  item.ctx_region = where.ctx_region;
  item.ctx_sample = where.ctx_sample;
  item.line = line;
  item.key = std::move(key);
  item.role = std::move(role);
  item.derived = derived;
  // An expression that does not compile is a finding, not a failure of the report: its item is
  // still added, with ok false, the message in error and no branches.
  auto compiled = root::expr::CompiledExpr::compile(expression);
  if (compiled) {
    item.ok = true;
    item.required_branches = compiled->required_branches();
    // Jagged branches follow the others in the same list, and a branch named by both lists appears
    // once.
    for (const std::string& j : compiled->jagged_branches()) {
      if (std::find(item.required_branches.begin(), item.required_branches.end(), j) == item.required_branches.end()) {
        item.required_branches.push_back(j);
      }
    }
  } else {
    item.error = compiled.error().to_string();
  }
  item.expr = std::move(expression);
  items.push_back(std::move(item));
}

core::CoreResult<TrexExprCoverageReport> trex_expr_coverage_report(std::string_view text, std::string_view source) {
  auto document = tokenize_trex_config(text);
  if (!document) return std::unexpected(trex_error_in(source, document.error()));
  TrexExprCoverageReport report;
  const TrexExprContext global{"global", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Global items come first, then those of the blocks in text order; their block and context
  // fields stay absent.
  push_entries(report.items, global, document->globals, kExpressionKeys);

  for (const TrexBlock& b : document->blocks) {
    const TrexExprContext where{"block", std::string(trex_block_kind_text(b.kind)), b.name, b.parent_region,
                                b.parent_sample};
    if (b.kind == TrexBlockKind::Region || b.kind == TrexBlockKind::Sample) {
      push_entries(report.items, where, b.entries, kExpressionKeys);
    } else if (b.kind == TrexBlockKind::Systematic) {
      const std::string* type = last_value(b.entries, "Type");
      // Only weight systematics go on. The table used below also reads the plain keys Up and Down,
      // so a systematic of another kind would have those values compiled as weights.
      if (type == nullptr || parse_trex_systematic_kind(*type) != TrexSystematicKind::Weight) continue;
      push_entries(report.items, where, b.entries, kWeightSystematicKeys);
      push_derived_weights(report.items, where, b.entries);
    }
  }
  report.n_exprs = report.items.size();
  report.n_ok = static_cast<std::uint64_t>(
      std::count_if(report.items.begin(), report.items.end(), [](const TrexExprCoverageItem& i) { return i.ok; }));
  // Taken by subtraction, so that n_ok and n_err add up to n_exprs.
  report.n_err = report.n_exprs - report.n_ok;
  return report;
}

core::json::Value TrexExprCoverageReport::to_json_value() const {
  core::json::Value list = core::json::Value::array();
  for (const TrexExprCoverageItem& i : items) {
    list.push_back(core::json::Value::object({{"scope", i.scope},
                                              {"block_kind", core::json::optional_string_value(i.block_kind)},
                                              {"block_name", core::json::optional_string_value(i.block_name)},
                                              {"ctx_region", core::json::optional_string_value(i.ctx_region)},
                                              {"ctx_sample", core::json::optional_string_value(i.ctx_sample)},
                                              {"line", i.line},
                                              {"key", i.key},
                                              {"role", i.role},
                                              {"expr", i.expr},
                                              {"derived", i.derived},
                                              {"ok", i.ok},
                                              {"error", core::json::optional_string_value(i.error)},
                                              {"required_branches", i.required_branches}}));
  }
  return core::json::Value::object({{"schema_version", schema_version},
                                    {"n_exprs", n_exprs},
                                    {"n_ok", n_ok},
                                    {"n_err", n_err},
                                    {"items", std::move(list)}});
}

}  // namespace qx::translate::trex
