// The workspace mapped onto HistFactory XML elements, as pyhf's writer maps
// it: one Channel element per channel with its Data, StatErrorConfig and
// Sample elements, one Measurement element per measurement, and the
// histograms the elements name, collected in writing order.
//
// Modifier kinds map to elements: normsys to OverallSys, histosys to
// HistoSys (with a Low and a High histogram), normfactor to NormFactor (its
// range from the first measurement), shapesys and staterror to ShapeSys and
// StatError (with the uncertainty relative to the nominal yield), shapefactor
// to ShapeFactor; lumi marks its sample NormalizeByTheory and is carried by
// the measurement's Lumi and LumiRelErr (also where no sample carries it).
// Constraints of parameter settings: export_constraints.hpp. The format has no element for
// template_morphing: such a workspace is refused. A modifier of unknown type,
// which the model builder leaves out, is left out here too, with a warning.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "root/th1_writer.hpp"
#include "translate/histfactory/export_constraints.hpp"
#include "translate/histfactory/xml_tree.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::histfactory {

class ExportMapping {
 public:
  // `document` is the workspace's document tree as read; it is consulted
  // only for how the document wrote a number (integer or not), which the
  // typed workspace does not keep. Both must outlive the mapping.
  ExportMapping(const pyhf::Workspace& workspace, const core::json::Value& document);

  // The Channel element of channel `index`. Fails for a channel without
  // observation (when the workspace has any), a template_morphing modifier,
  // and a histogram name written twice.
  core::CoreResult<XmlElement> channel(std::size_t index);

  // The Measurement element of measurement `index`, with the constraint
  // terms of its settings (export_constraints.hpp). Warns when the
  // measurement gives lumi bounds that an import of the XML would not give
  // back (it derives them from Lumi and LumiRelErr); fails for a constraint
  // the format cannot hold.
  core::CoreResult<XmlElement> measurement(std::size_t index) const;

  // The histograms of the channels mapped so far, in writing order.
  std::vector<root::HistogramToWrite>& histograms() { return histograms_; }

 private:
  core::CoreResult<XmlElement> sample(std::size_t channel, std::size_t sample);
  core::CoreResult<std::optional<XmlElement>> modifier(std::size_t channel, std::size_t sample, std::size_t index);
  core::CoreResult<void> histogram(const std::string& name, std::vector<double> contents);
  void normfactor_range(const std::string& name, XmlElement& e) const;
  void warn_lumi_bounds(const pyhf::Measurement& m, const pyhf::ParameterConfig& lumi, double aux,
                        double sigma) const;

  const pyhf::Workspace& ws_;
  const core::json::Value& doc_;
  ExportConstraints constraints_;
  std::string lumi_name_;  // the first lumi modifier's name
  std::map<std::string, pyhf::Modifier::Kind> modifier_kinds_;  // by name, the last modifier of the name
  std::vector<root::HistogramToWrite> histograms_;
  std::set<std::string> names_;
};

}  // namespace qx::translate::histfactory
