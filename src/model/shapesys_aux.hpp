// The ShapeSys auxiliary terms of a model, walked in one place for every NLL
// path (direct, prepared, recorded on the tape, reverse pass): one Poisson
// measurement per bin of every ShapeSys entry that carries auxiliary data,
// with rate tau * gamma (gamma the bin's parameter, the rate clamped below at
// 1e-10) and count `observed`. Each path adds the terms in its own, fixed
// summation order; only the walk and the index check are shared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/error.hpp"
#include "core/format_message.hpp"
#include "model/model_data.hpp"

namespace qx::model {

struct ShapeSysAuxTerm {
  std::size_t param_index;  // the gamma parameter of the bin
  double tau;
  double observed;
};

// Calls visit(term), which returns core::CoreResult<void>, for every
// auxiliary term in model order: channels, their auxiliary records, bins.
// Records that target no ShapeSys entry are skipped; of a record whose
// lengths differ, the leading terms common to all are taken. Stops at, and
// returns, the first failure of visit.
template <class Visit>
core::CoreResult<void> for_each_shapesys_aux_term(const std::vector<ModelChannel>& channels, Visit&& visit) {
  for (const ModelChannel& ch : channels) {
    for (const ShapeSysAuxConstraint& aux : ch.shapesys_aux) {
      const auto* sys = aux_target(ch, aux);
      if (!sys) continue;
      const std::size_t m = std::min({aux.tau.size(), aux.observed.size(), sys->param_indices.size()});
      for (std::size_t j = 0; j < m; ++j) {
        core::CoreResult<void> status = visit(ShapeSysAuxTerm{sys->param_indices[j], aux.tau[j], aux.observed[j]});
        if (!status) return status;
      }
    }
  }
  return {};
}

// The failure of a term whose gamma index lies outside the parameter vector;
// `on_tape` marks the gradient paths in the message.
inline core::CoreError shapesys_aux_index_error(std::size_t index, std::size_t len, bool on_tape) {
  return core::CoreError::validation(core::format_message(on_tape
                                                              ? "ShapeSys gamma index out of range in aux constraint "
                                                                "(tape): idx={} len={}"
                                                              : "ShapeSys gamma index out of range in aux constraint: "
                                                                "idx={} len={}",
                                                          index, len));
}

}  // namespace qx::model
