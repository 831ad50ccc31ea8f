// The context the command layer puts over a refusal of one of its input
// documents, so that every refusal names the file it is about:
//
//   Error: failed to parse <what> <path>
//
//   Caused by:
//       <the reader's own message, with its line and column or key path>
//
// or, for an input refused for more than its text (a table whose columns do
// not hold what the command takes, a document of a format the command does
// not read), "failed to read <what> <path>". A file that cannot be read at
// all is the system's message, which names the path already, and gets
// nothing added.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "cli/support/errors.hpp"
#include "core/files.hpp"

namespace qx::cli::support {

// "failed to parse <what> <path>" over `cause`.
core::ErrorChain naming_document(core::ErrorChain cause, std::string_view what, const std::filesystem::path& path);
inline core::ErrorChain naming_document(const core::CoreError& cause, std::string_view what,
                                        const std::filesystem::path& path) {
  return naming_document(chain_from(cause), what, path);
}

// "failed to read <what> <path>" over `cause`.
core::ErrorChain naming_read(core::ErrorChain cause, std::string_view what, const std::filesystem::path& path);

// The file read whole as text, then parsed by `parse` (text -> CoreResult<T>
// or CmdResult<T>); a parse failure is named by naming_document.
template <class Parse>
auto read_input_document(const std::filesystem::path& path, std::string_view what, Parse&& parse)
    -> CmdResult<typename decltype(parse(std::string_view{}))::value_type> {
  auto text = core::read_file_text(path);
  if (!text) return cmd_fail(text.error());
  auto doc = parse(std::string_view(*text));
  if (!doc) return std::unexpected(naming_document(std::move(doc.error()), what, path));
  return std::move(*doc);
}

}  // namespace qx::cli::support
