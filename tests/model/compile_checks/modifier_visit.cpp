// Compiled, never run: a visit of the modifier kinds written with one
// overload per kind. With MISSING_KIND defined the TemplateMorphing overload
// is left out, and the visit must then fail to compile: that is what keeps a
// new kind from being skipped by the dispatches of the model.
#include <variant>

#include "core/overloaded.hpp"
#include "model/model_data.hpp"

int kind_number(const qx::model::ModelModifier& m) {
  using M = qx::model::ModelModifier;
  return std::visit(qx::core::Overloaded{
                        [](const M::NormFactor&) { return 0; },
                        [](const M::NormSys&) { return 1; },
                        [](const M::HistoSys&) { return 2; },
                        [](const M::ShapeSys&) { return 3; },
                        [](const M::ShapeFactor&) { return 4; },
                        [](const M::StatError&) { return 5; },
                        [](const M::Lumi&) { return 6; },
#ifndef MISSING_KIND
                        [](const M::TemplateMorphing&) { return 7; },
#endif
                    },
                    m.value);
}
