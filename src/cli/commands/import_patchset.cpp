// `import patchset`: one patch of a patch set applied to a workspace file,
// written as a generic JSON value (keys sorted at every level).
#include <algorithm>

#include "cli/commands/import.hpp"
#include "cli/support/bundle.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/value_reader.hpp"
#include "core/log.hpp"
#include "translate/pyhf/message_text.hpp"
#include "translate/pyhf/patchset.hpp"

namespace qx::cli::commands {

HandlerResult cmd_import_patchset(const args::ImportPatchset& options, const BundleDir& bundle) {
  core::log::info("qx_cli::commands::import", "applying pyhf PatchSet",
                  {{"workspace", options.workspace.string()},
                   {"patchset", options.patchset.string()},
                   {"patch_name", options.patch_name.value_or("<none>")}});
  // The workspace is patched as any JSON document: no schema check. Its
  // integers stay exact, in the digest as in the patched copy.
  auto workspace_text = core::read_file_text(options.workspace);
  if (!workspace_text) return support::cmd_fail(workspace_text.error());
  auto workspace = core::json::parse_value(*workspace_text, core::json::Integers::Exact);
  if (!workspace) return std::unexpected(support::naming_document(workspace.error(), "workspace", options.workspace));
  std::string().swap(*workspace_text);  // read: its memory goes back before the patched text is built
  auto patchset_text = core::read_file_text(options.patchset);
  if (!patchset_text) return support::cmd_fail(patchset_text.error());
  auto patchset = translate::pyhf::PatchSet::from_text(*patchset_text);
  if (!patchset) return std::unexpected(support::naming_document(patchset.error(), "patch set", options.patchset));
  // Without a name only a patch set of one patch says which patch is meant;
  // the first of several would give every point of a grid the same patch.
  if (!options.patch_name && patchset->patches.size() > 1) {
    std::vector<std::string> names;
    for (const auto& p : patchset->patches) names.push_back(p.metadata.name);
    std::sort(names.begin(), names.end());
    return support::cmd_fail("the PatchSet " + options.patchset.string() + " holds " +
                             std::to_string(patchset->patches.size()) +
                             " patches and no --patch-name was given; choose one. Available: " +
                             translate::pyhf::shown_name_list(names));
  }

  auto applied = patchset->apply(std::move(*workspace), options.patch_name);
  if (!applied) return support::cmd_fail(applied.error());
  const core::json::Value& patched = *applied;
  if (auto ok = support::write_json_output(options.output, patched); !ok) return support::cmd_fail(ok.error());
  if (bundle) {
    core::json::Value arguments = core::json::Value::object();
    arguments["patch_name"] = core::json::optional_string_value(options.patch_name);
    arguments["patchset"] = options.patchset.string();
    return support::write_repro_bundle(*bundle, "import_patchset", arguments, options.workspace, patched);
  }
  return {};
}

}  // namespace qx::cli::commands
