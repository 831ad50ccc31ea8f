// Internal to the record files: the start of a written artifact that
// carries a schema version and a meta block.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

// {"schema_version": ..., "meta": {...}}; fails only with the meta block's
// "number out of range".
template <class Meta>
core::CoreResult<nlohmann::json> object_with_meta(const std::string& schema_version, const Meta& meta) {
  auto m = meta_to_json_value(meta);
  if (!m) return m;
  nlohmann::json o = nlohmann::json::object();
  o["schema_version"] = schema_version;
  o["meta"] = std::move(*m);
  return o;
}

}  // namespace qx::viz
