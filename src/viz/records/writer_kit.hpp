// Internal to the record files: the start of a written artifact that
// carries a schema version and a meta block.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

// {"schema_version": ..., "meta": {...}}; fails only with the meta block's
// "number out of range".
template <class Meta>
core::CoreResult<core::json::Value> object_with_meta(const std::string& schema_version, const Meta& meta) {
  auto m = meta_to_value(meta);
  if (!m) return m;
  core::json::Value o = core::json::Value::object();
  o["schema_version"] = schema_version;
  o["meta"] = std::move(*m);
  return o;
}

}  // namespace qx::viz
