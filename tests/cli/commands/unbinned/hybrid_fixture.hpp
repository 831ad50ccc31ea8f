// The working directory of the hybrid-fit tests: the binned workspace of the
// pyhf validation suite (tests/reference/pyhf-validation/1bin_normsys.json)
// beside the Gauss+Exp specification of unbinned_fixture.hpp, whose POI the
// test names (a name the binned workspace shares, or one of its own).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_paths.hpp"
#include "unbinned_fixture.hpp"

namespace qx::cli::testing {

inline const std::filesystem::path kHybridCase =
    std::filesystem::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation" / "1bin_normsys.json";

class HybridFit : public UnbinnedDir {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kHybridCase)) FAIL() << "reference case absent: " << kHybridCase;
    UnbinnedDir::SetUp();
    reference_ = load_json(kHybridCase);
    binned_ = write("binned.json", reference_["workspace"].dump());
  }
  // The unbinned specification with its POI renamed (or kept as "mu").
  std::string unbinned_spec(const std::string& poi_name, std::pair<double, double> poi_bounds = {0.0, 5.0}) {
    nlohmann::json spec = gauss_exp_spec("events.parquet", true, false);
    spec["model"]["poi"] = poi_name;
    spec["model"]["parameters"][0]["name"] = poi_name;
    spec["model"]["parameters"][0]["bounds"] = {poi_bounds.first, poi_bounds.second};
    spec["model"]["parameters"][0]["init"] = std::clamp(1.0, poi_bounds.first, poi_bounds.second);
    spec["channels"][0]["processes"][0]["yield"]["scale"] = poi_name;
    return write_spec("unbinned_" + poi_name + ".json", spec);
  }
  nlohmann::json reference_;
  std::string binned_;
};

}  // namespace qx::cli::testing
