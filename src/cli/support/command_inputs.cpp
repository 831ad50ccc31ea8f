// The inputs of the running command; see command_inputs.hpp.
#include "cli/support/command_inputs.hpp"

#include <mutex>

namespace qx::cli::support {

namespace {

std::mutex g_inputs_mu;  // guards the list below

std::vector<ReadFile>& command_inputs() {
  static std::vector<ReadFile>& inputs = *new std::vector<ReadFile>;
  return inputs;
}

}  // namespace

void set_command_inputs(std::vector<ReadFile> inputs) {
  std::lock_guard<std::mutex> lock(g_inputs_mu);
  command_inputs() = std::move(inputs);
}

CmdResult<void> check_discovered_outputs(std::span<const WrittenFile> files) {
  std::vector<ReadFile> inputs;
  {
    std::lock_guard<std::mutex> lock(g_inputs_mu);
    inputs = command_inputs();
  }
  return check_not_inputs(files, inputs);
}

}  // namespace qx::cli::support
