// The main bins of one channel in the specialised reverse pass: d NLL / d
// lambda per bin, the value's logarithm and ln Gamma terms, and the sums of
// factor adjoints that waited for the end of the channel, formed side by side
// with the value's chain of additions. Internal to the model.
#pragma once

#include <cstddef>
#include <vector>

#include "model/model_data.hpp"
#include "model/reverse_pass_scratch.hpp"

namespace qx::model::detail {

// d NLL / d lambda of every bin of `ch` into ps.g (0 where the clamp at 1e-10
// passes no derivative) from the channel total in ps.total; with
// `ln_gamma` (the memo of the model's main bins, the channel's first at
// `bin_at`), also the value's terms into ps.ln_n and ps.lg. The returned
// main bins point into ps.
MainBins main_bin_adjoints(const ModelChannel& ch, PassScratch& ps, const PositionMemo::View* ln_gamma,
                           std::size_t bin_at);

// The sums of every slot into `out`, and, with `mb`, the main bins added to
// `sum`: groups of up to eight slots of one length run side by side, the
// main bins beside the first group as long as the channel.
void channel_sums(const std::vector<SumSlot>& slots, double* out, const MainBins* mb, double* sum);

}  // namespace qx::model::detail
