// The pulls artifact builder.
#include <algorithm>
#include <string>

#include "inference/mle.hpp"
#include "model/model.hpp"
#include "viz/clock.hpp"
#include "viz/fit_builders.hpp"
#include "viz/fit_checks.hpp"
#include "viz/name_order.hpp"

namespace qx::viz {

core::CoreResult<PullsArtifact> build_pulls_artifact(const model::HistFactoryModel& model,
                                                     const inference::FitResult& fit, std::uint64_t threads) {
  if (auto ok = check_fit_lengths(model, fit); !ok) return core::fail(ok.error());
  const auto& params = model.parameters();
  const auto poi = model.poi_index();
  // The ShapeSys gammas: a Poisson constraint of width 1/sqrt(tau) about 1,
  // pulled like the Gaussian ones (the ranking and the correlations list
  // them too).
  const auto shapesys_sigmas = model.shapesys_gamma_sigmas();
  std::vector<PullEntry> entries;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    const bool is_poi = poi && *poi == i;
    // The flag alone is not enough: the centre and the width are both dereferenced below, so both
    // must be present.
    const bool gaussian = p.constrained && p.constraint_center && p.constraint_sigma;
    const auto shapesys = shapesys_sigmas.find(i);
    // A Gaussian constraint wins if a parameter has both, so exactly one source supplies the
    // centre and width.
    const bool poisson = !gaussian && shapesys != shapesys_sigmas.end();
    if (!is_poi && !gaussian && !poisson) continue;
    const double v = fit.parameters[i];
    const double s = fit.uncertainties[i];
    PullEntry e;
    e.name = p.name;
    // The parameter of interest keeps this kind even when it is constrained; it then also gets a
    // computed pull like the others.
    e.kind = is_poi ? "poi" : "nuisance";
    e.postfit_center = v;
    e.postfit_sigma = s;
    if (gaussian || poisson) {
      const double c = gaussian ? *p.constraint_center : 1.0;
      const double w = gaussian ? *p.constraint_sigma : shapesys->second;
      e.prefit_center = c;
      e.prefit_sigma = w;
      // The pull is the shift in units of the prefit width, and the constraint is the ratio of
      // postfit to prefit width. For a ShapeSys gamma with tau = 25 the width is 0.2, so a fit of
      // 1.1 with uncertainty 0.1 gives pull 0.5 and constraint 0.5.
      e.pull = (v - c) / w;
      e.constraint = s / w;
    } else {
      // Only an unconstrained parameter of interest gets here. It has no prefit width to divide
      // by, so it receives fixed neutral values, and its prefit centre and width are left as
      // PullEntry initialises them.
      e.group = "poi";
      e.pull = 0.0;
      e.constraint = 1.0;
    }
    entries.push_back(std::move(e));
  }
  // Sorting comes after the loop because the loop index ties each parameter to its fit values;
  // from here on an entry's position no longer matches the model order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PullEntry& a, const PullEntry& b) { return name_before(a.name, b.name); });
  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());
  PullsArtifact artifact;
  artifact.schema_version = kPullsSchema;
  artifact.meta = make_meta<PullsKind>(*now, threads);
  artifact.ordering_policy = "name_lex";
  artifact.entries = std::move(entries);
  artifact.bin_parameters = bin_parameters_of(model);
  return artifact;
}

}  // namespace qx::viz
