// The process-wide font configuration of the converters: exactly the three
// embedded faces.
#pragma once

#include <optional>
#include <string>

namespace qx::viz_render {

// Sets the configuration up on the first call (thread-safe) and returns the
// reason when that failed; later calls only report the first outcome. The
// face files live in a private temporary directory removed at exit.
std::optional<std::string> ensure_embedded_font_config();

}  // namespace qx::viz_render
