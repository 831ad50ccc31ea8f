// The hint of a HistFactory export whose files are not found; see
// histfactory_paths.hpp.
#include "cli/support/histfactory_paths.hpp"

#include <string>
#include <system_error>

#include "translate/histfactory/histograms.hpp"

namespace qx::cli::support {

namespace {

// `error` with `hint` appended to its text, of the same kind.
core::CoreError with_hint(core::CoreError error, const std::string& hint) {
  using core::CoreError;
  const std::string text = error.payload_text();
  switch (error.kind()) {
    case CoreError::Kind::Xml:
      return CoreError::xml(text + hint);
    case CoreError::Kind::RootFile:
      return CoreError::root_file(text + hint);
    case CoreError::Kind::Io:
      // An I/O error is rebuilt from its own message and code, so the error number survives the
      // added hint.
      return CoreError::io(core::IoError{error.as_io()->message + hint, error.as_io()->code});
    case CoreError::Kind::Json:
    case CoreError::Kind::Validation:
    case CoreError::Kind::Computation:
    // These four kinds get no hint and come back as they were.
    case CoreError::Kind::NotImplemented:
      break;
  }
  return error;
}

// A file of the export not found where its path led (a folder on the way
// that is a file counts).
bool file_not_found(const core::CoreError& error) {
  const std::string text = error.payload_text();
  // Matches the system's wording for ENOENT and ENOTDIR inside the text, whatever the error's
  // kind.
  return text.find("No such file or directory") != std::string::npos ||
         text.find("Not a directory") != std::string::npos;
}

}  // namespace

core::CoreError naming_both_folders(core::CoreError error, const std::filesystem::path& xml) {
  std::error_code ec;
  // When the XML itself is missing, the paths inside it were not the cause, so the hint would
  // mislead.
  if (!file_not_found(error) || !std::filesystem::exists(xml, ec)) return error;
  const std::filesystem::path working = std::filesystem::current_path(ec);
  std::filesystem::path folder = translate::histfactory::default_base_dir(xml);
  // An empty folder means the working folder; as "." it can be compared, and the error then
  // returns unchanged.
  if (folder.empty()) folder = ".";
  // `ec` is tested first, while it still holds the result of current_path, because equivalent
  // overwrites it. If equivalent itself fails it returns false, and the hint is added.
  if (ec || std::filesystem::equivalent(folder, working, ec)) return error;
  return with_hint(std::move(error), " (relative paths are resolved against the XML's folder '" + folder.string() +
                                         "', the default of --basedir; pyhf's xml2json resolves them against the "
                                         "working folder '" +
                                         working.string() + "': pass --basedir to choose)");
}

core::CoreError naming_basedir(core::CoreError error, const std::filesystem::path& xml,
                               const std::filesystem::path& base) {
  std::error_code ec;
  if (!file_not_found(error) || !std::filesystem::exists(xml, ec)) return error;
  // False also for a base that does not exist or cannot be examined, so the hint then says it is
  // no folder.
  const bool folder = std::filesystem::is_directory(base, ec);
  return with_hint(std::move(error), " (relative paths are resolved against --basedir '" + base.string() + "'" +
                                         (folder ? std::string() : ", which is no folder") + ")");
}

}  // namespace qx::cli::support
