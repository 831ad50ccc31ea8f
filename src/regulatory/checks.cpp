// The shared checks of the M15 builders; see checks.hpp.
#include "regulatory/checks.hpp"

#include <algorithm>
#include <set>

#include "core/text_utf8.hpp"
#include "core/unicode_space.hpp"
#include "regulatory/analysis_plan.hpp"
#include "regulatory/config.hpp"
#include "regulatory/rfc3339.hpp"

namespace qx::regulatory {

namespace {

// Validates and translates the small values the M15 builders depend on, returning a failed
// M15Result for a bad one. The plan builder runs check_review_plan, which trims names and turns
// the configured status into a sign-off word, then feeds that result to check_governance_signoff
// and map_document_status. The report builder starts from a sign-off already stored in a plan, so
// it needs only check_governance_signoff and later mar_document_status. The pointer functions walk
// a JSON tree in place without changing it. No state is kept between calls.
bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// These are the words check_review_plan produces, not the ones the configuration uses:
// "review_ready" is refused here.
bool is_status_word(std::string_view s) { return s == "draft" || s == "reviewed" || s == "approved"; }

// An array index token: "0" or digits without a leading zero.
std::optional<std::size_t> index_token(std::string_view token) {
  // The size test lets "0" itself through while refusing "01". An empty token, as in the pointer
  // "/", is no index either.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, because size_t wraps silently and a huge index would then land on
    // a real element. With a 64-bit size_t, 1844674407370955161 followed by 5 gives exactly
    // SIZE_MAX and passes, while followed by 6 it is refused.
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Decodes in two passes, and their order matters. "~01" has no "~1" pair at its tilde, so the
// first pass leaves it alone and the second gives "~1"; with the passes swapped it would end as
// "/". A tilde followed by neither 0 nor 1 is kept as it is.
std::string decode_token(std::string_view token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
      out += '/';
      // Steps over the digit of the pair; the loop's own increment steps over the tilde.
      ++i;
    } else {
      out += token[i];
    }
  }
  std::string decoded;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '~' && i + 1 < out.size() && out[i + 1] == '0') {
      decoded += '~';
      ++i;
    } else {
      decoded += out[i];
    }
  }
  return decoded;
}

}  // namespace

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Low:
      return "low";
    case Level::Medium:
      return "medium";
    case Level::High:
      return "high";
  }
  // Reached only by a Level holding a number outside the three enumerators, such as one made by a
  // cast.
  return "";
}

// The match is case-sensitive and nothing is trimmed, so "High" and "high " are both refused. The
// field name serves only the error text.
M15Result<Level> parse_level(std::string_view text, std::string_view field) {
  if (text == "low") return Level::Low;
  if (text == "medium") return Level::Medium;
  if (text == "high") return Level::High;
  return m15_fail("unsupported " + std::string(field) + ": " + std::string(text));
}

std::optional<std::string> now_rfc3339(bool deterministic) {
  // Leaving the time out keeps it from making two runs over the same inputs differ.
  if (deterministic) return std::nullopt;
  return format_rfc3339_seconds_z(std::chrono::system_clock::now());
}

// Goes down one level per token, with `at` as the value reached so far. The result points into the
// caller's tree, so it must not be used after that tree is changed or destroyed.
const core::json::Value* resolve_json_pointer(const core::json::Value& value, std::string_view pointer) {
  const core::json::Value* at = &value;
  if (pointer.empty()) return at;
  // A non-empty pointer has to begin with a slash: "schema_version" finds nothing,
  // "/schema_version" does.
  if (pointer.front() != '/') return nullptr;
  std::string_view rest = pointer.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    // On the last token slash is npos, and substr(0, npos) then takes all that remains. Splitting
    // comes before decoding, so a "/" written as "~1" stays inside its key.
    const std::string token = decode_token(rest.substr(0, slash));
    if (at->is_object()) {
      const auto* member = at->find(token);
      if (member == nullptr) return nullptr;
      at = member;
    } else if (at->is_array()) {
      const auto index = index_token(token);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[*index];
    } else {
      // A string, number, boolean or null has nothing beneath it, yet a token is still left to
      // follow.
      return nullptr;
    }
    // Must come before the next line, where npos + 1 would wrap to 0 and read the same token
    // again. A trailing slash is not ignored: "/a/" looks up "a" and then the empty key inside it.
    if (slash == std::string_view::npos) return at;
    rest = rest.substr(slash + 1);
  }
}

M15Result<std::string> json_pointer_str(const core::json::Value& value, std::string_view pointer, std::string_view label) {
  const core::json::Value* found = resolve_json_pointer(value, pointer);
  if (found == nullptr || !found->is_string()) {
    return m15_fail("missing " + std::string(label) + " at JSON pointer " + std::string(pointer));
  }
  return found->as_string();
}

