// Covariance factorisation: against scipy.linalg.eigh on realistic matrices
// (quantities that do not depend on the eigenvectors' signs), and the
// rules of retention, clipping, naming and refusal on small cases.
#include <cmath>

#include <gtest/gtest.h>

#include "sl_fixture.hpp"
#include "translate/simplified/factorize.hpp"

namespace qx::translate::simplified {
namespace {

using testing::rows_of;

// Walks the shape of a and reads b through at(), so a row or entry missing from b throws instead
// of reading out of bounds.
double max_abs_diff(const Rows& a, const Rows& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < a[i].size(); ++j) worst = std::max(worst, std::fabs(a[i][j] - b.at(i).at(j)));
  }
  return worst;
}

// Largest magnitude in the matrix, used to turn an absolute tolerance into a relative one. An
// empty matrix gives 0, so the caller puts a floor of 1 under it.
double max_abs(const Rows& a) {
  double m = 0.0;
  for (const auto& r : a) {
    for (const double x : r) m = std::max(m, std::fabs(x));
  }
  return m;
}

// scipy.linalg.eigh on rank-deficient, clipped, cut, capped, large J C J^T
// and split covariances (tools/reference/simplified).
TEST(SimplifiedFactorization, MatchesScipyEigh) {
  for (const auto& c : testing::simplified_reference()["factorization"]) {
    const std::string name = c["name"];
    // Present only in the reference cases that split off a statistical part. Its presence later
    // decides whether the two split traces are compared or must be absent.
    std::optional<Rows> stat;
    if (c.contains("stat_covariance")) stat = rows_of(c["stat_covariance"]);
    std::optional<std::uint64_t> cap;
    // A null in the reference means no cap, which is different from a cap of zero, a value the
    // factorisation refuses.
    if (!c["max_components"].is_null()) cap = c["max_components"].get<std::uint64_t>();
    const auto nominal = c["nominal"].get<std::vector<double>>();
    auto f = factorize_simplified_covariance(nominal, rows_of(c["total_covariance"]), stat,
                                             c["explained_variance_target"].get<double>(), cap, "sl_np_");
    ASSERT_TRUE(f) << name << ": " << f.error().to_string();
    const auto& d = f->diagnostics;
    // Tolerances grow with the trace but never shrink below their absolute size: a trace of 1e7
    // allows 1e-5 on the input trace, while a trace of 0.5 still allows 1e-12.
    const double scale = std::max(1.0, std::fabs(c["input_trace"].get<double>()));
    EXPECT_EQ(d.method, "symmetric_eigendecomposition");
    // Each reference case lists which integer counts are to be compared exactly. A name other than
    // the two ranks selects the clipped count, so a new kind of count needs its own branch here.
    for (const auto& field : c["robust_counts"]) {
      const std::uint64_t got = field == "original_rank"   ? d.original_rank
                                : field == "retained_rank" ? d.retained_rank
                                                           : d.clipped_negative_eigenvalues;
      EXPECT_EQ(got, c[field.get<std::string>()].get<std::uint64_t>()) << name << " " << field;
    }
    EXPECT_EQ(f->components.size(), d.retained_rank) << name;
    EXPECT_NEAR(d.input_trace, c["input_trace"].get<double>(), 1e-12 * scale) << name;
    EXPECT_NEAR(d.retained_trace, c["retained_trace"].get<double>(), 1e-11 * scale) << name;
    EXPECT_NEAR(d.explained_variance_fraction, c["explained_variance_fraction"].get<double>(), 1e-11) << name;
    EXPECT_NEAR(d.frobenius_residual, c["frobenius_residual"].get<double>(), 1e-9 * scale) << name;
    const Rows expected = rows_of(c["reconstructed_covariance"]);
    // The bound follows the largest expected entry, with a floor of 1, because rounding in the
    // rebuilt matrix grows with the size of its entries.
    EXPECT_LT(max_abs_diff(f->reconstructed_covariance, expected), 1e-10 * std::max(1.0, max_abs(expected))) << name;
    if (name == "clipped") {
      EXPECT_NEAR(d.max_clipped_negative_eigenvalue_magnitude, 5e-11, 1e-14);
      EXPECT_GT(d.explained_variance_fraction, 1.0);  // the clipped eigenvalue lowers the trace
    }
    if (stat) {
      EXPECT_DOUBLE_EQ(*d.stat_covariance_trace, c["stat_covariance_trace"].get<double>());
      EXPECT_DOUBLE_EQ(*d.shared_systematic_trace, c["shared_systematic_trace"].get<double>());
    } else {
      EXPECT_FALSE(d.stat_covariance_trace || d.shared_systematic_trace) << name;
    }
    // Each component moves the nominal by sqrt(lambda) along a unit vector,
    // symmetrically, largest eigenvalue first.
    for (std::size_t k = 0; k < f->components.size(); ++k) {
      const auto& comp = f->components[k];
      // Sums the squared shifts over the bins. For a shift of sqrt(lambda) times a unit vector
      // this is lambda itself, and flipping the eigenvector's sign leaves it unchanged, so it can
      // be compared with the reference.
      double norm2 = 0.0;
      for (std::size_t i = 0; i < nominal.size(); ++i) {
        norm2 += (comp.hi[i] - nominal[i]) * (comp.hi[i] - nominal[i]);
        // The tolerance is relative to the bin's nominal, since hi and lo are stored as full
        // templates and subtracting the nominal brings back rounding of that size.
        EXPECT_NEAR(comp.hi[i] - nominal[i], nominal[i] - comp.lo[i], 1e-9 * nominal[i]);
      }
      EXPECT_NEAR(norm2, c["kept_eigenvalues"][k].get<double>(), 1e-9 * scale) << name << " component " << k;
    }
  }
}

