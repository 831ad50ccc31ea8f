// Writer steps shared by the artifact JSON writers: the creation time of a
// meta block and the ratio policy and band members of a distributions
// channel. Each inserts one key into the object being built (a sorted map,
// so printed members come out in byte order) and replaces an earlier value
// of that key.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

struct RatioPolicy;
struct BandEnvelope;

// "created_unix_ms" as an unsigned integer; a value of 2^64 or more fails
// with the JSON writer's "number out of range" and inserts nothing.
core::CoreResult<void> serialize_created_unix_ms_field(core::json::Value& object, u128 created_unix_ms);

// "ratio_policy" as an object of its three texts.
void serialize_ratio_policy_field(core::json::Value& object, const RatioPolicy& policy);

// `key` with null for an absent band, otherwise {"lo": [...], "hi": [...]}
// with every non-finite entry as null.
core::CoreResult<void> serialize_band_envelope_field(core::json::Value& object, const std::string& key,
                                                     const std::optional<BandEnvelope>& band);

}  // namespace qx::viz
