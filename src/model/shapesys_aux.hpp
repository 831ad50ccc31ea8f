// The ShapeSys auxiliary terms of a model, walked in one place for every NLL
// path (direct, prepared, recorded on the tape, reverse pass): one Poisson
// measurement per bin of every ShapeSys entry that carries auxiliary data,
// with rate tau * gamma (gamma the bin's parameter, the rate clamped below at
// 1e-10) and count `observed`. Each path adds the terms in its own, fixed
// summation order; only the walk and the index check are shared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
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

// Calls visit(indices, tau, observed) for every auxiliary record that
// targets a ShapeSys entry, in model order (channels, their records): the
// gamma parameters of the record's bins with their tau and observed counts,
// three spans of one length (of a record whose lengths differ, the leading
// terms common to all). Stops at, and returns, the first failure of visit.
template <class Visit>
core::CoreResult<void> for_each_shapesys_aux_record(const std::vector<ModelChannel>& channels, Visit&& visit) {
  for (const ModelChannel& ch : channels) {
    for (const ShapeSysAuxConstraint& aux : ch.shapesys_aux) {
      const auto* sys = aux_target(ch, aux);
      if (!sys) continue;
      const std::size_t m = std::min({aux.tau.size(), aux.observed.size(), sys->param_indices.size()});
      core::CoreResult<void> status =
          visit(std::span<const std::size_t>(sys->param_indices.data(), m), std::span<const double>(aux.tau.data(), m),
                std::span<const double>(aux.observed.data(), m));
      if (!status) return status;
    }
  }
  return {};
}

// Calls visit(term), which returns core::CoreResult<void>, for every
// auxiliary term in model order: channels, their auxiliary records, bins.
// Records that target no ShapeSys entry are skipped; of a record whose
// lengths differ, the leading terms common to all are taken. Stops at, and
// returns, the first failure of visit.
template <class Visit>
core::CoreResult<void> for_each_shapesys_aux_term(const std::vector<ModelChannel>& channels, Visit&& visit) {
  return for_each_shapesys_aux_record(
      channels,
      [&](std::span<const std::size_t> idx, std::span<const double> tau,
          std::span<const double> observed) -> core::CoreResult<void> {
        for (std::size_t j = 0; j < idx.size(); ++j) {
          core::CoreResult<void> status = visit(ShapeSysAuxTerm{idx[j], tau[j], observed[j]});
          if (!status) return status;
        }
        return {};
      });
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
