// A working directory for the unbinned commands: the Gauss+Exp reference
// sample of make_fit_golden.py written as a Parquet event file, the JSON
// specification of the same model, and helpers to run the program on them.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../run_binary.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/event_store.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {

// A missing file leaves the stream unreadable, and the parser then throws on it as it does on
// malformed text, so a result that was never written fails the test instead of reading as an empty
// document.
inline nlohmann::json load_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// The document is parsed on the first call and kept until the program ends, so references into it
// stay valid across tests. It is const because tests share it; a test that needs a variant changes
// the copy returned by gauss_exp_spec.
inline const nlohmann::json& fit_golden() {
  static const nlohmann::json doc =
      load_json(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/unbinned/gauss_exp_fit.json");
  return doc;
}

// The model of make_fit_golden.py: mu scales a Gaussian peak of 200 events
// (with a symmetric NormSys alpha), n_b an exponential background. Without
// alpha the peak's yield is 200 mu alone.
inline nlohmann::json gauss_exp_spec(const std::string& data_file, bool with_poi = true, bool with_alpha = true) {
  nlohmann::json params = nlohmann::json::array();
  const auto& g = fit_golden();
  // Names, starts and bounds are parallel arrays read with one index. The golden order becomes the
  // parameter order of the spec, and tests rely on it when they take entry 0 as mu.
  for (std::size_t i = 0; i < g["parameter_names"].size(); ++i) {
    nlohmann::json p = {{"name", g["parameter_names"][i]}, {"init", g["init"][i]}, {"bounds", g["bounds"][i]}};
    if (p["name"] == "alpha") {
      if (!with_alpha) continue;
      p["constraint"] = {{"type", "gaussian"}, {"mean", 0.0}, {"sigma", 1.0}};
    }
    params.push_back(p);
  }
  nlohmann::json model = {{"parameters", params}};
  // Without a POI, mu stays a free parameter that scales the peak; just the entry naming it is
  // left out.
  if (with_poi) model["poi"] = "mu";
  nlohmann::json sig = {{"name", "sig"},
                        {"pdf", {{"type", "gaussian"}, {"observable", "x"}, {"params", {"m0", "sigma"}}}},
                        {"yield",
                         {{"type", "scaled"},
                          {"base_yield", 200.0},
                          {"scale", "mu"},
                          {"modifiers", {{{"type", "normsys"}, {"param", "alpha"}, {"lo", 1.0 / 1.1}, {"hi", 1.1}}}}}}};
  // The modifier must go together with the parameter skipped in the loop above, or the yield would
  // refer to an alpha the model does not declare.
  if (!with_alpha) sig["yield"].erase("modifiers");
  const nlohmann::json bkg = {{"name", "bkg"},
                              {"pdf", {{"type", "exponential"}, {"observable", "x"}, {"params", {"lam"}}}},
                              {"yield", {{"type", "parameter"}, {"name", "n_b"}}}};
  // The data file is stored as a name and not opened here, so a spec may name a file that does not
  // exist.
  return {{"schema_version", "tarvelin_unbinned_spec_v0"},
          {"model", model},
          {"channels",
           {{{"name", "sr"},
             {"data", {{"file", data_file}}},
             {"observables", {{{"name", "x"}, {"bounds", g["observable"]["bounds"]}}}},
             {"processes", {sig, bkg}}}}}};
}

class UnbinnedDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name
    // separates tests within one process.
    dir_ = std::filesystem::temp_directory_path() / ("tarvelin_unb_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed before TearDown can leave a directory of the same name; its old files
    // would spoil checks that a file was not written.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    write_events("events.parquet", fit_golden()["events"].get<std::vector<double>>());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write_events(const std::string& name, std::vector<double> x, double lo = 100.0, double hi = 160.0) {
    auto store = unbinned::EventStore::create({unbinned::ObservableSpec::make("x", lo, hi)},
                                              {{"x", std::move(x)}}, std::nullopt);
    // A failed ASSERT returns from this function alone, which is why it must return void. When
    // that happens during SetUp, GoogleTest skips the test body.
    ASSERT_TRUE(store);
    ASSERT_TRUE(unbinned::write_events_parquet(*store, path(name)));
  }
  std::string write(const std::string& name, const std::string& text) const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to the program.
    std::ofstream(dir_ / name) << text;
    return path(name);
  }
  std::string write_spec(const std::string& name, const nlohmann::json& spec) const {
    return write(name, spec.dump(1));
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  nlohmann::json read(const std::string& name) const { return load_json(dir_ / name); }

  std::filesystem::path dir_;
};

}  // namespace qx::cli::testing
