// The input documents of a run that writes a reproducibility bundle, kept as
// they were read. The bundle copies these bytes instead of reading its input
// again: standard input or a FIFO gives its bytes only once (a second open
// of a FIFO waits for a writer that never comes), and a file may change
// while the command runs, so a copy read later need not be what was used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/support/errors.hpp"

namespace qx::cli::support {

// From now on, every whole-document read of the process is kept by path
// (the first read of a path wins). Called once, before the command runs,
// when it will write a bundle.
void keep_inputs_for_bundle();

// The bytes of `path` as the command read them, when it read them whole
// while inputs were kept.
std::optional<std::vector<std::uint8_t>> kept_input(const std::filesystem::path& path);

// The bytes to copy into a bundle for `path`: the kept ones, or else a
// read of the file now when it is a regular file. A stream that was not
// read whole is refused instead of waiting on it.
CmdResult<std::vector<std::uint8_t>> input_bytes_for_bundle(const std::filesystem::path& path);

}  // namespace qx::cli::support
