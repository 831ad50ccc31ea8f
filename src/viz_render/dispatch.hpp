// The artifact dispatcher: the switch between an artifact kind's name and
// the plot that draws it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "viz/config/viz_config.hpp"
#include "viz_render/render_error.hpp"

namespace qx::viz_render {

// Reads the artifact JSON text (exactly one value; white space around it
// allowed) into the record of `kind` and returns the kind's SVG document.
// Kinds are matched exactly: "pie", "corr", "pulls", "gammas", "yields",
// "ranking", "profile", "summary", "contour", "morphing", "cls" and
// "cls_curve", "injection", "separation", "uncertainty", "significance",
// "distributions", "response_matrix", "unfolded_spectrum" and "unfolding".
// Any other text gives UnknownKind; a text that cannot be read gives
// Deserialization with the reader's message and position. A configuration
// that names a channel or sample (`channels`, `sample_colors`) that the
// artifact does not hold gives Config (viz/config/config_names.hpp): the
// channels and samples of a distributions, yields or pie artifact, the
// channels of a separation artifact, and those an artifact of parameters
// (pulls, corr, ranking, gammas) lists under bin_parameters (a gammas
// artifact without them: the channels of its gammas).
RenderResult<std::string> render_artifact_svg(std::string_view json, std::string_view kind,
                                              const viz::VizConfig& config);

// The same plot as one document per page: the pulls and gammas of a list
// too long for the configuration's page come in several pages (the one
// document of render_artifact_svg draws them one under another); every
// other plot is one page.
RenderResult<std::vector<std::string>> render_artifact_pages(std::string_view json, std::string_view kind,
                                                             const viz::VizConfig& config);

}  // namespace qx::viz_render
