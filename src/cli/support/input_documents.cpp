// Naming the input document a refusal is about; see input_documents.hpp.
#include "cli/support/input_documents.hpp"

#include <string>

#include "core/text_utf8.hpp"

namespace qx::cli::support {

// Wraps a reader's error in one line of context that names the document, keeping the error itself
// as the cause. The path passes through utf8_lossy because file names may hold bytes that are not
// UTF-8.
core::ErrorChain naming_document(core::ErrorChain cause, std::string_view what, const std::filesystem::path& path) {
  return std::move(cause).context("failed to parse " + std::string(what) + " " + core::utf8_lossy(path.string()));
}

core::ErrorChain naming_read(core::ErrorChain cause, std::string_view what, const std::filesystem::path& path) {
  return std::move(cause).context("failed to read " + std::string(what) + " " + core::utf8_lossy(path.string()));
}

}  // namespace qx::cli::support
