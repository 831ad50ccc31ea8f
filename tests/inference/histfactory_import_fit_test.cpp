// Fits of imported HistFactory exports (reference histfactory-xml): the
// workspace the importer builds from the XML and ROOT files fits to the
// reference best fit and twice the NLL (NormSys code1, HistoSys code0).
//
// The two-cycle nominals of xmlimport_input3 (read at their highest cycle
// here) describe a different model and are not fitted. Statistical errors
// configured as Poisson get a Gamma constraint here and a Gaussian one in the
// reference; for those combinations the Gamma constraints are dropped before
// the fit so that both sides fit the same model. xmlimport_input and
// xmlimport_input4 hold syst1 constant by its "alpha_syst1" name, which must
// bind to the OverallSys parameter syst1. Where a combination has several measurements the reference fits
// the one that sorts first by name ("peer_by_name"), as the import puts it
// first. Names are matched ignoring case.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inference/histfactory.hpp"
#include "translate/histfactory/import.hpp"
#include "translate/pyhf/model_build.hpp"
#include "test_paths.hpp"

namespace qx::inference {
namespace {

namespace fs = std::filesystem;
using model::HistoSysInterp;
using model::NormSysInterp;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(HistFactoryImportFit, ImportedExportsFitLikeTheReference) {
  const fs::path dir = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml";
  if (!fs::is_directory(dir)) FAIL() << "reference histfactory-xml not found at " << dir;
  const char* cases[] = {
      "overallsys_histfactory/expected/example.json",
      "multibin_histfactory/expected/example.json",
      "multichannel_histfactory/expected/example.json",
      "multichan_coupledhistosys_histfactory/expected/example.json",
      "shared_nuispar_across_types/expected/example.json",
      "shared_nuispar_across_types/expected/example_notshared.json",
      "xmlimport_input2/expected/example.json",
      "xmlimport_input/expected/example.json",
      "xmlimport_input4/expected/example.json",
  };
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    std::ifstream in(dir / name);
    const auto doc = nlohmann::json::parse(in);
    auto ws = translate::histfactory::histfactory_xml_to_workspace(dir / doc["config"].get<std::string>(),
                                                                   dir / doc["rootdir"].get<std::string>());
    ASSERT_TRUE(ws) << ws.error().to_string();
    for (auto& measurement : ws->measurements) {
      for (auto& p : measurement.config.parameters) {
        if (p.name.starts_with("staterror_") && p.constraint && p.constraint->type == "Gamma") p.constraint.reset();
      }
    }
    const auto model = model_from_workspace(*ws, NormSysInterp::Code1, HistoSysInterp::Code0);
    ASSERT_TRUE(model) << model.error().to_string();
    const auto fit = mle_fit(OptimizerConfig{}, *model);
    ASSERT_TRUE(fit) << fit.error().to_string();
    EXPECT_TRUE(fit->converged) << fit->termination_reason;

    const auto& peer = doc.contains("peer_by_name") ? doc["peer_by_name"] : doc["peer"];
    const auto names = peer["parameter_names"].get<std::vector<std::string>>();
    const auto best = peer["bestfit"].get<std::vector<double>>();
    const auto ours = model->parameter_names();
    ASSERT_EQ(ours.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      const auto it =
          std::find_if(ours.begin(), ours.end(), [&](const auto& n) { return lower(n) == lower(names[k]); });
      ASSERT_NE(it, ours.end()) << names[k];
      const double got = fit->parameters[static_cast<std::size_t>(it - ours.begin())];
      EXPECT_NEAR(got, best[k], 1e-3 * std::max(1.0, std::fabs(best[k]))) << names[k];
    }
    EXPECT_NEAR(2.0 * fit->nll, peer["twice_nll"].get<double>(), 1e-6);
  }
}

}  // namespace
}  // namespace qx::inference
