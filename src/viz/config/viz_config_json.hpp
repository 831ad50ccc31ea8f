// The plot configuration written out as a JSON document that
// load_viz_config reads back to the same record: every section, every key,
// colours as "#RRGGBB", absent counts and labels as null, no page size
// where there is none. A configuration assembled in the program (a file's
// keys over the options of a command) is handed on this way to a renderer in
// another process.
#pragma once

#include "core/json/value.hpp"
#include "viz/config/viz_config.hpp"

namespace qx::viz {

core::json::Value viz_config_to_value(const VizConfig& config);

}  // namespace qx::viz
