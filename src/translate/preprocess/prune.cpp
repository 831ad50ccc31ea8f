// Pruning by relative effect; see prune.hpp.
#include "translate/preprocess/prune.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::translate::preprocess {

namespace {

// With nominal {10, 0, 20} and variation {11, 5, 19} the terms are 0.1, skipped and 0.05, so the
// effect is 0.1.
double largest_relative_effect(const std::vector<double>& nominal, const std::vector<double>& variation) {
  const std::size_t n = std::min(nominal.size(), variation.size());
  double effect = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Written as a negation so that a NaN nominal is skipped along with zero and negative ones.
    if (!(nominal[i] > 0.0)) continue;
    const double e = std::abs((variation[i] - nominal[i]) / nominal[i]);
    if (e > effect) effect = e;  // a NaN term never passes the comparison
  }
  return effect;
}

bool keeps(const pyhf::Modifier& modifier, const std::vector<double>& nominal, double threshold) {
  // One side reaching the threshold is enough to stay, and equality counts as reaching it. Effects
  // are never negative, so a threshold of 0 removes no HistoSys.
  if (const auto* h = modifier.get_if<pyhf::Modifier::HistoSys>()) {
    return threshold <= largest_relative_effect(nominal, h->data.hi_data) ||
           threshold <= largest_relative_effect(nominal, h->data.lo_data);
  }
  if (const auto* s = modifier.get_if<pyhf::Modifier::NormSys>()) {
    // With hi 1.02 and lo 0.99, a threshold of 0.015 keeps the modifier through its up side; 0.05
    // removes it.
    return threshold <= std::abs(s->data.hi - 1.0) || threshold <= std::abs(s->data.lo - 1.0);
  }
  return true;
}

}  // namespace

std::size_t prune_workspace(pyhf::Workspace& workspace, double threshold) {
  std::size_t n_pruned = 0;
  for (auto& channel : workspace.channels) {
    for (auto& sample : channel.samples) {
      n_pruned +=
          std::erase_if(sample.modifiers, [&](const pyhf::Modifier& m) { return !keeps(m, sample.data, threshold); });
    }
  }
  return n_pruned;
}

std::size_t count_prunable(const pyhf::Workspace& workspace) {
  std::size_t n = 0;
  for (const auto& channel : workspace.channels) {
    for (const auto& sample : channel.samples) {
      // Must list the same kinds that `keeps` can reject, or the count no longer bounds what
      // pruning removes.
      n += std::count_if(sample.modifiers.begin(), sample.modifiers.end(), [](const pyhf::Modifier& m) {
        return m.get_if<pyhf::Modifier::HistoSys>() != nullptr || m.get_if<pyhf::Modifier::NormSys>() != nullptr;
      });
    }
  }
  return n;
}

}  // namespace qx::translate::preprocess
