// The TREx configuration text: lines of key and value (separated by ":" or
// "="), comments, quoted values, and the headers and End lines that open and
// close Job, Fit, Limit, Significance, Region, Sample, Systematic and
// NormFactor blocks. tokenize_trex_config turns a text into its global
// entries and its blocks; nothing is interpreted as a path, number or
// expression here. Beside it stand the three value forms every block reader
// uses: quoted values, booleans and lists.
//
// Blocks come out in the order they were closed. A Job block stays open until
// its End line or the end of the text, a Region block stays open across the
// Sample and Systematic headers that follow it, and a Sample block across the
// Systematic headers that follow it, as long as those headers stand inside
// the block: a header indented less than the block's first entry (a TREx
// configuration writes its block headers flush left and their entries
// indented) closes it. Any other header closes everything down to the
// enclosing Job block.
//
// A NormFactor line inside a Sample block is that sample's request, unless it
// stands back out of the block: indented less than the block's first entry,
// it opens a NormFactor block (a TREx configuration writes its block headers
// flush left and their entries indented). The TREx format's multi-fit and
// unfolding blocks (MultiFit, Unfolding, TruthSample, UnfoldingSample,
// UnfoldingSystematic) open a block of kind Unsupported, so that their
// entries are not taken for those of the block before them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::translate::trex {

// One entry line.
struct TrexEntry {
  std::string key;         // as written (case kept), trimmed
  std::string value;       // trimmed and unquoted; empty without a separator
  std::uint64_t line = 0;  // 1-based line number in the text

  bool operator==(const TrexEntry&) const = default;
};

enum class TrexBlockKind : std::uint8_t {
  Job = 0,
  Fit = 1,
  Limit = 2,
  Significance = 3,
  Region = 4,  // also opened by a Channel header
  Sample = 5,
  Systematic = 6,
  NormFactor = 7,
  Unsupported = 8,  // a TREx block this import does not build
};

// "Job", "Fit", ..., "NormFactor", "Unsupported".
std::string_view trex_block_kind_text(TrexBlockKind kind);

struct TrexBlock {
  std::string name;    // the header's trimmed, unquoted value; never empty
  std::string header;  // the header's key as written ("Region", "channel", "Unfolding", ...)
  std::uint64_t line = 0;  // of the header line
  std::vector<TrexEntry> entries;
  std::optional<std::string> parent_region;  // innermost open Region when opened
  std::optional<std::string> parent_sample;  // innermost open Sample when opened
  bool ended = false;                        // closed by its own End line
  TrexBlockKind kind = TrexBlockKind::Job;

  bool operator==(const TrexBlock&) const = default;
};

struct TrexDocument {
  std::vector<TrexEntry> globals;  // entries written while no block was open
  std::vector<TrexBlock> blocks;   // in closing order

  bool operator==(const TrexDocument&) const = default;
};

// Fails (Validation) with "{key} block missing name (line {n})" for a header
// without a name and "{key} without an open block (line {n})" for an End line
// whose kind is not open. Never reads files.
core::CoreResult<TrexDocument> tokenize_trex_config(std::string_view text);

// The value trimmed; when it is enclosed in one pair of matching quotes, the
// text between them with the escapes \n, \r, \t and backslash-any resolved.
std::string unquote_trex_value(std::string_view value);

// Empty: true; 1 y on yes true / 0 n no off false in any ASCII case; else none.
std::optional<bool> parse_trex_bool(std::string_view value);

// Items cut at commas and white space outside quotes, one pair of enclosing
// brackets removed, each item trimmed and unquoted, empty items dropped.
std::vector<std::string> split_trex_list(std::string_view value);

// Finishes one list item: trims and unquotes the buffer, appends it unless it
// is blank, and clears the buffer.
void push_trex_list_item(std::string& item, std::vector<std::string>& list);

// Items cut at ";" only, by the quote rules and item finishing of
// split_trex_list (the region-name split).
std::vector<std::string> split_trex_semicolon_list(std::string_view value);

// Whole-key comparison without regard to ASCII letter case.
bool trex_key_equals(std::string_view a, std::string_view b);

}  // namespace qx::translate::trex
