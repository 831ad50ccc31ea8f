// The per-bin parameters of each channel of a model; see fit_builders.hpp.
#include <algorithm>
#include <variant>

#include "core/overloaded.hpp"
#include "model/model.hpp"
#include "viz/fit_builders.hpp"

namespace qx::viz {

BinParameters bin_parameters_of(const model::HistFactoryModel& model) {
  using M = model::ModelModifier;
  const auto& params = model.parameters();
  BinParameters out;
  for (const auto& channel : model.channels()) {
    // Looking the channel up here gives it an entry even when none of its modifiers is per bin, so
    // its list is then empty rather than absent.
    std::vector<std::string>& names = out[channel.name];
    for (const auto& sample : channel.samples) {
      for (const auto& modifier : sample.modifiers) {
        // A new kind does not build until it is placed on one side here.
        const bool per_bin = std::visit(core::Overloaded{
                                            [](const M::NormFactor&) { return false; },
                                            [](const M::NormSys&) { return false; },
                                            [](const M::HistoSys&) { return false; },
                                            [](const M::ShapeSys&) { return true; },
                                            [](const M::ShapeFactor&) { return true; },
                                            [](const M::StatError&) { return true; },
                                            [](const M::Lumi&) { return false; },
                                            [](const M::TemplateMorphing&) { return false; },
                                        },
                                        modifier.value);
        // Only modifiers that act bin by bin go on; one that acts on the whole sample or shifts
        // its shape through a shared parameter contributes no names.
        if (!per_bin) continue;
        modifier.for_each_param_index([&](std::size_t i) {
          if (i >= params.size()) return;
          // Several samples of a channel can refer to the same parameter, so a name is added only
          // the first time. The list keeps the order of first appearance, and the linear search
          // compares names, not indices.
          if (std::find(names.begin(), names.end(), params[i].name) == names.end()) names.push_back(params[i].name);
        });
      }
    }
  }
  return out;
}

}  // namespace qx::viz
