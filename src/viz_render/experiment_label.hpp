// The experiment label every plot draws above its plot area: the bold
// experiment name, the italic status after it, and the energy and
// luminosity at the right, all within the plot's width: on one line when
// they fit, else the energy and luminosity on a line of their own under the
// name (never cut away, never reaching past the plot into a neighbour).
#pragma once

#include "viz/config/viz_config.hpp"
#include "viz_render/canvas.hpp"

namespace qx::viz_render {

// Pushes up to three texts for the area at (x, y) of width w (the height is
// not used); nothing at all when the experiment name is empty.
void experiment_label_text(SvgCanvas& canvas, double x, double y, double w, double h, const viz::VizConfig& config);

}  // namespace qx::viz_render
