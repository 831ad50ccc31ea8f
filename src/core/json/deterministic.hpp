// The deterministic normalisation of finished JSON documents: timing and
// time-stamp members are neutralised wherever they occur and arrays of
// named elements under a few keys are put into a stable order, so that
// deterministic runs write the same bytes for the same inputs.
//
// Volatile members: "fit_s", "wall_s", "elapsed_s", "predict_s" become 0.0,
// "timestamp", "created_unix_ms" the integer 0, "stdout_tail" the empty
// text. Ordered arrays (two or more elements) under "groups", "entries",
// "observations" (by text or the element's "name"), "samples" (by "name",
// else "sample_name") and "channels" (by text unless the same object has
// "n_bins_per_channel", or by the element's "channel_name"), compared by
// UTF-8 bytes, stable. Nested values are normalised before their parents.
#pragma once

#include "core/json/value.hpp"

namespace qx::core::json {

// Normalises the value in place. Idempotent; cannot fail.
void make_json_deterministic(Value& value);

}  // namespace qx::core::json
