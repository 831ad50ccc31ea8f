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
// ranges from the first measurement, constraints as ConstraintTerm elements
// or as a channel's Poisson-constrained statistical errors
// (export_constraints.hpp). Numbers are written as the workspace
// holds them: integers as integers, other numbers in their shortest form
// with Python's notation ("1.0", "1e-05").
//
// The parts: export_mapping.hpp maps the workspace onto elements,
// xml_tree.hpp indents and serialises them, export_number_text.hpp gives
// the number text (Python's float text from core); export.cpp builds the files in
// memory and export_staging.cpp puts them on disk.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/staged_folder.hpp"

namespace qx::translate::histfactory {

// The ROOT file of every export, and the log target of the export's warnings.
inline constexpr std::string_view kExportDataFile = "data.root";
inline constexpr std::string_view kExportLogTarget = "qx_translate::histfactory::export";

// Every file of an export, keyed by its path relative to the output
// directory, as bytes ready to write.
struct HistfactoryExport {
  std::map<std::string, std::string> files;
};

// Builds the export of the workspace document `text`. Fails before anything
// is written: a document the workspace reader refuses, a channel without
// observation, a modifier the format cannot express (template_morphing), a
// channel name or prefix that cannot be part of a file name (holding '/' or
// NUL), a histogram name written twice, or a constraint a ConstraintTerm
// cannot hold. Warns about what the format
// drops without changing the model's meaning: a modifier of unknown type
// (the model builder leaves it out too) and lumi bounds other than those an
// import derives from Lumi and LumiRelErr.
core::CoreResult<HistfactoryExport> build_histfactory_export(std::string_view text, std::string_view prefix);

// The result prefix names files in "channels/" (both writers put
// "channels/<prefix>_<channel>.xml" there), so it must be one plain part of
// a file name: a '/' or NUL is refused with "--prefix `{}` cannot be part of
// a file name (it holds '/' or NUL)".
core::CoreResult<void> check_export_prefix(std::string_view prefix);

// The channel document an export writes for `channel`, relative to the
// output directory: "channels/{prefix}_{channel}.xml" (both writers).
std::string export_channel_file(std::string_view prefix, std::string_view channel);

// Whether `entry` of an output directory is the staging directory of an
// export (a directory named ".export." and six characters): one in progress,
// or one left by a run that was killed outright. It does not make the
// directory count as holding anything.
bool is_export_staging(const std::filesystem::directory_entry& entry);

// Finds the staging directories of exports into `out_dir` whose process was
// killed outright, puts back the earlier files their commit had replaced
// (and takes out the new ones), removes them and says so with a warning
// each. Stages of exports still running are left alone; nothing is done
// when `out_dir` is not a directory.
core::CoreResult<void> recover_interrupted_exports(const std::filesystem::path& out_dir);

struct ExportWriteOptions {
  // Asked between steps; true gives the export up, `out_dir` as it was.
  core::Cancelled cancelled{};
  // When set, the export is refused with this text (an I/O error) if
  // `out_dir` holds anything but staging directories once the lock is
  // taken.
  std::optional<std::string> refuse_unless_empty{};
};

// Writes the files under `out_dir` (which must exist), whole or not at all.
// They are first written into a staging directory inside `out_dir`
// (".export." and six random characters); then, holding the lock on
// `out_dir` (flock on the directory itself, see core/folder_lock.hpp, so
// that two exports into one folder take turns), they are moved into place,
// the documents last. What they replace is set aside and put back should a
// move fail or the export be cancelled, so an earlier export stays whole
// until the new one is complete. The staging directory is removed on every
// path. Nothing outside `out_dir` is written: a symbolic link in the way (a
// file's name, or "channels") is replaced, never written through; a
// directory where a file goes is refused.
core::CoreResult<void> write_histfactory_export(const HistfactoryExport& export_files,
                                               const std::filesystem::path& out_dir,
                                               const ExportWriteOptions& options = {});

}  // namespace qx::translate::histfactory
