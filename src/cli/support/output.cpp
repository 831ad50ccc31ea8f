// Result writers: file (whole, atomic) or standard output.
#include "cli/support/output.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text_utf8.hpp"

namespace qx::cli::support {

namespace {
constexpr std::string_view kOutputTarget = "qx_cli::output";
}

std::string image_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".png" gives nothing, while "plot.v2.PNG"
  // gives "png".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!core::is_well_formed_utf8(ext)) return {};
  // Lower-cases ASCII letters by hand, so the result does not depend on the locale.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "svg" || ext == "pdf") return ext;
  return {};
}

core::CoreResult<void> print_stdout(std::string_view text) {
  // An empty text skips the write but is still followed by the flush below.
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    return core::fail(core::CoreError::io(core::IoError::from_errno(errno)));
  }
  // Standard output may be buffered, so a full disk or closed pipe can show up only at the flush,
  // after fwrite has reported success.
  if (std::fflush(stdout) != 0) return core::fail(core::CoreError::io(core::IoError::from_errno(errno)));
  return {};
}

// Compares the whole path, so "./-" remains an ordinary file.
bool names_standard_output(const std::filesystem::path& path) { return path.native() == "-"; }

std::optional<std::filesystem::path> file_target(const std::optional<std::filesystem::path>& path) {
  if (path && names_standard_output(*path)) return std::nullopt;
  return path;
}

// Passes the path on unresolved; write_pretty_json_text decides between file and standard output
// and gives the image warning.
core::CoreResult<void> write_json_output(const std::optional<std::filesystem::path>& path,
                                         const core::json::Value& value) {
  return write_pretty_json_text(path, core::json::json_to_string_pretty(value));
}

namespace {

// Expects a path already resolved by file_target; with none, the output goes to standard output
// and there is no file name to judge.
void warn_image_extension(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  if (const std::string ext = image_extension(*path); !ext.empty()) {
    const std::string shown = path->string();
    core::log::warn(kOutputTarget, "output path has image extension ." + ext +
                                       " but this command writes JSON; use `tarvelin viz render --kind ... --input "
                                       "<artifact.json> --output " +
                                       shown + "` to produce an image");
  }
}

}  // namespace

core::CoreResult<void> write_pretty_json_pieces(const std::optional<std::filesystem::path>& destination,
                                                const core::TextProducer& produce) {
  const auto path = file_target(destination);
  warn_image_extension(path);
  // The file gets the pieces alone; the closing line feed is added only on standard output.
  if (path) return core::write_file_atomic_pieces(*path, produce);
  int err = 0;
  const bool ok = produce([&err](std::string_view piece) {
    if (piece.empty() || std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size()) return true;
    // Saved at the moment of failure, because code the producer runs before returning could
    // overwrite errno.
    err = errno;
    return false;
  });
  if (!ok) return core::fail(core::CoreError::io(core::IoError::from_errno(err)));
  // Besides adding the line feed, this flushes the pieces written above, so their delayed write
  // errors are reported too.
  return print_stdout("\n");
}

core::CoreResult<void> write_pretty_json_text(const std::optional<std::filesystem::path>& destination,
                                              std::string_view text) {
  const auto path = file_target(destination);
  warn_image_extension(path);
  if (path) return core::write_file_atomic(*path, text);
  // The document and its line feed, without copying a large document.
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    // Returns before the line feed, so a document cut short is not ended as if it were whole.
    return core::fail(core::CoreError::io(core::IoError::from_errno(errno)));
  }
  return print_stdout("\n");
}

// Gives no image-extension warning, since the text need not be JSON, and adds no line feed on
// either route.
core::CoreResult<void> write_text_output(const std::optional<std::filesystem::path>& destination,
                                         std::string_view text) {
  const auto path = file_target(destination);
  if (path) return core::write_file_atomic(*path, text);
  return print_stdout(text);
}

std::optional<std::filesystem::path> metrics_target(const std::optional<std::filesystem::path>& path) {
  return file_target(path);
}

}  // namespace qx::cli::support
