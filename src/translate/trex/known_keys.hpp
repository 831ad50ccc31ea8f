// The keys a TREx configuration may hold, per place (the global section and
// Job blocks share one list; every other block kind has its own): the one
// place where a key is made known. A key of no list is refused by the reader
// (key_check.hpp); the key coverage report compares with the same lists.
//
// Each known key is quiet (read and applied by the import, or a setting of a
// later step such as plots, tables, ranking or the fit), not applied (the
// smoothing and pruning of systematics, which later steps of this program do
// on the workspace: the import names them on standard error), or refused:
// the TREx format gives it a meaning that would change the model, and this
// import cannot build it, so a job that holds it is refused unless its value
// leaves the model as it is. In HIST mode the HistFactory export holds the
// model, and only the keys of TRExFitter's template morphing are refused.
//
// The entries of Unsupported blocks (text.hpp) are never read and have no
// list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "translate/trex/text.hpp"

namespace qx::translate::trex {

enum class TrexKeyUse : std::uint8_t {
  Quiet,       // read, or of no part in the model
  NotApplied,  // smoothing or pruning: the import builds the model without it
  Refused,     // changes the model in a way this import does not build
};

// The use of a key in a place (`kind` Job for global entries), in the mode
// given; none when the key is not known there. Keys compare without regard
// to ASCII letter case.
std::optional<TrexKeyUse> trex_key_use(TrexBlockKind kind, std::string_view key, bool hist_mode);

// The boolean value (or the number 0) of a refused key that leaves the model
// unchanged (and is therefore accepted), if any.
enum class TrexHarmlessValue : std::uint8_t { None, True, False, Zero };

struct TrexRefusedKey {
  TrexHarmlessValue harmless = TrexHarmlessValue::None;
  std::string_view effect;  // what TRExFitter would do with it, for the refusal
};

// The refusal of a key of a place, whatever the mode; none for a key that is
// not refused.
std::optional<TrexRefusedKey> trex_refused_key(TrexBlockKind kind, std::string_view key);

// Every known key of a place, in table order (for suggestions).
std::vector<std::string_view> trex_known_keys(TrexBlockKind kind);

}  // namespace qx::translate::trex
