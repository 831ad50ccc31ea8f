// Shared command utilities.
#include "cli/support/utilities.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "cli/grammar/values.hpp"
#include "core/files.hpp"
#include "core/text_utf8.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;

namespace {

core::ErrorChain os_error(const std::error_code& ec) {
  return core::ErrorChain(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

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

std::string text_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return {};
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t unsigned_at(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

}  // namespace

std::optional<fs::directory_entry> DirListing::next() {
  while (it_ != fs::directory_iterator()) {
    fs::directory_entry entry = *it_;
    std::error_code ec;
    it_.increment(ec);
    if (ec) it_ = fs::directory_iterator();
    return entry;
  }
  return std::nullopt;
}

CmdResult<DirListing> read_dir_owned(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_error(ec));
  return DirListing(std::move(it));
}

std::optional<fs::directory_entry> next_ok_dir_entry(DirListing& listing) { return listing.next(); }

std::optional<fs::path> next_dir_entry_path(DirListing& listing) {
  auto e = listing.next();
  if (!e) return std::nullopt;
  return e->path();
}

bool has_extension(const fs::path& path, std::string_view ext) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == ext;
}

std::optional<fs::path> next_json_file_in_dir(DirListing& listing) {
  while (auto e = listing.next()) {
    if (has_extension(e->path(), "json")) return e->path();
  }
  return std::nullopt;
}

CmdResult<void> write_owned_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (auto ok = core::write_file_atomic(path, bytes); !ok) return cmd_fail(ok.error());
  return {};
}

CmdResult<void> write_owned_bytes_to_owned_path(fs::path path, std::vector<std::uint8_t> bytes) {
  return write_owned_bytes(path, bytes);
}

fs::path path_join_owned(std::string_view base, const fs::path& relative) { return fs::path(base) / relative; }

CmdResult<nlohmann::json> path_to_json_value(const fs::path& path) {
  const std::string text = path.string();
  if (!core::is_well_formed_utf8(text)) return cmd_fail("path contains invalid UTF-8 characters");
  return nlohmann::json(text);
}

std::vector<std::string> observation_labels(std::size_t n) { return bracket_labels('y', n); }
std::vector<std::string> state_labels(std::size_t n) { return bracket_labels('x', n); }

std::vector<std::int64_t> index_range_vec(std::int64_t lo, std::int64_t hi) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = lo; i < hi; ++i) out.push_back(i);
  return out;
}

std::vector<double> f64_pair_vec(double a, double b) { return {a, b}; }

std::vector<std::vector<double>> rows_to_vecs(std::span<const std::vector<double>> rows) {
  return {rows.begin(), rows.end()};
}

std::vector<double> collect_present_values(std::span<const std::optional<double>> values) {
  std::vector<double> out;
  for (const auto& v : values) {
    if (v) out.push_back(*v);
  }
  return out;
}

std::vector<std::string> trimmed_string_set(std::span<const std::string> texts) {
  std::set<std::string> set;
  for (const auto& t : texts) {
    const std::string_view s = trim(t);
    if (!s.empty()) set.emplace(s);
  }
  return {set.begin(), set.end()};
}

std::vector<std::pair<std::size_t, nlohmann::json>> enumerate_json_values(std::span<const nlohmann::json> values) {
  std::vector<std::pair<std::size_t, nlohmann::json>> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out.emplace_back(i, values[i]);
  return out;
}

CmdResult<std::vector<double>> parse_eval_horizons(std::string_view text) { return parse_list(text, "eval horizon"); }
CmdResult<std::vector<double>> parse_period_boundaries(std::string_view text) {
  return parse_list(text, "period boundary");
}

CmdResult<std::vector<std::pair<std::size_t, translate::pyhf::Workspace>>> load_workspaces(
    std::span<const fs::path> paths) {
  std::vector<std::pair<std::size_t, translate::pyhf::Workspace>> out;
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
    out.emplace_back(i, std::move(*ws));
  }
  return out;
}

void sort_f64_total(std::vector<double>& values) {
  // IEEE total order: the sign-magnitude bits mapped onto a monotone integer.
  auto key = [](double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  std::stable_sort(values.begin(), values.end(), [&](double a, double b) { return key(a) < key(b); });
}

void dedup_strings(std::vector<std::string>& texts) {
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

void sort_paths(std::vector<fs::path>& paths) { std::stable_sort(paths.begin(), paths.end()); }

void sort_shards_by_start(std::vector<nlohmann::json>& shards) {
  auto key = [](const nlohmann::json& doc) -> std::pair<std::uint64_t, std::uint64_t> {
    if (!doc.is_object()) return {0, 0};
    const auto it = doc.find("shard");
    if (it == doc.end() || !it->is_object()) return {0, 0};
    return {unsigned_at(*it, "shard"), unsigned_at(*it, "shard_start")};
  };
  std::stable_sort(shards.begin(), shards.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

void sort_by_channel_name(std::vector<nlohmann::json>& elements) {
  std::stable_sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) {
    return text_member(a, "channel_name") < text_member(b, "channel_name");
  });
}

void sort_by_name_or_sample_name(std::vector<nlohmann::json>& elements) {
  auto key = [](const nlohmann::json& v) {
    if (v.is_object() && v.contains("name") && v["name"].is_string()) return v["name"].get<std::string>();
    return text_member(v, "sample_name");
  };
  std::stable_sort(elements.begin(), elements.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

core::ErrorChain with_context(core::ErrorChain cause, std::string message) {
  return std::move(cause).context(std::move(message));
}

}  // namespace qx::cli::support
