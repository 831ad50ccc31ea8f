// Lining a fit result document up with a model's parameters by name.
#include <gtest/gtest.h>

#include "cli/documents/fit_alignment.hpp"

namespace qx::cli::documents {
namespace {

// Sets nothing but the name, so the alignment tests rest on names and their order alone.
std::vector<model::ModelParameter> model_parameters(std::initializer_list<const char*> names) {
  std::vector<model::ModelParameter> out;
  for (const char* n : names) {
    model::ModelParameter p;
    p.name = n;
    out.push_back(p);
  }
  return out;
}

// The scalars are fixed and differ from one another, so a field copied into the wrong place shows
// up in a comparison.
FitResultJson document(std::vector<std::string> names, std::vector<double> best, std::vector<double> sigmas,
                       std::optional<std::vector<double>> cov = std::nullopt) {
  FitResultJson f;
  f.parameter_names = std::move(names);
  f.bestfit = std::move(best);
  f.uncertainties = std::move(sigmas);
  f.covariance = std::move(cov);
  f.nll = 12.5;
  f.converged = true;
  f.n_iter = 7;
  f.n_fev = 8;
  f.n_gev = 9;
  return f;
}

// Gives "ok" for a success, so a case that should fail but does not ends in a readable mismatch
// instead of reading an error that is not there.
std::string error_of(const auto& r) { return r ? "ok" : r.error().message(); }

TEST(FitAlignment, ReversedOrderReordersEverything) {
  const auto params = model_parameters({"a", "b", "c"});
  // Each value goes with its name (a=1, b=2, c=3). The covariance is stored by rows in document
  // order, so entry (a, b) sits at 2*3+1 = 7 and is 2.
  const auto doc =
      document({"c", "b", "a"}, {3, 2, 1}, {0.3, 0.2, 0.1}, std::vector<double>{9, 8, 7, 6, 5, 4, 3, 2, 1});
  auto positions = align_fit_result_to_model(params, doc);
  ASSERT_TRUE(positions);
  // Entry i is the document index of model parameter i: a is found at 2, b at 1, c at 0.
  EXPECT_EQ(*positions, (std::vector<std::size_t>{2, 1, 0}));
  auto fit = fit_result_in_model_order(params, doc);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->parameters, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(fit->uncertainties, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(*fit->covariance, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(fit->nll, 12.5);
  EXPECT_TRUE(fit->converged);
  EXPECT_EQ(fit->n_gev, 9u);
  // The document helper sets neither a termination reason nor an edm; they come out as an empty
  // string and NaN, not as zero.
  EXPECT_TRUE(fit->termination_reason.empty());
  EXPECT_TRUE(std::isnan(fit->edm));
}

TEST(FitAlignment, ExtraDuplicateAndUnsizedEntries) {
  const auto params = model_parameters({"a", "b"});
  // Extra parameter x is dropped and the covariance cut down to a and b; a
  // repeated name takes its last entry.
  const auto doc = document({"x", "a", "b", "a"}, {0, 1, 2, 5}, {0, 0.1, 0.2, 0.5},
                            std::vector<double>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33});
  // Here a resolves to index 3 and b to 2. Each covariance entry is 10*row+column, so the 2 x 2
  // result reads (3,3), (3,2), (2,3), (2,2) = 33, 32, 23, 22.
  auto fit = fit_result_in_model_order(params, doc);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->parameters, (std::vector<double>{5, 2}));
  EXPECT_EQ(fit->uncertainties, (std::vector<double>{0.5, 0.2}));
  EXPECT_EQ(*fit->covariance, (std::vector<double>{33, 32, 23, 22}));
  // A covariance that is not m x m is handed on as stored.
  auto odd = fit_result_in_model_order(params, document({"a", "b"}, {1, 2}, {1, 1}, std::vector<double>{1, 2, 3}));
  ASSERT_TRUE(odd);
  // Three entries cannot form a 2 x 2 matrix, yet this is no error: the caller must check the size
  // before indexing.
  EXPECT_EQ(*odd->covariance, (std::vector<double>{1, 2, 3}));
  // The model's own order passes through unchanged.
  auto same = fit_result_in_model_order(params, document({"a", "b"}, {1, 2}, {1, 1}, std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(*same->covariance, (std::vector<double>{1, 2, 3, 4}));
}

TEST(FitAlignment, Failures) {
  const auto params = model_parameters({"a", "b", "c"});
  EXPECT_EQ(error_of(align_fit_result_to_model(params, document({"a", "b", "c"}, {1, 2}, {}))),
            "fit result length mismatch: parameter_names=3 bestfit=2");
  // The uncertainties are empty here and above, yet the message is about something else: the
  // alignment does not check their length.
  EXPECT_EQ(error_of(align_fit_result_to_model(params, document({"c", "a"}, {1, 2}, {}))),
            "fit result missing parameter: b");
  // The length of the uncertainties is checked by the reordering step, once the names have been
  // matched.
  EXPECT_EQ(error_of(fit_result_in_model_order(params, document({"a", "b", "c"}, {1, 2, 3}, {1, 2}))),
            "fit result length mismatch: parameter_names=3 uncertainties=2");
  // The alignment's own failure comes first.
  EXPECT_EQ(error_of(fit_result_in_model_order(params, document({"a", "b"}, {1, 2}, {1}))),
            "fit result missing parameter: c");
}

}  // namespace
}  // namespace qx::cli::documents
