// The Faddeeva function of the Voigt density against mpmath at 40 digits
// (golden/faddeeva.json from tools/reference/unbinned/faddeeva_reference.py):
// over both of its representations, their seam at |z| = 8 and the
// neighbourhood of the real axis far out. Tolerances: the real part (the
// Voigt profile) to 5e-15 relative, w to 5e-15 of |w|, w' to 1e-12 of |w'|;
// scipy's special.wofz on the same points reaches 3e-14 in the real part.
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_paths.hpp"
#include "unbinned/pdf/faddeeva.hpp"

namespace qx::unbinned::pdf {
namespace {

TEST(Faddeeva, MatchesMpmathOverTheUpperHalfPlane) {
  std::ifstream in(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/unbinned/golden/faddeeva.json");
  const auto doc = nlohmann::json::parse(in);
  ASSERT_GT(doc["points"].size(), 300u);
  for (const auto& p : doc["points"]) {
    const std::complex<double> z(p["x"].get<double>(), p["y"].get<double>());
    const std::complex<double> w(p["w"][0].get<double>(), p["w"][1].get<double>());
    const std::complex<double> dw(p["dw"][0].get<double>(), p["dw"][1].get<double>());
    const FaddeevaValue got = faddeeva_upper(z);
    EXPECT_NEAR(got.w.real(), w.real(), 5e-15 * w.real()) << z;
    EXPECT_LE(std::abs(got.w - w), 5e-15 * std::abs(w)) << z;
    EXPECT_LE(std::abs(got.dw - dw), 1e-12 * std::abs(dw)) << z;
  }
}

}  // namespace
}  // namespace qx::unbinned::pdf
