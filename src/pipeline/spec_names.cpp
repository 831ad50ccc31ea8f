// Channel names of an analysis specification; see spec_names.hpp.
#include "pipeline/spec_names.hpp"

#include <algorithm>
#include <vector>

#include "core/files.hpp"
#include "core/known_names.hpp"
#include "core/text_utf8.hpp"
#include "pipeline/paths.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::pipeline {

namespace {

// Names are compared without the white space around them, as the steps
// take them (core/channel_list.hpp); an empty one is refused before.
Result<void> check_list(const std::vector<std::string>& listed, std::string_view key, const core::KnownNames& known) {
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string name(core::trim_unicode(listed[i]));
    if (std::find(known.names.begin(), known.names.end(), name) != known.names.end()) continue;
    return fail(core::unknown_name_among(name, known, std::string(key) + "[" + std::to_string(i) + "]"));
  }
  return {};
}

}  // namespace

Result<void> check_spec_channels(const config::AnalysisSpecV0& spec, std::span<const std::string> channels) {
  const core::KnownNames known{channels, "channel", "the workspace's"};
  const config::Execution& exec = spec.execution;
  if (auto ok = check_list(exec.fit.fit_regions, "execution.fit.fit_regions", known); !ok) return ok;
  if (auto ok = check_list(exec.fit.validation_regions, "execution.fit.validation_regions", known); !ok) return ok;
  return check_list(exec.report.blind_regions, "execution.report.blind_regions", known);
}

Result<void> check_spec_channels_of(const config::AnalysisSpecV0& spec, const std::filesystem::path& spec_path,
                                    const std::filesystem::path& workspace) {
  const config::Execution& exec = spec.execution;
  const auto blank = [](const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [](const std::string& n) { return core::trim_unicode(n).empty(); });
  };
  // Names that are all empty blind nothing: a list meant to blind that
  // lost its names (`[""]`, a variable left unset) would leave the signal
  // region drawn with its data.
  if (!exec.report.blind_regions.empty() && blank(exec.report.blind_regions)) {
    return fail("analysis spec " + display(spec_path) +
                ": execution.report.blind_regions names no channel (every name is empty), so nothing would be "
                "blinded; name the channels to blind, or write `blind_regions: []` to blind none");
  }
  // An empty name among others is a slip too (`[CR, ""]`, a name lost):
  // refused, not passed over.
  for (const auto& [names, key] : {std::pair{&exec.fit.fit_regions, "execution.fit.fit_regions"},
                                   std::pair{&exec.fit.validation_regions, "execution.fit.validation_regions"},
                                   std::pair{&exec.report.blind_regions, "execution.report.blind_regions"}}) {
    for (std::size_t i = 0; i < names->size(); ++i) {
      if (!core::trim_unicode((*names)[i]).empty()) continue;
      return fail("analysis spec " + display(spec_path) + ": " + key + "[" + std::to_string(i) +
                  "] is an empty channel name; name a channel of the workspace, or leave the entry out");
    }
  }
  if (exec.fit.fit_regions.empty() && exec.fit.validation_regions.empty() && exec.report.blind_regions.empty()) {
    return {};
  }
  auto bytes = core::read_file_bytes(workspace);
  if (!bytes) return std::unexpected(chain_of(bytes.error()).context("failed to read " + display(workspace)));
  auto ws = translate::pyhf::Workspace::deserialize_bytes(*bytes);
  if (!ws) return std::unexpected(chain_of(ws.error()).context("failed to parse " + display(workspace)));
  std::vector<std::string> channels;
  for (const auto& channel : ws->channels) channels.push_back(channel.name);
  auto checked = check_spec_channels(spec, channels);
  if (checked) return checked;
  return std::unexpected(std::move(checked.error())
                             .context("analysis spec " + display(spec_path) + " names a channel the workspace " +
                                      display(workspace) + " does not have"));
}

}  // namespace qx::pipeline
