// Pretty JSON files; see json_file.hpp.
#include "cli/support/json_file.hpp"

#include <system_error>

#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/input_open.hpp"
#include "core/json/writer.hpp"

namespace qx::cli::support {

// Writes JSON documents to a file or to standard output. Values are first turned into pretty text,
// and write_json_pretty_text_file then picks the target, makes missing directories and replaces
// the file whole.
core::CoreResult<void> write_json_pretty_file(const std::filesystem::path& path, const core::json::Value& value) {
  return write_json_pretty_text_file(path, core::json::json_to_string_pretty(value));
}

core::CoreResult<void> write_report_file(const std::optional<std::filesystem::path>& path,
                                         const std::optional<core::json::Value>& value) {
  if (!path || !value) return {};
  if (core::read_by_this_command(*path)) {
    // Code 0, since no system call failed.
    return core::fail(
        core::CoreError::io(core::IoError{"not writing " + path->string() + ": it is a file the command reads", 0}));
  }
  return write_json_pretty_file(*path, *value);
}

core::CoreResult<void> write_json_pretty_text_file(const std::filesystem::path& path, std::string_view text) {
  // Tested before any directory or file is touched.
  if (names_standard_output(path)) return write_pretty_json_text(std::nullopt, text);
  // A bare name such as "r.json" has an empty parent, which create_directories could not make.
  if (const std::filesystem::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    // A directory that already exists sets no error here.
    if (ec) {
      const core::IoError sys = core::IoError::from_errno(ec.value());
      return core::fail(
          core::CoreError::io(core::IoError{"cannot create " + parent.string() + ": " + sys.message, ec.value()}));
    }
  }
  return core::write_file_atomic(path, text);
}

}  // namespace qx::cli::support