TEST(SimplifiedFactorization, DiagonalCasesAndNames) {
  // The eigenvalues are 4 and 1 along the bin axes, so the expected shifts are sqrt(4) = 2 in bin
  // 0 and sqrt(1) = 1 in bin 1.
  const Rows diag41 = {{4.0, 0.0}, {0.0, 1.0}};
  auto full = factorize_simplified_covariance({10.0, 10.0}, diag41, Rows{{1.0, 0.0}, {0.0, 1.0}}, 1.0, {}, "sl_cov_");
  ASSERT_TRUE(full);
  ASSERT_EQ(full->components.size(), 2u);
  const auto& first = full->components[0];
  EXPECT_EQ(first.name, "sl_cov_000");
  // An eigenvector's sign is arbitrary, so either template may be the upper one. Only the pair 8
  // and 12, that is 10 minus and plus 2, is fixed.
  EXPECT_EQ(std::min(first.hi[0], first.lo[0]), 8.0);
  EXPECT_EQ(std::max(first.hi[0], first.lo[0]), 12.0);
  EXPECT_EQ(first.hi[1], 10.0);
  EXPECT_EQ(full->components[1].name, "sl_cov_001");
  EXPECT_EQ(std::fabs(full->components[1].hi[1] - 10.0), 1.0);
  EXPECT_EQ(full->diagnostics.input_trace, 5.0);
  EXPECT_EQ(full->diagnostics.retained_trace, 5.0);
  EXPECT_EQ(full->diagnostics.explained_variance_fraction, 1.0);
  EXPECT_EQ(*full->diagnostics.stat_covariance_trace, 2.0);
  // The shared part is the total less the statistical part: a trace of 5 - 2 = 3.
  EXPECT_EQ(*full->diagnostics.shared_systematic_trace, 3.0);
  EXPECT_EQ(full->reconstructed_covariance, diag41);

  // A target of one half, or a cap of one, keeps only the first direction;
  // the first candidate is kept whatever the target.
  for (auto [target, cap] : {std::pair<double, std::optional<std::uint64_t>>{0.5, {}}, {1.0, 1}, {1e-300, {}}}) {
    auto one = factorize_simplified_covariance({10.0, 10.0}, diag41, std::nullopt, target, cap, "sl_cov_");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->components.size(), 1u);
    EXPECT_EQ(one->diagnostics.retained_trace, 4.0);
    // The first direction carries 4 of a trace of 5, hence 0.8, which already meets a target of
    // 0.5. What is dropped is a single entry of 1, so the Frobenius residual is 1.
    EXPECT_EQ(one->diagnostics.explained_variance_fraction, 0.8);
    EXPECT_EQ(one->diagnostics.frobenius_residual, 1.0);
  }

  auto zero = factorize_simplified_covariance({1.0, 2.0}, {{0.0, 0.0}, {0.0, 0.0}}, std::nullopt, 1.0, {}, "p");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->components.empty());
  EXPECT_EQ(zero->diagnostics.original_rank, 0u);
  // With a zero trace the fraction is defined as 1 instead of being computed as 0/0.
  EXPECT_EQ(zero->diagnostics.explained_variance_fraction, 1.0);
  EXPECT_EQ(zero->diagnostics.frobenius_residual, 0.0);

  // Small eigenvalues: -5e-11 clipped, 5e-11 neither counted nor kept, one
  // above 1e-10 but not above 1e-12 of the largest counted and not kept.
  auto small = factorize_simplified_covariance({500.0, 500.0, 500.0, 500.0},
                                               {{-5e-11, 0, 0, 0}, {0, 5e-11, 0, 0}, {0, 0, 1e5, 0}, {0, 0, 0, 5e-8}},
                                               std::nullopt, 1.0, {}, "p");
  // The kept eigenvalue 1e5 moves its bin by about 316, so a nominal of 500 keeps both templates
  // positive and the negative-template refusal stays out of this case.
  ASSERT_TRUE(small);
  EXPECT_EQ(small->diagnostics.clipped_negative_eigenvalues, 1u);
  EXPECT_EQ(small->diagnostics.max_clipped_negative_eigenvalue_magnitude, 5e-11);
  EXPECT_EQ(small->diagnostics.original_rank, 2u);
  // The cut for keeping is 1e-12 times 1e5, or 1e-7. The eigenvalue 5e-8 is below it, yet above
  // 1e-10, so it adds to the rank of 2 without giving a component.
  EXPECT_EQ(small->components.size(), 1u);

  EXPECT_EQ(component_name("sl_cov_", 999), "sl_cov_999");
  // Three digits are a minimum width, so an index of 1000 is written in full and not cut.
  EXPECT_EQ(component_name("sl_cov_", 1000), "sl_cov_1000");
  EXPECT_EQ(component_name("sl_np_", 7), "sl_np_007");
}

