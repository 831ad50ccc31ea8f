// The keys a TREx configuration may hold, per place (the global section and
// Job blocks share one list; every other block kind has its own): the one
// place where a key is made known. A key of no list is refused by the reader
// (key_check.hpp); the key coverage report compares with the same lists.
//
// Each known key is either quiet (read by the import, or a setting of a
// later step such as plots, tables, ranking or the fit) or not applied: the
// TREx format gives it a meaning that would change the model, and this
// import builds the model without it. The import says so on standard error
// for every not-applied key a configuration holds (NTUP mode; in HIST mode
// the HistFactory export holds the model, and only the template-morphing
// keys are not applied).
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
  NotApplied,  // changes the model where applied; this import does not apply it
};

// The use of a key in a place (`kind` Job for global entries), in the mode
// given; none when the key is not known there. Keys compare without regard
// to ASCII letter case.
std::optional<TrexKeyUse> trex_key_use(TrexBlockKind kind, std::string_view key, bool hist_mode);

// Every known key of a place, in table order (for suggestions).
std::vector<std::string_view> trex_known_keys(TrexBlockKind kind);

}  // namespace qx::translate::trex
