// A pyhf-style workspace written out as a HistFactory export, in the layout
// pyhf's XML writer gives when called with specdir "channels", data_rootdir
// "." and a result prefix:
//
//   combination.xml                 <Combination OutputFilePrefix="channels/{prefix}">
//   channels/{prefix}_{channel}.xml one per channel, in workspace order
//   data.root                       every histogram as a TH1D
//   HistFactorySchema.dtd           the document type definition
//
// Histograms are named "hist{channel}_{sample}[_{modifier}][Low|High]"
// (empty parts dropped), data "hist{channel}_data"; staterror and shapesys
// histograms hold the uncertainty relative to the nominal yield (0 where the
// yield is 0). Parameter settings come from the measurements: the
// luminosity from the parameter "lumi", fixed parameters as a ParamSetting
// with the "alpha_"/"gamma_" prefix of their modifier type, normfactor
// ranges from the first measurement. Numbers are written as the workspace
// holds them: integers as integers, other numbers in their shortest form
// with Python's notation ("1.0", "1e-05").
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::translate::histfactory {

// Every file of an export, keyed by its path relative to the output
// directory, as bytes ready to write.
struct HistfactoryExport {
  std::map<std::string, std::string> files;
};

// Builds the export of the workspace document `text`. Fails before anything
// is written: a document the workspace reader refuses, a channel without
// observation, a channel name or prefix that cannot be part of a file name
// (holding '/' or NUL), or a histogram name written twice.
core::CoreResult<HistfactoryExport> build_histfactory_export(std::string_view text, std::string_view prefix);

// Writes the files under `out_dir` (which must exist). They are written
// whole into a staging directory inside `out_dir` first and then moved into
// place, so a failure while writing leaves `out_dir` as it was, and a
// failure while moving takes back the files and the "channels" directory it
// had added. Nothing outside `out_dir` is written: a symbolic link in the
// way (a file's name, or "channels") is replaced, never written through.
core::CoreResult<void> write_histfactory_export(const HistfactoryExport& export_files,
                                               const std::filesystem::path& out_dir);

}  // namespace qx::translate::histfactory
