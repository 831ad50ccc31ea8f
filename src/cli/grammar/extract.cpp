// Extraction of the parsed command line: the globals and the command record.
#include "cli/grammar/extract.hpp"

#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/version.hpp"

namespace qx::cli {

using namespace grammar;

// `version` has no options; its builder stands here, beside the union.
CommandSpec grammar::build_version_command() {
  // The qualified name defines the function declared in families.hpp, so that include has to stay.
  // With no add calls, the record type receives no option values.
  return Cmd<args::Version>("version", "Print version information").runs<&print_version>().done();
}

// Values are moved out as they are read, so a tree can be extracted once. The first error returns
// at once and may leave the tree partly consumed.
std::expected<Cli, ExtractError> cli_from_parsed(const CommandSpec& root, Matched& matched) {
  auto single = [&](const char* id) -> std::expected<Value, ExtractError> {
    auto it = matched.values.find(id);
    if (it == matched.values.end() || it->second.empty()) {
      return std::unexpected(ExtractError{ExtractError::Kind::MissingRequiredArgument,
                                          std::string("the following required argument was not provided: ") + id});
    }
    // The moved-from element stays in the list, so asking for the same id twice would yield a
    // spent value, not an error.
    return std::move(it->second.front());
  };
  auto level = single("log_level");
  if (!level) return std::unexpected(level.error());
  std::optional<std::filesystem::path> bundle;
  // Absence is legal here, so this lookup bypasses single, which would report it as an error.
  if (auto it = matched.values.find("bundle"); it != matched.values.end() && !it->second.empty()) {
    bundle = take_value<std::filesystem::path>(std::move(it->second.front()));
  }
  auto interp = single("interp_defaults");
  if (!interp) return std::unexpected(interp.error());
  auto command = commands_from_parsed(root, matched);
  if (!command) return std::unexpected(command.error());
  return Cli{take_value<core::log::Level>(std::move(*level)), std::move(bundle),
             take_value<InterpDefaults>(std::move(*interp)), std::move(*command)};
}

std::expected<CommandRecord, ExtractError> commands_from_parsed(const CommandSpec& root, Matched& matched) {
  auto chosen = extract_chosen(root, matched);
  if (!chosen) return std::unexpected(chosen.error());
  // The extraction succeeded, so every level names a known subcommand.
  const CommandSpec* leaf = &root;
  // For "export histfactory" the walk goes from root to export to histfactory. It reads the tree
  // after extract_chosen, which must therefore leave names and links intact.
  for (const Matched* m = &matched; m != nullptr && !m->subcommand.empty(); m = m->sub.get()) {
    leaf = leaf->find_subcommand(m->subcommand);
  }
  return CommandRecord(std::move(*chosen), *leaf);
}

}  // namespace qx::cli
