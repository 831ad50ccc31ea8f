// The two coverage reports of a TREx configuration text. The key report
// lists every entry whose key is not among the known keys of its place
// (global section or block kind); the expression report lists every
// selection, weight and variable expression with whether it compiles and the
// branches it reads. Both become JSON documents whose objects have their keys
// in byte order and absent texts as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "translate/trex/config.hpp"

namespace qx::translate::trex {

struct TrexConfigCoverageItem {
  std::string scope;                      // "global" or "block"
  std::optional<std::string> block_kind;  // absent for a global entry
  std::optional<std::string> block_name;
  std::uint64_t line = 0;
  std::string key;
  std::string value;
  bool operator==(const TrexConfigCoverageItem&) const = default;
};

struct TrexConfigCoverageReport {
  std::string schema_version = "trex_config_coverage_v0";
  std::uint64_t n_globals = 0;
  std::uint64_t n_blocks = 0;
  std::uint64_t n_block_attrs = 0;
  std::vector<TrexConfigCoverageItem> unknown;  // global items first, then block items

  core::json::Value to_json_value() const;
};

// Tokenizes and parses the text (so that what the importer refuses fails here
// too: an unknown key among it, so that the report of a text that reads lists
// none), then checks every key; returns the parsed configuration with it.
// Failures name `source` (trex_error_in).
core::CoreResult<std::pair<TrexConfig, TrexConfigCoverageReport>> trex_config_coverage_report(
    std::string_view text, std::string_view source = {});

struct TrexExprCoverageItem {
  std::string scope;  // "global" or "block"
  std::optional<std::string> block_kind;
  std::optional<std::string> block_name;
  std::optional<std::string> ctx_region;
  std::optional<std::string> ctx_sample;
  std::uint64_t line = 0;
  std::string key;
  std::string role;  // selection, weight, variable, weight_up, weight_down, weight_base, weight_suf_up/_down
  std::string expr;
  bool derived = false;  // built from a base weight and a suffix
  bool ok = false;
  std::optional<std::string> error;
  std::vector<std::string> required_branches;
  bool operator==(const TrexExprCoverageItem&) const = default;
};

struct TrexExprCoverageReport {
  std::string schema_version = "trex_expr_coverage_v0";
  std::uint64_t n_exprs = 0;
  std::uint64_t n_ok = 0;
  std::uint64_t n_err = 0;
  std::vector<TrexExprCoverageItem> items;

  core::json::Value to_json_value() const;
};

// Where a candidate expression stands.
struct TrexExprContext {
  std::string scope;
  std::optional<std::string> block_kind;
  std::optional<std::string> block_name;
  std::optional<std::string> ctx_region;
  std::optional<std::string> ctx_sample;
};

// Compiles one candidate and appends its item; an expression that is empty
// after trimming adds nothing. For role "variable" only the text before the
// first comma counts (unquoted), so "expr,nbins,lo,hi" gives expr.
void push_trex_expr_item(std::vector<TrexExprCoverageItem>& items, const TrexExprContext& where, std::uint64_t line,
                         std::string key, std::string role, std::string_view raw, bool derived);

// Every expression of the tokenized text; only a text that does not
// tokenize fails (naming `source`, trex_error_in).
core::CoreResult<TrexExprCoverageReport> trex_expr_coverage_report(std::string_view text,
                                                                   std::string_view source = {});

}  // namespace qx::translate::trex