TEST(SimplifiedFactorization, Refusals) {
  const Rows id = {{1.0, 0.0}, {0.0, 1.0}};
  // Rows are meant to fail on one check, except the one with target 1.5 and cap 0, which breaks
  // two rules and shows that the target is examined before the cap. In the row with eigenvalues
  // -0.5 and -0.25, the message must report the lower one.
  const struct {
    std::vector<double> nominal;
    Rows covariance;
    double target;
    std::optional<std::uint64_t> cap;
    std::string message;
  } cases[] = {
      {{5, 5}, id, 0.0, {}, "explained_variance_target must be in (0, 1], got 0"},
      {{5, 5}, id, std::nan(""), {}, "explained_variance_target must be in (0, 1], got NaN"},
      {{5, 5}, id, 1.5, 0, "explained_variance_target must be in (0, 1], got 1.5"},
      {{5, 5}, id, 1.0, 0, "max_components must be >= 1 when provided"},
      {{5, 5, 5}, id, 1.0, {}, "nominal length mismatch: nominal=3 covariance_dim=2"},
      {{5, 5}, {{1.0, 0.0}, {0.0}}, 1.0, {}, "matrix rows must have equal length"},
      {{5, 5, 5},
       {{1, 0, 0}, {0, -0.5, 0}, {0, 0, -0.25}},
       1.0,
       {},
       "uncertainty_model.total_covariance must be positive semidefinite within tolerance, min eigenvalue=-0.5"},
      {{0.5, 5}, id, 1.0, {}, "factorized covariance produced negative "},
  };
  for (const auto& c : cases) {
    auto f = factorize_simplified_covariance(c.nominal, c.covariance, std::nullopt, c.target, c.cap, "p");
    ASSERT_FALSE(f) << c.message;
    EXPECT_EQ(f.error().kind(), core::CoreError::Kind::Validation);
    // Compares a prefix, because the text after "negative " depends on the eigenvector's sign. The
    // lines below check that ending.
    EXPECT_TRUE(f.error().payload_text().starts_with(c.message)) << f.error().payload_text();
  }
  // A template of exactly zero passes; the negative one names its side, bin and value.
  EXPECT_TRUE(factorize_simplified_covariance({1.0, 5.0}, id, std::nullopt, 1.0, {}, "p"));
  auto negative = factorize_simplified_covariance({0.5, 5.0}, id, std::nullopt, 1.0, {}, "p");
  const std::string text = negative.error().payload_text();
  // The shift in bin 0 is 1, so one side becomes 0.5 - 1 = -0.5. Which side it is depends on the
  // sign the decomposition picks, and both answers are accepted.
  EXPECT_TRUE(text == "factorized covariance produced negative hi template at bin 0: -0.5" ||
              text == "factorized covariance produced negative lo template at bin 0: -0.5")
      << text;

  // The workspace entry validates first, then refuses a basis model.
  SimplifiedLikelihoodWorkspace ws = testing::read_document(testing::basis_document());
  EXPECT_EQ(factorize_workspace_covariance(ws).error().payload_text(),
            "covariance factorization requires uncertainty_model.kind = covariance");
  // The document now has two faults, a blank name and the wrong kind of model. Getting the name's
  // message proves that validation runs before the kind is looked at.
  ws.poi.name = "";
  EXPECT_EQ(factorize_workspace_covariance(ws).error().payload_text(), "poi.name must not be empty");
}

}  // namespace
}  // namespace qx::translate::simplified
