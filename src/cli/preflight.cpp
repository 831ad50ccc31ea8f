// The checks before a command runs; see preflight.hpp.
#include "cli/preflight.hpp"

#include <sys/stat.h>

#include "cli/commands/unbinned_frame.hpp"
#include "cli/grammar/actions.hpp"
#include "cli/support/command_inputs.hpp"
#include "cli/support/destinations.hpp"
#include "cli/support/run_bundle/stage.hpp"
#include "core/files.hpp"
#include "core/input_open.hpp"
#include "core/landing_path.hpp"

namespace qx::cli {

namespace fs = std::filesystem;

bool writes_repro_bundle(const CommandRecord& command) { return command.spec().policy.bundle != BundlePolicy::None; }

commands::HandlerResult preflight(const CommandRecord& command, const commands::BundleDir& bundle,
                                  std::string_view command_name) {
  if (command.holds<args::Version>()) return {};
  const BundlePolicy policy = command.spec().policy.bundle;
  if (bundle && policy == BundlePolicy::None) {
    return std::unexpected(core::ErrorChain("--bundle is not supported by `" + std::string(command_name) +
                                            "`: it writes no reproducibility bundle"));
  }
  const CommandActions* actions = command.spec().actions;
  support::OutputDestinations destinations;
  if (actions != nullptr) {
    RecordOutputs outputs = actions->outputs(command.value(), command.spec());
    destinations.files = std::move(outputs.files);
    destinations.inputs = std::move(outputs.inputs);
    destinations.to_standard_output = std::move(outputs.to_standard_output);
  }
  destinations.bundle = bundle;
  // What a run killed outright left of a bundle there is cleared first, so
  // that the bundle directory holds what it held before that run.
  if (bundle) {
    if (auto ok = support::recover_interrupted_bundle(*bundle); !ok) return ok;
  }
  if (auto ok = support::check_output_destinations(destinations); !ok) return ok;
  // From here on, a file the command reads that is one of these (a data file
  // an input document names, a file found in an input folder) is refused
  // when it is opened, before anything is written.
  std::vector<core::FileToWrite> to_write;
  for (const support::WrittenFile& f : destinations.files) {
    if (!f.updated && !support::replaces_only_a_link(f)) {
      to_write.push_back({f.label, core::landing_path(f.path)});
    }
  }
  core::set_files_to_write(to_write);
  // For the files a command learns it writes once it has read an input.
  support::set_command_inputs(destinations.inputs);
  if (!bundle) return {};
  // A specification the bundle cannot store fails now, not after the fits
  // and the result; one that cannot be read is left to the command's own
  // loading, which reports it in its words.
  if (policy == BundlePolicy::WritesWithSpec && actions != nullptr) {
    if (const auto spec = actions->bundled_spec(command.value())) {
      // The bundle reads the specification again when it is written: a
      // stream (standard input, a FIFO) cannot be read twice.
      struct stat st {};
      const fs::path target = core::read_target(*spec, core::ReadSource::FileOrStream);
      if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return std::unexpected(core::ErrorChain("--bundle stores the specification from its file, and --config '" +
                                                spec->string() + "' is not a regular file"));
      }
      if (core::read_file_bytes(*spec)) return commands::unbinned_frame::check_bundle_spec(*spec);
    }
  }
  return {};
}

}  // namespace qx::cli
