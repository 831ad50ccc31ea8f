// How the workspace records are read from JSON: the record declarations of
// Workspace, Channel, Sample, Observation, Measurement, MeasurementConfig,
// ParameterConfig and ConstraintSpec for the typed readers of core/json, and
// the reader of one modifier element. Workspace::deserialize and
// Workspace::deserialize_bytes (workspace.hpp) read whole documents with them;
// other documents that embed these records (patch sets, manifests) use the
// same declarations through core::json::read_value.
#pragma once

#include <string_view>

#include "core/json/record.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// Found by argument-dependent lookup from core::json::read_value.
const core::json::Record<Workspace>& json_describe(core::json::Tag<Workspace>);
const core::json::Record<Channel>& json_describe(core::json::Tag<Channel>);
const core::json::Record<Sample>& json_describe(core::json::Tag<Sample>);
const core::json::Record<Observation>& json_describe(core::json::Tag<Observation>);
const core::json::Record<Measurement>& json_describe(core::json::Tag<Measurement>);
const core::json::Record<MeasurementConfig>& json_describe(core::json::Tag<MeasurementConfig>);
const core::json::Record<ParameterConfig>& json_describe(core::json::Tag<ParameterConfig>);
const core::json::Record<ConstraintSpec>& json_describe(core::json::Tag<ConstraintSpec>);
const core::json::Record<NormSysData>& json_describe(core::json::Tag<NormSysData>);
const core::json::Record<HistoSysData>& json_describe(core::json::Tag<HistoSysData>);
const core::json::Record<TemplateMorphingData>& json_describe(core::json::Tag<TemplateMorphingData>);

// One element of a sample's "modifiers" list. The element is buffered once;
// a typed reading of a known kind is tried on the buffer, and any element
// that is not a well-formed modifier of a known kind becomes
// Modifier::Unknown holding the element as a free-form value. Only syntax
// errors and reader limits fail.
struct ModifierReader {
  bool read(core::json::Reader& reader, Modifier& out) const;
  std::string_view expectation() const { return "untagged enum Modifier"; }
};
const ModifierReader& json_describe(core::json::Tag<Modifier>);

// Reader options of a workspace document: values under undeclared keys are
// skipped at any depth.
core::json::ReaderOptions workspace_reader_options();

}  // namespace qx::translate::pyhf
