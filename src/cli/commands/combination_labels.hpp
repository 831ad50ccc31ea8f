// Labelled inputs of the commands that gather several stored documents
// (brief, family report, portfolio, portfolio stability): the --label count
// check, the file-stem label of an input without one, and the reading of
// every input in order into (label, document) pairs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/combination_frame.hpp"

namespace qx::cli::commands::combination {

// Fails with "--label must be omitted or provided exactly once per --input
// (got {labels} labels for {inputs} inputs)" unless there are no labels or
// one per input. Runs before anything is read or timed.
HandlerResult check_label_count(std::size_t n_labels, std::size_t n_inputs);

// The label an input gets without --label: the last component of the path
// (a trailing separator and "." components ignored) cut before its last "."
// unless that "." is its first character. "artifact" when the path has no
// last component (a root, ".", or a path ending in "..") or the stem is not
// valid UTF-8.
std::string file_stem_label(const std::filesystem::path& path);

// Reads and parses every input in order, pairing each with its label (the
// --label at the same position, else its file stem). The first failure ends
// the reading; later inputs are not opened.
template <class Parse>
auto read_labelled_documents(const std::vector<std::filesystem::path>& inputs, const std::vector<std::string>& labels,
                             std::string_view what, Parse&& parse)
    -> support::CmdResult<
        std::vector<std::pair<std::string, typename decltype(parse(std::string_view{}))::value_type>>> {
  using Doc = typename decltype(parse(std::string_view{}))::value_type;
  std::vector<std::pair<std::string, Doc>> out;
  out.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto doc = read_document(inputs[i], what, parse);
    if (!doc) return std::unexpected(std::move(doc.error()));
    out.emplace_back(labels.empty() ? file_stem_label(inputs[i]) : labels[i], std::move(*doc));
  }
  return out;
}

}  // namespace qx::cli::commands::combination
