// One-letter slips of a configuration document written in YAML (block or
// flow style, JSON included): every key name changed by one letter, and
// every number given a junk suffix, each in a copy of its own. The scan is
// textual and knows only what configuration documents use: comments, quoted
// texts, "key: value" in blocks and in flow mappings, and numbers as values
// and items of flow sequences. A reader that understands the document must
// refuse every copy.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qx::cli::testing {

struct DocumentSlip {
  std::string text;     // the document with the slip
  std::string changed;  // the slipped key or value, as the refusal must name it
  std::string was;      // what stood there before
};

namespace detail {

// A token of a line: [begin, end) of the line, quotes included for a quoted
// text, with the last structural character before it: '\0' at the start of
// the line, '-' after a sequence dash, ':' after a key, or one of ",[]{}";
// 'v' after another token.
struct LineToken {
  std::size_t begin;
  std::size_t end;
  bool quoted;
  char before;
};

inline bool ends_plain(std::string_view line, std::size_t j) {
  const char c = line[j];
  if (c == ' ' || c == '\t' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return true;
  return c == ':' && (j + 1 == line.size() || line[j + 1] == ' ');
}

// The tokens of one line, up to its comment. `flow` counts the flow
// collections open across lines; inside one, a line goes on from the last
// structural character of the line before (`before`).
inline std::vector<LineToken> line_tokens(std::string_view line, int& flow, char& before) {
  std::vector<LineToken> out;
  if (flow == 0) before = '\0';
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    const bool spaced = i + 1 == line.size() || line[i + 1] == ' ';
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      break;
    } else if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || ((c == '-' || c == ':') && spaced)) {
      if (c == '[' || c == '{') ++flow;
      if ((c == ']' || c == '}') && flow > 0) --flow;
      before = c;
      ++i;
    } else if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < line.size() && line[j] != c) j += (c == '"' && line[j] == '\\') ? 2 : 1;
      const std::size_t end = std::min(j + 1, line.size());
      out.push_back({i, end, true, before});
      before = 'v';
      i = end;
    } else {
      std::size_t j = i;
      while (j < line.size() && !ends_plain(line, j)) ++j;
      out.push_back({i, j, false, before});
      before = 'v';
      i = j;
    }
  }
  return out;
}

inline bool is_number(std::string_view t) {
  if (t.empty() || t == "-" || t == "+") return false;
  const std::string s(t);
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  return true;
}

// The same name with one letter changed: the last letter of the name
// replaced by another one.
inline std::string slipped_name(std::string_view name) {
  std::string out(name);
  for (std::size_t k = out.size(); k-- > 0;) {
    const char c = out[k];
    if (!std::isalpha(static_cast<unsigned char>(c))) continue;
    out[k] = (c == 'x' || c == 'X') ? 'q' : 'x';
    return out;
  }
  return out + "x";
}

}  // namespace detail

inline std::vector<DocumentSlip> document_slips(std::string_view text, bool numbers) {
  std::vector<DocumentSlip> out;
  const auto add = [&](std::size_t at, std::string_view was, std::string changed) {
    std::string copy(text);
    copy.replace(at, was.size(), changed);
    out.push_back({std::move(copy), std::move(changed), std::string(was)});
  };
  int flow = 0;
  char before = '\0';
  for (std::size_t line_start = 0; line_start < text.size();) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    for (const detail::LineToken& token : detail::line_tokens(line, flow, before)) {
      const std::size_t inner_begin = token.begin + (token.quoted ? 1 : 0);
      const std::size_t inner_end = token.end - (token.quoted ? 1 : 0);
      const std::string_view inner = line.substr(inner_begin, inner_end - inner_begin);
      const bool keyed = token.end < line.size() && line[token.end] == ':' &&
                         (token.end + 1 == line.size() || line[token.end + 1] == ' ');
      const bool key_place = token.before == '\0' || token.before == '{' || token.before == ',' || token.before == '-';
      const bool value_place = token.before == ':' || token.before == '[' || token.before == ',' || token.before == '-';
      if (keyed && key_place) {
        add(line_start + inner_begin, inner, detail::slipped_name(inner));
      } else if (numbers && !keyed && !token.quoted && value_place && detail::is_number(inner)) {
        add(line_start + inner_begin, inner, std::string(inner) + "abc");
      }
    }
    line_start = line_end + 1;
  }
  return out;
}

}  // namespace qx::cli::testing
