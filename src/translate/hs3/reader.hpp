// Reading an HS3 document into Hs3Workspace (document.hpp) with the typed
// readers of core/json.
//
// Two sources, one set of record declarations:
//   - the document and its lists (data with their axes, domains, parameter
//     points, analyses, likelihoods, metadata) are read from the text itself:
//     a repeated key fails with "duplicate field", every message carries the
//     position of the fault;
//   - each element of "distributions" is first read whole into a free-form
//     value (keys in ascending byte order, a repeated key keeping its last
//     value) and its records are read from that value: members are taken in
//     key order, an array form with too many elements gives "invalid length
//     N, expected fewer elements in array", and a failure is placed where
//     the list reader stands after the failing distribution.
// A distribution or modifier whose "type" text names no known kind is kept
// whole as the Unknown alternative; a missing or non-text "type" fails with
// "missing field `type`".
//
// Every record may also be written as an array of its field values in
// declared order (distributions and modifiers excepted).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "translate/hs3/document.hpp"

namespace qx::translate::hs3 {

// Reads the whole text: one document, then only whitespace. The failure is
// the JSON reader's message with its position; nothing of the document is
// kept.
std::expected<Hs3Workspace, core::JsonError> read_hs3_document(std::string_view text);

// ---- the record readers, each reading one value at the reader's position

// The list under "distributions" and one of its elements (read from the text
// into a free-form value, then dispatched on "type").
bool read_hs3_distributions(core::json::Reader& r, std::vector<Hs3Distribution>& out);
bool read_hs3_distribution(core::json::Reader& r, Hs3Distribution& out);
// A sample's "modifiers" and one of its elements.
bool read_hs3_modifiers(core::json::Reader& r, std::vector<Hs3Modifier>& out);
bool read_hs3_modifier(core::json::Reader& r, Hs3Modifier& out);

bool read_hs3_samples(core::json::Reader& r, std::vector<Hs3Sample>& out);
bool read_hs3_sample_data(core::json::Reader& r, Hs3SampleData& out);
bool read_hs3_axes(core::json::Reader& r, std::vector<Hs3Axis>& out);
bool read_hs3_normsys_data(core::json::Reader& r, Hs3NormSysData& out);
bool read_hs3_histosys_data(core::json::Reader& r, Hs3HistoSysData& out);
bool read_hs3_histo_template(core::json::Reader& r, Hs3HistoTemplate& out);
bool read_hs3_shapesys_data(core::json::Reader& r, Hs3ShapeSysData& out);
bool read_hs3_unbinned_observables(core::json::Reader& r, std::vector<Hs3UnbinnedObservable>& out);
bool read_hs3_unbinned_processes(core::json::Reader& r, std::vector<Hs3UnbinnedProcess>& out);
bool read_hs3_unbinned_yield(core::json::Reader& r, Hs3UnbinnedYield& out);
bool read_hs3_unbinned_rate_modifiers(core::json::Reader& r, std::vector<Hs3UnbinnedRateModifier>& out);
bool read_hs3_unbinned_data_source(core::json::Reader& r, Hs3UnbinnedDataSource& out);

// The field an Hs3Axis key names, by exact comparison of the whole key; any
// other key (the empty one included) is skipped with its value.
enum class Hs3AxisField : std::uint8_t { Name = 0, Min = 1, Max = 2, Nbins = 3, Edges = 4, Skip = 5 };
Hs3AxisField deserialize_hs3_axis_field(std::string_view key);

// ---- record declarations, found by argument-dependent lookup from
// core::json::read_value

const core::json::Record<Hs3Workspace>& json_describe(core::json::Tag<Hs3Workspace>);
const core::json::Record<Hs3Metadata>& json_describe(core::json::Tag<Hs3Metadata>);
const core::json::Record<Hs3Package>& json_describe(core::json::Tag<Hs3Package>);
const core::json::Record<Hs3Analysis>& json_describe(core::json::Tag<Hs3Analysis>);
const core::json::Record<Hs3Likelihood>& json_describe(core::json::Tag<Hs3Likelihood>);
const core::json::Record<Hs3Data>& json_describe(core::json::Tag<Hs3Data>);
const core::json::Record<Hs3Domain>& json_describe(core::json::Tag<Hs3Domain>);
const core::json::Record<Hs3DomainAxis>& json_describe(core::json::Tag<Hs3DomainAxis>);
const core::json::Record<Hs3ParameterPointSet>& json_describe(core::json::Tag<Hs3ParameterPointSet>);
const core::json::Record<Hs3Axis>& json_describe(core::json::Tag<Hs3Axis>);
const core::json::Record<Hs3HistFactoryDist>& json_describe(core::json::Tag<Hs3HistFactoryDist>);
const core::json::Record<Hs3Sample>& json_describe(core::json::Tag<Hs3Sample>);
const core::json::Record<Hs3SampleData>& json_describe(core::json::Tag<Hs3SampleData>);
const core::json::Record<Hs3NormSysData>& json_describe(core::json::Tag<Hs3NormSysData>);
const core::json::Record<Hs3HistoSysData>& json_describe(core::json::Tag<Hs3HistoSysData>);
const core::json::Record<Hs3HistoTemplate>& json_describe(core::json::Tag<Hs3HistoTemplate>);
const core::json::Record<Hs3ShapeSysData>& json_describe(core::json::Tag<Hs3ShapeSysData>);
const core::json::Record<Hs3GaussianDist>& json_describe(core::json::Tag<Hs3GaussianDist>);
const core::json::Record<Hs3PoissonDist>& json_describe(core::json::Tag<Hs3PoissonDist>);
const core::json::Record<Hs3LogNormalDist>& json_describe(core::json::Tag<Hs3LogNormalDist>);
const core::json::Record<Hs3UnbinnedDist>& json_describe(core::json::Tag<Hs3UnbinnedDist>);
const core::json::Record<Hs3UnbinnedObservable>& json_describe(core::json::Tag<Hs3UnbinnedObservable>);
const core::json::Record<Hs3UnbinnedProcess>& json_describe(core::json::Tag<Hs3UnbinnedProcess>);
const core::json::Record<Hs3UnbinnedPdf>& json_describe(core::json::Tag<Hs3UnbinnedPdf>);
const core::json::Record<Hs3UnbinnedYield>& json_describe(core::json::Tag<Hs3UnbinnedYield>);
const core::json::Record<Hs3UnbinnedRateModifier>& json_describe(core::json::Tag<Hs3UnbinnedRateModifier>);
const core::json::Record<Hs3UnbinnedDataSource>& json_describe(core::json::Tag<Hs3UnbinnedDataSource>);

// The three readers that are not plain records.
struct Hs3ParameterValueReader {
  bool read(core::json::Reader& r, Hs3ParameterValue& out) const;
  std::string_view expectation() const { return "struct Hs3ParameterValue"; }
};
const Hs3ParameterValueReader& json_describe(core::json::Tag<Hs3ParameterValue>);

struct Hs3DistributionReader {
  bool read(core::json::Reader& r, Hs3Distribution& out) const { return read_hs3_distribution(r, out); }
  std::string_view expectation() const { return "internally tagged enum Hs3Distribution"; }
};
const Hs3DistributionReader& json_describe(core::json::Tag<Hs3Distribution>);

struct Hs3ModifierReader {
  bool read(core::json::Reader& r, Hs3Modifier& out) const { return read_hs3_modifier(r, out); }
  std::string_view expectation() const { return "internally tagged enum Hs3Modifier"; }
};
const Hs3ModifierReader& json_describe(core::json::Tag<Hs3Modifier>);

}  // namespace qx::translate::hs3
