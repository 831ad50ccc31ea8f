// Building the HistFactory export in memory: the workspace read and mapped
// onto elements (export_mapping.hpp), the documents serialised as pyhf's
// writer serialises them (xml_tree.hpp), and the histograms written into one
// ROOT file image.
#include "translate/histfactory/export.hpp"

#include <utility>

#include "core/json/value_reader.hpp"
#include "root/th1_writer.hpp"
#include "translate/histfactory/export_mapping.hpp"
#include "translate/histfactory/schema_dtd.hpp"
#include "translate/histfactory/xml_tree.hpp"
#include "translate/pyhf/workspace_reader.hpp"

namespace qx::translate::histfactory {

namespace {

constexpr std::string_view kChannelsDir = "channels";

// `what` is the word the user sees before the quoted name: "--prefix" from check_export_prefix,
// "channel" from the build loop.
core::CoreError bad_name(std::string_view what, std::string_view name) {
  return core::CoreError::validation(std::string(what) + " `" + std::string(name) +
                                     "` cannot be part of a file name (it holds '/' or NUL)");
}

// Empty text and ".." pass, because the name only ever forms part of "{prefix}_{channel}.xml":
// prefix ".." with channel "SR" gives the plain file name ".._SR.xml".
bool file_name_safe(std::string_view s) { return s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos; }

}  // namespace

core::CoreResult<void> check_export_prefix(std::string_view prefix) {
  if (!file_name_safe(prefix)) return std::unexpected(bad_name("--prefix", prefix));
  return {};
}

// Checks nothing itself; build_histfactory_export passes both parts through file_name_safe before
// calling it.
std::string export_channel_file(std::string_view prefix, std::string_view channel) {
  return std::string(kChannelsDir) + "/" + std::string(prefix) + "_" + std::string(channel) + ".xml";
}

// Works on one local result and returns at the first error, so a caller gets either every file or
// none.
core::CoreResult<HistfactoryExport> build_histfactory_export(std::string_view text, std::string_view prefix) {
  auto workspace = pyhf::Workspace::deserialize(text);
  if (!workspace) return std::unexpected(workspace.error());
  // The document tree beside the typed workspace, for how numbers were written.
  const auto document = core::json::parse_value(text);
  if (!document) return std::unexpected(core::CoreError::validation("workspace is not valid JSON"));
  if (auto ok = check_export_prefix(prefix); !ok) return std::unexpected(ok.error());

  ExportMapping mapping(*workspace, *document);
  HistfactoryExport out;
  const std::string output_prefix = std::string(kChannelsDir) + "/" + std::string(prefix);
  XmlElement combination{.tag = "Combination"};
  combination.set("OutputFilePrefix", output_prefix);
  for (std::size_t c = 0; c < workspace->channels.size(); ++c) {
    const std::string& name = workspace->channels[c].name;
    // Must come before the name enters a path: a '/' in it would move the document out of
    // "channels/".
    if (!file_name_safe(name)) return std::unexpected(bad_name("channel", name));
    auto channel = mapping.channel(c);
    if (!channel) return std::unexpected(channel.error());
    indent(*channel);
    // The "../" is needed because channel documents lie one directory below the schema;
    // combination.xml sits beside it and names it directly.
    std::string doc = "<!DOCTYPE Channel SYSTEM '../HistFactorySchema.dtd'>\n\n";
    serialize(*channel, doc);
    const std::string file = export_channel_file(prefix, name);
    out.files[file] = std::move(doc);
    // The Input text is the same string as the key in `files`, so the path combination.xml refers
    // to is the one written.
    combination.children.push_back(XmlElement{.tag = "Input", .text = file});
  }
  // Measurements follow the Inputs, the order HistFactory's schema asks for inside Combination.
  for (std::size_t m = 0; m < workspace->measurements.size(); ++m) {
    auto measurement = mapping.measurement(m);
    if (!measurement) return std::unexpected(measurement.error());
    combination.children.push_back(std::move(*measurement));
  }
  // Indented only now, once every Input and Measurement has been added.
  indent(combination);
  std::string doc = "<!DOCTYPE Combination  SYSTEM 'HistFactorySchema.dtd'>\n\n";
  serialize(combination, doc);
  out.files["combination.xml"] = std::move(doc);
  out.files["HistFactorySchema.dtd"] = std::string(kHistFactorySchemaDtd);

  // Taken after both loops, when every channel and measurement has been mapped.
  auto root_bytes = root::th1d_file_bytes(kExportDataFile, mapping.histograms());
  if (!root_bytes) return std::unexpected(root_bytes.error());
  // Built from the iterator range, so NUL bytes in the binary image are kept.
  out.files[std::string(kExportDataFile)] = std::string(root_bytes->begin(), root_bytes->end());
  return out;
}

}  // namespace qx::translate::histfactory
