// The hint of a HistFactory export whose files are not found; see
// histfactory_paths.hpp.
#include "cli/support/histfactory_paths.hpp"

#include <string>
#include <system_error>

#include "translate/histfactory/histograms.hpp"

namespace qx::cli::support {

core::CoreError naming_both_folders(core::CoreError error, const std::filesystem::path& xml) {
  using core::CoreError;
  const std::string text = error.payload_text();
  std::error_code ec;
  if (text.find("No such file or directory") == std::string::npos || !std::filesystem::exists(xml, ec)) return error;
  const std::filesystem::path working = std::filesystem::current_path(ec);
  std::filesystem::path folder = translate::histfactory::default_base_dir(xml);
  if (folder.empty()) folder = ".";
  if (ec || std::filesystem::equivalent(folder, working, ec)) return error;
  const std::string hint = " (relative paths are resolved against the XML's folder '" + folder.string() +
                           "', the default of --basedir; pyhf's xml2json resolves them against the working folder '" +
                           working.string() + "': pass --basedir to choose)";
  switch (error.kind()) {
    case CoreError::Kind::Xml:
      return CoreError::xml(text + hint);
    case CoreError::Kind::RootFile:
      return CoreError::root_file(text + hint);
    case CoreError::Kind::Io:
      return CoreError::io(core::IoError{error.as_io()->message + hint, error.as_io()->code});
    case CoreError::Kind::Json:
    case CoreError::Kind::Validation:
    case CoreError::Kind::Computation:
    case CoreError::Kind::NotImplemented:
      break;
  }
  return error;
}

}  // namespace qx::cli::support
