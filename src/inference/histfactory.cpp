// The engine's templates instantiated for the binned HistFactory model.
#include "inference/histfactory.hpp"

namespace qx::inference {

// Emits the compiled bodies of the engine's templates for the binned model, which the extern
// declarations in the header tell including sources not to generate themselves. The two lists have
// to stay paired: an entry declared there without its definition here can leave callers with an
// unresolved symbol at link time. Instantiating the class covers its ordinary members, used or
// not.
template class AsymptoticCLsContext<HistFactoryModel>;
// No template arguments are spelled out: the compiler deduces them from these parameter types, so
// a changed template signature has to be repeated here and in the header.
template CoreResult<FitResult> mle_fit(const OptimizerConfig&, const HistFactoryModel&);
template CoreResult<FitResult> mle_fit_with_tape(const OptimizerConfig&, const HistFactoryModel&, ad::Tape&);
template CoreResult<OptimizationResult> fit_minimum(const OptimizerConfig&, const HistFactoryModel&);
template CoreResult<double> qmu_tilde(const OptimizerConfig&, const HistFactoryModel&, double);
template CoreResult<DiscoveryResult> discovery_test(const OptimizerConfig&, const HistFactoryModel&);
template CoreResult<HistFactoryModel> asimov_model_at(const OptimizerConfig&, const HistFactoryModel&, std::size_t,
                                                      double, std::span<const double>, std::vector<double>*);
template CoreResult<ProfileScanResult> profile_likelihood_scan(const OptimizerConfig&, const HistFactoryModel&,
                                                               std::span<const double>);
template CoreResult<std::vector<RankingEntry>> rank_nuisance_impacts(const OptimizerConfig&, const HistFactoryModel&);
template CoreResult<std::vector<RankingEntry>> rank_from_fit(const OptimizerConfig&, const HistFactoryModel&,
                                                             const FitResult&);
template CoreResult<ToyHypotestResult> hypotest_toys(const OptimizerConfig&, const HistFactoryModel&, double,
                                                     std::uint64_t, std::uint64_t, bool);

}  // namespace qx::inference
