// The inference engine over the binned HistFactory model: one include for
// callers that fit, scan, test or rank a HistFactoryModel, with the engine's
// templates instantiated once in histfactory.cpp.
#pragma once

#include "inference/asimov.hpp"
#include "inference/asymptotic_cls.hpp"
#include "inference/discovery.hpp"
#include "inference/fused_fit.hpp"
#include "inference/goodness_of_fit.hpp"
#include "inference/grid.hpp"
#include "inference/mle.hpp"
#include "inference/profile_likelihood.hpp"
#include "inference/ranking.hpp"
#include "inference/test_statistics.hpp"
#include "inference/toybased.hpp"
#include "model/model.hpp"
#include "model/nll.hpp"

namespace qx::inference {

using model::HistFactoryModel;

// Checked in each source that includes this header, so a change to the model that drops a required
// operation stops the build at the named requirement instead of deep inside an engine template.
static_assert(LikelihoodModel<HistFactoryModel>);
static_assert(BinnedModel<HistFactoryModel>);
static_assert(FusedBinnedModel<HistFactoryModel>);

using HistFactoryCLsContext = AsymptoticCLsContext<HistFactoryModel>;

// From here on, an including source does not implicitly instantiate the non-inline members of this
// class but links to the one compiled copy. The alias above names the same specialisation, so it
// is covered too.
extern template class AsymptoticCLsContext<HistFactoryModel>;
// The function declarations work the same way, and only for this model type: a call with another
// model, such as a hybrid likelihood, still instantiates the template in the source that makes it.
extern template CoreResult<FitResult> mle_fit(const OptimizerConfig&, const HistFactoryModel&);
extern template CoreResult<FitResult> mle_fit_with_tape(const OptimizerConfig&, const HistFactoryModel&, ad::Tape&);
extern template CoreResult<OptimizationResult> fit_minimum(const OptimizerConfig&, const HistFactoryModel&);
extern template CoreResult<double> qmu_tilde(const OptimizerConfig&, const HistFactoryModel&, double);
extern template CoreResult<DiscoveryResult> discovery_test(const OptimizerConfig&, const HistFactoryModel&);
// The parameter list has to match the template's type for type, the pointer and span included, or
// the declaration names no template and fails to compile.
extern template CoreResult<HistFactoryModel> asimov_model_at(const OptimizerConfig&, const HistFactoryModel&,
                                                             std::size_t, double, std::span<const double>,
                                                             std::vector<double>*);
extern template CoreResult<ProfileScanResult> profile_likelihood_scan(const OptimizerConfig&, const HistFactoryModel&,
                                                                      std::span<const double>);
extern template CoreResult<std::vector<RankingEntry>> rank_nuisance_impacts(const OptimizerConfig&,
                                                                            const HistFactoryModel&);
extern template CoreResult<std::vector<RankingEntry>> rank_from_fit(const OptimizerConfig&, const HistFactoryModel&,
                                                                    const FitResult&);
// A new engine template for this model needs a line here and its counterpart in the source file;
// with neither, it still works but is compiled in each source that uses it.
extern template CoreResult<ToyHypotestResult> hypotest_toys(const OptimizerConfig&, const HistFactoryModel&, double,
                                                            std::uint64_t, std::uint64_t, bool);

}  // namespace qx::inference
