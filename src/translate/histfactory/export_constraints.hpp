// The constraints of a workspace's parameter settings ("constraint": a type
// and a relative uncertainty) as HistFactory XML carries them, so that an
// import of the export builds the same constraint terms.
//
// Two forms carry them:
// - A channel's StatErrorConfig ConstraintType="Poisson" gives every bin of
//   the channel's statistical errors a Gamma constraint whose relative
//   uncertainty is sqrt(sum of squared uncertainties) / sum of nominal
//   yields over the samples that carry the staterror (no constraint where
//   either sum is 0). A channel is written so when every measurement gives
//   every bin of its staterror exactly that constraint; else its errors are
//   Gaussian, as pyhf builds them.
// - Every other constrained parameter gets a ConstraintTerm element of its
//   measurement, naming it as the import binds it back (an OverallSys or
//   HistoSys parameter by its modifier name, as ROOT does; a bin of a
//   staterror by the name the import gives it, "staterror_<channel>[k]").
// A constraint the element cannot hold is refused, naming the parameter
// and its measurement: a type other than Gaussian, Gamma, LogNormal and
// Uniform, a relative uncertainty on a Gaussian or Uniform constraint, or
// none (or none above 0) on a Gamma or LogNormal one.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "translate/histfactory/xml_tree.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::histfactory {

class ExportConstraints {
 public:
  // Both must outlive the object; `document` is the workspace's document
  // tree, consulted for how a relative uncertainty was written.
  ExportConstraints(const pyhf::Workspace& workspace, const core::json::Value& document);

  // Whether the statistical errors of channel `channel` are written with
  // the Poisson constraint.
  bool poisson_stat_errors(std::size_t channel) const { return poisson_[channel]; }

  // The ConstraintTerm elements of measurement `measurement`, one per
  // constrained parameter in the order of its settings, those the Poisson
  // form carries left out.
  core::CoreResult<std::vector<XmlElement>> terms(std::size_t measurement) const;

 private:
  // The name a ConstraintTerm gives the parameter `name`.
  std::string written_name(const std::string& name) const;

  const pyhf::Workspace& ws_;
  const core::json::Value& doc_;
  std::vector<bool> poisson_;                      // by channel
  std::set<std::string> carried_;                  // per-bin parameters whose Gamma the Poisson form carries
  std::map<std::string, std::string> stat_names_;  // a staterror's name -> the one an import gives it
};

}  // namespace qx::translate::histfactory
