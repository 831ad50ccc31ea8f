// The files a command line names, sorted by what the command does with
// them; see actions.hpp.
#include "cli/grammar/actions.hpp"
#include "cli/grammar/spec.hpp"

namespace qx::cli::actions_detail {

// Sorts the paths of a filled-in record by what the command does with them, so inputs, written
// files and standard output can be told apart. Options of kinds other than Path are skipped, and
// one option can contribute several paths. Folder, Program and Mentioned paths add nothing. The
// entries from the spec's own written_files hook come last and need the std::any form of the
// record.
RecordOutputs option_files(const void* record, const std::any& any_record, const CommandSpec& spec) {
  RecordOutputs out;
  for (const OptionSpec& o : spec.options) {
    if (o.kind != ValueKind::Path) continue;
    const std::string option = o.file_label();
    for (const std::string& p : o.set.paths_in(record)) {
      switch (o.role) {
        case PathRole::Reads:
          out.inputs.push_back({option, p});
          break;
        case PathRole::Writes:
          // Only a plain write gives "-" this meaning; in the Updates and WritesInto roles it is
          // handled as an ordinary path.
          if (p == "-") {
            out.to_standard_output.push_back(option + " '-'");
          } else {
            out.files.push_back(
                {option + " '" + p + "'", p, option, option == "--output" || option == "--json-metrics"});
          }
          break;
        case PathRole::Updates: {
          support::WrittenFile f{option + " '" + p + "'", p, option};
          f.updated = true;
          out.files.push_back(std::move(f));
          break;
        }
        case PathRole::WritesInto:
          for (const std::string& name : o.written_names) {
            out.files.push_back(support::file_written_into(option, p, name, o.written_replace_links));
          }
          break;
        case PathRole::Folder:
        case PathRole::Program:
        case PathRole::Mentioned:
          break;
      }
    }
  }
  if (spec.written_files != nullptr) {
    for (support::WrittenFile& f : spec.written_files(any_record)) out.files.push_back(std::move(f));
  }
  return out;
}

}  // namespace qx::cli::actions_detail
