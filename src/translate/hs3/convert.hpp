// The HS3 import as a whole: document text in, a finished binned model out.
// The document is read (reader.hpp), one analysis resolved (resolve.hpp) and
// the model built here directly, with defaults and constraint rules of its
// own; no pyhf workspace is made on the way.
//
// The parameters: the parameters of interest first, then every parameter in
// order of first use by a modifier, each with the defaults of its kind:
//   bin-wise (StatError, ShapeSys, ShapeFactor): bounds (0, 10), start 1;
//   with a constraint term (Gaussian, log-normal as Gaussian, Poisson with
//   sigma 0, which adds nothing): centre and sigma of the term, bounds
//   (-5, 5), start 0;
//   otherwise free, bounds (0, 10), start 1;
// where the domains and the point set override bounds and start. StatError
// parameters of a bin whose samples have yields and errors get a Gaussian
// of centre 1 and sigma r = sqrt(sum of squared errors) / sum of yields,
// summed per channel over the StatError modifiers of one key (the first
// parameter name), or for a Poisson staterror the Poisson term of the
// auxiliary count 1 / r^2. ShapeSys parameters get their Poisson auxiliary
// measurement with tau = (nominal / uncertainty)^2. A StatError or ShapeSys
// parameter whose bin has no uncertainty is held at 1. Parameters marked
// "const" in the point set are held at their value: bounds (v, v).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model.hpp"
#include "translate/hs3/resolve.hpp"

namespace qx::translate::hs3 {

// Reads `text`, resolves the analysis and point set (both optional: see
// resolve_hs3_analysis) and builds the model with the two interpolation
// codes stored in every NormSys and HistoSys modifier whose document names
// none (one that names its code keeps it). Fails with the Json
// alternative of Hs3Error for an unreadable document, with Resolve for a
// failed resolution; never with Conversion.
std::expected<model::HistFactoryModel, Hs3Error> hs3_to_workspace(std::string_view text,
                                                                  std::optional<std::string_view> analysis,
                                                                  std::optional<std::string_view> point_set,
                                                                  model::NormSysInterp normsys,
                                                                  model::HistoSysInterp histosys);

// Builds the model of a resolved analysis. Cannot fail: every index it
// writes names a parameter it created, and every list is read only as far
// as it reaches.
model::HistFactoryModel build_hs3_model(Hs3ResolvedAnalysis analysis, model::NormSysInterp normsys,
                                        model::HistoSysInterp histosys);

// Parameter name -> position in the parameter list. The keys refer to the
// names of the resolved analysis the model is built from.
using Hs3ParamIndex = std::unordered_map<std::string_view, std::size_t>;

// Appends the parameter `name` with its defaults unless `index` already
// holds it (the first use of a name decides them) and returns its position.
// Bin-wise parameters belong to StatError, ShapeSys and ShapeFactor
// modifiers. `name` must outlive `index`.
std::size_t ensure_hs3_parameter(const std::string& name, bool bin_wise, std::vector<model::ModelParameter>& params,
                                 Hs3ParamIndex& index, const Hs3ResolvedAnalysis& tables);

}  // namespace qx::translate::hs3
