// Whole-file reading and writing. Every file the program writes goes through
// write_file_atomic: a temporary file in the target's directory is written,
// flushed to disk and renamed over the target, so a reader sees the old file
// or the new one, never a part; a failed write leaves the old file (or
// nothing) and no temporary behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::core {

// The whole file as text. Fails with CoreError::io carrying the system's
// message, or "stream did not contain valid UTF-8" for text that is not.
CoreResult<std::string> read_file_text(const std::filesystem::path& path);

// The whole file as bytes. Fails with CoreError::io carrying the system's message.
CoreResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// Replaces `path` with exactly `bytes` (see above). The directory must exist.
// The new file gets the usual permissions of a created file (0666 less the umask).
CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view text);

namespace files_testing {

// Test seam: replaces the rename step of write_file_atomic (same contract as
// ::rename: 0 on success, -1 with errno set). nullptr restores ::rename.
using RenameFn = int (*)(const char* from, const char* to);
void set_rename_for_testing(RenameFn fn);

}  // namespace files_testing

}  // namespace qx::core
