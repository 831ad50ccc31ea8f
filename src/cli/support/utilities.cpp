// Shared command utilities.
#include "cli/support/utilities.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "cli/grammar/values.hpp"
#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/text_utf8.hpp"
#include "translate/pyhf/modifier_check.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;

namespace {

// Strips only the six ASCII blanks, and the result is a view into the caller's text, so it must
// not outlive it. A text of blanks alone gives an empty view, which trimmed_string_set drops.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// The message shows the piece as it stood between the commas; the float
// reader's message is its cause.
CmdResult<std::vector<double>> parse_list(std::string_view text, const char* what) {
  std::vector<double> out;
  std::size_t start = 0;
  // The piece after the last comma is read too, even when it is empty: "1,2," yields "1", "2" and
  // "", and an empty text yields one empty piece. For "1, 2.5" the comma is at 1, the next piece
  // starts at 2, and its leading blank is trimmed before reading.
  while (true) {
    const auto comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto v = read_float(trim_unicode(piece));
    if (!v) {
      return std::unexpected(
          core::ErrorChain(v.error()).context(std::string("invalid ") + what + ": '" + std::string(piece) + "'"));
    }
    out.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> bracket_labels(char letter, std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(1, letter) + "[" + std::to_string(i) + "]");
  return out;
}

}  // namespace

std::optional<fs::directory_entry> DirListing::next() {
  while (it_ != fs::directory_iterator()) {
    // The entry is copied before the iterator moves, because advancing may invalidate what *it_
    // refers to.
    fs::directory_entry entry = *it_;
    std::error_code ec;
    it_.increment(ec);
    // A failure to advance ends the listing. The entry already in hand is still returned, and the
    // next call gives none.
    if (ec) it_ = fs::directory_iterator();
    return entry;
  }
  return std::nullopt;
}

CmdResult<DirListing> read_dir_owned(const fs::path& dir) {
  // The error_code overload turns a directory that cannot be opened into a result instead of an
  // exception.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return cmd_fail("cannot read the directory " + dir.string() + ": " + core::IoError::from_errno(ec.value()).message);
  }
  return DirListing(std::move(it));
}

bool has_extension(const fs::path& path, std::string_view ext) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // "a.tar.json" has the extension "json", while ".json" has its only dot at position 0 and so has
  // none. The comparison is case sensitive, so "a.JSON" does not match "json".
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == ext;
}

// Each call continues where the last one stopped, since the listing keeps the position. Paths come
// in the order the system lists them, so a caller that needs a stable order must sort them.
std::optional<fs::path> next_json_file_in_dir(DirListing& listing) {
  while (auto e = listing.next()) {
    if (has_extension(e->path(), "json")) return e->path();
  }
  return std::nullopt;
}

CmdResult<void> write_owned_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Standard output cannot be replaced by a rename, so the path that stands for it is tested first
  // and its bytes are printed directly.
  if (names_standard_output(path)) {
    if (auto ok = print_stdout(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !ok) {
      return cmd_fail(ok.error());
    }
    return {};
  }
  if (auto ok = core::write_file_atomic(path, bytes); !ok) return cmd_fail(ok.error());
  return {};
}

// Takes both arguments by value, so the call owns its data for the whole write and does not depend
// on the caller's buffers.
CmdResult<void> write_owned_bytes_to_owned_path(fs::path path, std::vector<std::uint8_t> bytes) {
  return write_owned_bytes(path, bytes);
}

CmdResult<core::json::Value> path_to_value(const fs::path& path) {
  const std::string text = path.string();
  // File names on POSIX systems may hold arbitrary bytes, but JSON text is Unicode, so a path that
  // is not UTF-8 is refused rather than altered.
  if (!core::is_well_formed_utf8(text)) return cmd_fail("path contains invalid UTF-8 characters");
  return core::json::Value(text);
}

std::vector<std::string> observation_labels(std::size_t n) { return bracket_labels('y', n); }
std::vector<std::string> state_labels(std::size_t n) { return bracket_labels('x', n); }

// The set sorts the texts by bytes and merges those that are equal after trimming: " b", "a", "b"
// and "" become "a", "b". The order of the input is lost.
std::vector<std::string> trimmed_string_set(std::span<const std::string> texts) {
  std::set<std::string> set;
  for (const auto& t : texts) {
    const std::string_view s = trim(t);
    if (!s.empty()) set.emplace(s);
  }
  return {set.begin(), set.end()};
}

CmdResult<std::vector<double>> parse_eval_horizons(std::string_view text) { return parse_list(text, "eval horizon"); }
CmdResult<std::vector<double>> parse_period_boundaries(std::string_view text) {
  return parse_list(text, "period boundary");
}

CmdResult<std::vector<std::pair<std::size_t, translate::pyhf::Workspace>>> load_workspaces(
    std::span<const fs::path> paths) {
  std::vector<std::pair<std::size_t, translate::pyhf::Workspace>> out;
  // The number stored with each workspace is its position in `paths`, so a result can be traced to
  // its input. The first failure returns at once and drops the workspaces read before it.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto text = core::read_file_text(paths[i]);
    // The message carries the underlying error's text and keeps that error
    // as its cause, so the printed chain shows it under "Caused by:".
    if (!text) {
      return std::unexpected(with_context(chain_from(text.error()),
                                          "failed to read " + paths[i].string() + ": " + text.error().payload_text()));
    }
    auto ws = translate::pyhf::Workspace::deserialize(*text);
    if (!ws) {
      return std::unexpected(with_context(chain_from(ws.error()),
                                          "failed to parse " + paths[i].string() + ": " + ws.error().payload_text()));
    }
    // A damaged modifier of a known kind would pass into the result as one
    // of an unknown kind.
    if (auto ok = translate::pyhf::check_known_modifiers(*ws); !ok) {
      return std::unexpected(with_context(chain_from(ok.error()),
                                          "invalid workspace " + paths[i].string() + ": " + ok.error().payload_text()));
    }
    out.emplace_back(i, std::move(*ws));
  }
  return out;
}

core::ErrorChain with_context(core::ErrorChain cause, std::string message) {
  return std::move(cause).context(std::move(message));
}

}  // namespace qx::cli::support