std::string artifact_default_file_name(std::string_view role, const std::filesystem::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"map", "m15_map.json"},
      {"mar", "m15_mar.json"},
      {"config", "m15_config.json"},
      {"workspace", "workspace.json"},
      {"assessment_table", "m15_assessment_table.json"},
      {"validation_report", "validation_report.json"},
      {"pharma_validation", "pharma_validation.json"},
  };
  for (const auto& [known, name] : kNames) {
    // A known role wins over the path, so role "map" with "out/plan7.json" still gives
    // "m15_map.json".
    if (role == known) return std::string(name);
  }
  // The final component, ignoring trailing separators and a final "." (as
  // a path's file name is usually understood); none for "..", a root or "".
  std::filesystem::path p = path;
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Both "out/data.json/" and "out/data.json/." come down to "data.json". The size test above
  // keeps a lone "/" from being emptied.
  if (text.size() >= 2 && text.ends_with("/.")) text.resize(text.size() - 2);
  const std::filesystem::path trimmed(text);
  const std::string name = trimmed.filename().string();
  if (!name.empty() && name != "." && name != ".." && core::is_well_formed_utf8(name)) return name;
  // Falls back to the path as given, not the trimmed text.
  return core::utf8_lossy(path.string());
}

std::string_view trim_white_space(std::string_view text) { return core::trim_unicode_lenient(text); }

// Names are trimmed on both sides before comparing, so an author " Ana " matches a primary author
// "Ana"; letter case still counts.
M15Result<SignoffPlan> check_review_plan(const std::vector<PersonRole>& authors, const ReviewPlan& plan) {
  const std::string primary(trim_white_space(plan.primary_author));
  const std::string qa(trim_white_space(plan.qa_reviewer));
  const std::string approver(trim_white_space(plan.approver));
  // Tested after trimming, so a role of only white space counts as empty.
  if (primary.empty() || qa.empty() || approver.empty()) return m15_fail("review_plan roles must be non-empty");
  std::set<std::string, std::less<>> names;
  for (const auto& a : authors) names.emplace(trim_white_space(a.name));
  if (!names.contains(primary)) {
    return m15_fail("review_plan.primary_author must match an entry in authors: " + primary);
  }
  if (primary == qa || primary == approver || qa == approver) {
    return m15_fail("review_plan roles must be assigned to distinct people");
  }
  std::string status;
  // The status itself is not trimmed. "reviewed" is refused here because the configuration's word
  // for it is "review_ready".
  if (plan.status == "draft") {
    status = "draft";
  } else if (plan.status == "review_ready") {
    status = "reviewed";
  } else if (plan.status == "approved") {
    status = "approved";
  } else {
    return m15_fail("unsupported review_plan.status: " + plan.status);
  }
  // Filled by position with four strings, so swapping two of them would still compile.
  return SignoffPlan{primary, qa, approver, status};
}

// Nothing is trimmed here, unlike in check_review_plan. Empty lists are tested first, so that they
// get their own message instead of a missing-name one.
M15Result<void> check_governance_signoff(const MapGovernance& g, const SignoffPlan& s) {
  if (g.authors.empty()) return m15_fail("governance.authors must be non-empty");
  if (g.reviewers.empty()) return m15_fail("governance.reviewers must be non-empty");
  if (g.approvers.empty()) return m15_fail("governance.approvers must be non-empty");
  if (!contains(g.authors, s.primary_author)) return m15_fail("governance.authors must include signoff.primary_author");
  if (!contains(g.reviewers, s.qa_reviewer)) return m15_fail("governance.reviewers must include signoff.qa_reviewer");
  if (!contains(g.approvers, s.approver)) return m15_fail("governance.approvers must include signoff.approver");
  if (s.primary_author == s.qa_reviewer || s.primary_author == s.approver || s.qa_reviewer == s.approver) {
    return m15_fail("signoff roles must be assigned to distinct people");
  }
  return {};
}

M15Result<std::string> assessment_review_status(std::string_view status, std::uint64_t unresolved_items) {
  // Open items decide before the status is looked at, so an unsupported status goes unreported
  // while any remain.
  if (unresolved_items > 0) return std::string("draft");
  if (!is_status_word(status))
    return m15_fail("unsupported signoff.status for assessment review: " + std::string(status));
  return std::string(status);
}

// Only "reviewed" changes its name: a reviewed plan is "frozen", whereas mar_document_status keeps
// "reviewed" for a report.
M15Result<std::string> map_document_status(std::string_view status) {
  if (status == "draft") return std::string("draft");
  if (status == "reviewed") return std::string("frozen");
  if (status == "approved") return std::string("approved");
  return m15_fail("unsupported signoff.status for MAP: " + std::string(status));
}

M15Result<std::string> mar_document_status(std::string_view status, bool ready) {
  // A report that is not ready is a draft whatever the sign-off says, so an unsupported status
  // surfaces only once it is ready.
  if (!ready) return std::string("draft");
  if (!is_status_word(status)) return m15_fail("unsupported signoff.status for MAR: " + std::string(status));
  return std::string(status);
}

}  // namespace qx::regulatory
