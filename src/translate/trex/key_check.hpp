// The keys of a tokenized TREx text against the known keys of their places
// (known_keys.hpp): a key no list holds is refused, and so are a known key
// whose meaning this import cannot build (unless its value leaves the model as
// it is) and, in NTUP mode, a block this import does not build; the known keys
// it does not apply (smoothing and pruning) are collected for the import to
// name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

// The not-applied keys of one place, in entry order.
struct TrexUnappliedKeys {
  std::string place;       // "Systematic 'JES'", or "job settings" for the global entries
  std::uint64_t line = 0;  // of the first of them
  std::vector<std::string> keys;  // as written

  bool operator==(const TrexUnappliedKeys&) const = default;
};

// Fails (Validation) naming every unknown key, each as
//   line 12: Region 'SR': unknown key `Selectoin` (did you mean `Selection`?)
// on a line of its own when there are several; every refused key with what it
// would do:
//   line 20: Region 'SR' DropBins: sets the listed bins to 0 in data and ...
// and in NTUP mode every Unsupported block:
//   line 40: Unfolding 'u': this import does not build Unfolding blocks
// Entries of Unsupported blocks are not looked at.
core::CoreResult<void> check_trex_keys(const std::vector<TrexEntry>& globals, const std::vector<TrexBlock>& blocks,
                                       bool hist_mode);

// The not-applied keys, one item per place that has any: global entries
// first, then the blocks in block order (NTUP mode; a PreSmoothing only when
// true).
std::vector<TrexUnappliedKeys> find_unapplied_trex_keys(const std::vector<TrexEntry>& globals,
                                                        const std::vector<TrexBlock>& blocks, bool hist_mode);

// "line 30: Systematic 'JES': Smoothing, Pruning: not applied by this
// import; the workspace is built without them".
std::string trex_unapplied_message(const TrexUnappliedKeys& keys);

}  // namespace qx::translate::trex
