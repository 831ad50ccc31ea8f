// Unknown keys, unsupported blocks and not-applied keys; see key_check.hpp.
#include "translate/trex/key_check.hpp"

#include <algorithm>
#include <utility>

#include "core/nearest_name.hpp"
#include "translate/trex/known_keys.hpp"
#include "translate/trex/sample.hpp"
#include "translate/trex/values.hpp"

namespace qx::translate::trex {

namespace {

std::string unknown_key_line(const TrexEntry& entry, const TrexBlock* block) {
  const TrexBlockKind kind = block != nullptr ? block->kind : TrexBlockKind::Job;
  const std::vector<std::string_view> known = trex_known_keys(kind);
  std::string where = "line " + std::to_string(entry.line) + ": ";
  if (block != nullptr) where += trex_block_place(*block) + ": ";
  // A key with no near known name gets the place's kind instead of a list of
  // every key the place knows.
  if (core::nearest_name(entry.key, known)) return where + core::unknown_name_message("key", entry.key, known);
  const std::string of = block != nullptr ? std::string(trex_block_kind_text(kind)) + " blocks" : "the job settings";
  return where + core::unknown_name_message("key", entry.key, {}) + " (not a key of " + of + ")";
}

// Faults by line, so that a message lists them in file order.
using Faults = std::vector<std::pair<std::uint64_t, std::string>>;

void check_entries(const std::vector<TrexEntry>& entries, const TrexBlock* block, Faults& faults) {
  const TrexBlockKind kind = block != nullptr ? block->kind : TrexBlockKind::Job;
  for (const TrexEntry& e : entries) {
    if (!trex_key_use(kind, e.key, false)) faults.emplace_back(e.line, unknown_key_line(e, block));
  }
}

bool value_is(const TrexEntry& e, std::string_view word) { return trex_key_equals(e.value, word); }

// Whether an entry of a known key is not applied, its value considered.
bool not_applied(const TrexEntry& e, TrexBlockKind kind, bool hist_mode) {
  const bool job = kind == TrexBlockKind::Job;
  if (!hist_mode) {
    if (job && trex_key_equals(e.key, "MCstatThreshold")) return !value_is(e, "NONE");
    if (kind == TrexBlockKind::Region && trex_key_equals(e.key, "AutomaticDropBins")) {
      return parse_trex_bool(e.value) == true;
    }
    if (kind == TrexBlockKind::Region && trex_key_equals(e.key, "Type")) return value_is(e, "VALIDATION");
    if (kind == TrexBlockKind::Sample && trex_key_equals(e.key, "NormFactor")) {
      return is_trex_norm_factor_range_form(split_trex_list(e.value));
    }
  }
  return trex_key_use(kind, e.key, hist_mode) == TrexKeyUse::NotApplied;
}

void collect(const std::vector<TrexEntry>& entries, const TrexBlock* block, bool hist_mode,
             std::vector<TrexUnappliedKeys>& out) {
  const TrexBlockKind kind = block != nullptr ? block->kind : TrexBlockKind::Job;
  TrexUnappliedKeys item;
  for (const TrexEntry& e : entries) {
    if (!not_applied(e, kind, hist_mode)) continue;
    if (item.keys.empty()) item.line = e.line;
    const bool by_value = trex_key_equals(e.key, "Type") || trex_key_equals(e.key, "NormFactor");
    item.keys.push_back(by_value ? e.key + ": " + e.value : e.key);
  }
  if (item.keys.empty()) return;
  item.place = block != nullptr ? trex_block_place(*block) : "job settings";
  out.push_back(std::move(item));
}

}  // namespace

core::CoreResult<void> check_trex_keys(const std::vector<TrexEntry>& globals, const std::vector<TrexBlock>& blocks,
                                       bool hist_mode) {
  Faults faults;
  check_entries(globals, nullptr, faults);
  for (const TrexBlock& b : blocks) {
    if (b.kind != TrexBlockKind::Unsupported) {
      check_entries(b.entries, &b, faults);
    } else if (!hist_mode) {
      // Built without the block, the model would silently lack what it says.
      faults.emplace_back(b.line, "line " + std::to_string(b.line) + ": " + trex_block_place(b) +
                                      ": this import does not build " + b.header + " blocks");
    }
  }
  if (faults.empty()) return {};
  std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (faults.size() == 1) return core::invalid(faults.front().second);
  std::string message = std::to_string(faults.size()) + " faults in the configuration:";
  for (const auto& f : faults) message += "\n  " + f.second;
  return core::invalid(message);
}

std::vector<TrexUnappliedKeys> find_unapplied_trex_keys(const std::vector<TrexEntry>& globals,
                                                        const std::vector<TrexBlock>& blocks, bool hist_mode) {
  std::vector<TrexUnappliedKeys> out;
  collect(globals, nullptr, hist_mode, out);
  for (const TrexBlock& b : blocks) {
    if (b.kind != TrexBlockKind::Unsupported) collect(b.entries, &b, hist_mode, out);
  }
  return out;
}

std::string trex_unapplied_message(const TrexUnappliedKeys& keys) {
  std::string list;
  for (const std::string& k : keys.keys) list += (list.empty() ? "" : ", ") + k;
  return "line " + std::to_string(keys.line) + ": " + keys.place + ": " + list +
         ": not applied by this import; the workspace is built without " + (keys.keys.size() == 1 ? "it" : "them");
}

}  // namespace qx::translate::trex
