// Tokenizer and value forms of the TREx text; see text.hpp.
#include "translate/trex/text.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "core/unicode_space.hpp"

namespace qx::translate::trex {

namespace {

using core::leading_space_length;
using core::trim_unicode_lenient;

bool is_quote(char c) { return c == '"' || c == '\''; }

// Quote state of a left-to-right scan: a double or single quote opens a
// span, the same character closes it, and a backslash inside makes the next
// byte ordinary.
class QuoteScan {
 public:
  // Feeds one byte; true when it lies inside a quoted span (or opens or
  // closes one), so that separators and comment marks are not looked at.
  bool feed(char c) {
    if (quote_ != 0) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == quote_) {
        quote_ = 0;
      }
      return true;
    }
    if (is_quote(c)) {
      quote_ = c;
      return true;
    }
    return false;
  }

 private:
  char quote_ = 0;
  bool escaped_ = false;
};

// A '%' starts a comment only after one of these bytes (0x85 and 0xA0 are
// tested as single bytes, not as characters).
bool opens_percent_comment(unsigned char before) {
  return before == ' ' || before == '\t' || before == '\n' || before == '\v' || before == '\f' || before == '\r' ||
         before == 0x85 || before == 0xA0;
}

// The bytes of a line before its comment.
std::string_view strip_comment(std::string_view line) {
  if (line.empty()) return line;
  if (line[0] == '#' || line[0] == '%' || line.starts_with("//")) return {};
  QuoteScan scan;
  scan.feed(line[0]);  // only a quote matters at the first byte
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (scan.feed(c)) continue;
    if (c == '#') return line.substr(0, i);
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') return line.substr(0, i);
    if (c == '%' && opens_percent_comment(static_cast<unsigned char>(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

// Position of the first ':' or '=' outside quoted spans, or npos.
std::size_t find_separator(std::string_view content) {
  QuoteScan scan;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (scan.feed(c)) continue;
    if (c == ':' || c == '=') return i;
  }
  return std::string_view::npos;
}

enum class LineKind { Entry, Header, End };

struct Classified {
  LineKind kind = LineKind::Entry;
  TrexBlockKind block = TrexBlockKind::Job;
};

struct KeyWord {
  std::string_view word;
  TrexBlockKind kind;
};

constexpr std::array<KeyWord, 14> kHeaders = {{
    {"Job", TrexBlockKind::Job},
    {"Fit", TrexBlockKind::Fit},
    {"Limit", TrexBlockKind::Limit},
    {"Significance", TrexBlockKind::Significance},
    {"Region", TrexBlockKind::Region},
    {"Channel", TrexBlockKind::Region},
    {"Sample", TrexBlockKind::Sample},
    {"Systematic", TrexBlockKind::Systematic},
    {"NormFactor", TrexBlockKind::NormFactor},
    {"MultiFit", TrexBlockKind::Unsupported},
    {"Unfolding", TrexBlockKind::Unsupported},
    {"TruthSample", TrexBlockKind::Unsupported},
    {"UnfoldingSample", TrexBlockKind::Unsupported},
    {"UnfoldingSystematic", TrexBlockKind::Unsupported},
}};

constexpr std::array<KeyWord, 9> kEnds = {{
    {"EndJob", TrexBlockKind::Job},
    {"EndFit", TrexBlockKind::Fit},
    {"EndLimit", TrexBlockKind::Limit},
    {"EndSignificance", TrexBlockKind::Significance},
    {"EndRegion", TrexBlockKind::Region},
    {"EndChannel", TrexBlockKind::Region},
    {"EndSample", TrexBlockKind::Sample},
    {"EndSystematic", TrexBlockKind::Systematic},
    {"EndNormFactor", TrexBlockKind::NormFactor},
}};

// The open blocks, innermost last, with the innermost open Region and Sample
// kept beside each level so that finding them costs nothing however deep the
// Job headers nest, and the indentation of each block's first entry.
class OpenBlocks {
 public:
  bool empty() const { return blocks_.empty(); }
  TrexBlock& top() { return blocks_.back(); }
  const TrexBlock& top() const { return blocks_.back(); }

  // Appends an entry to the innermost block, noting the indentation of its
  // first one.
  void add_entry(TrexEntry entry, std::size_t indent) {
    if (blocks_.back().entries.empty()) enclosing_.back().first_indent = indent;
    blocks_.back().entries.push_back(std::move(entry));
  }
  // Whether a line of this indentation stands back out of the innermost
  // block: less indented than the block's first entry.
  bool outdented(std::size_t indent) const {
    return !blocks_.empty() && !blocks_.back().entries.empty() && indent < enclosing_.back().first_indent;
  }

  void push(TrexBlock block) {
    const std::size_t here = blocks_.size();
    const std::size_t below_region = enclosing_.empty() ? kNone : enclosing_.back().region;
    const std::size_t below_sample = enclosing_.empty() ? kNone : enclosing_.back().sample;
    enclosing_.push_back({block.kind == TrexBlockKind::Region ? here : below_region,
                          block.kind == TrexBlockKind::Sample ? here : below_sample, 0});
    blocks_.push_back(std::move(block));
  }
  TrexBlock pop() {
    TrexBlock out = std::move(blocks_.back());
    blocks_.pop_back();
    enclosing_.pop_back();
    return out;
  }
  std::optional<std::string> innermost(TrexBlockKind kind) const {
    if (enclosing_.empty()) return std::nullopt;
    const std::size_t at = kind == TrexBlockKind::Region ? enclosing_.back().region : enclosing_.back().sample;
    if (at == kNone) return std::nullopt;
    return blocks_[at].name;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Enclosing {
    std::size_t region;
    std::size_t sample;
    std::size_t first_indent;  // of the block's first entry, once it has one
  };
  std::vector<TrexBlock> blocks_;
  std::vector<Enclosing> enclosing_;
};

Classified classify(std::string_view key, std::size_t indent, const OpenBlocks& open) {
  for (const auto& h : kHeaders) {
    if (!trex_key_equals(key, h.word)) continue;
    // A NormFactor line inside a Sample block is that sample's request,
    // unless it stands back out of the block.
    if (h.kind == TrexBlockKind::NormFactor && !open.empty() && open.top().kind == TrexBlockKind::Sample &&
        !open.outdented(indent)) {
      return {};
    }
    return {LineKind::Header, h.kind};
  }
  for (const auto& e : kEnds) {
    if (trex_key_equals(key, e.word)) return {LineKind::End, e.kind};
  }
  return {};
}

// Whether an open block of kind `top` stays open when a block of kind
// `incoming` is opened.
bool keeps_open(TrexBlockKind top, TrexBlockKind incoming) {
  if (top == TrexBlockKind::Job) return true;
  if (top == TrexBlockKind::Region) {
    return incoming == TrexBlockKind::Sample || incoming == TrexBlockKind::Systematic;
  }
  if (top == TrexBlockKind::Sample) return incoming == TrexBlockKind::Systematic;
  return false;
}

// Items of a list text; `at_space` also cuts at white space outside quotes,
// and `separator` is the one cutting character besides it.
std::vector<std::string> split_items(std::string_view text, char separator, bool at_space) {
  std::vector<std::string> items;
  std::string item;
  QuoteScan scan;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (scan.feed(c)) {
      item += c;
      ++i;
      continue;
    }
    if (c == separator) {
      push_trex_list_item(item, items);
      ++i;
      continue;
    }
    if (at_space) {
      if (const std::size_t n = leading_space_length(text.substr(i))) {
        push_trex_list_item(item, items);
        i += n;
        continue;
      }
    }
    item += c;
    ++i;
  }
  push_trex_list_item(item, items);
  return items;
}

}  // namespace

std::string_view trex_block_kind_text(TrexBlockKind kind) {
  switch (kind) {
    case TrexBlockKind::Job:
      return "Job";
    case TrexBlockKind::Fit:
      return "Fit";
    case TrexBlockKind::Limit:
      return "Limit";
    case TrexBlockKind::Significance:
      return "Significance";
    case TrexBlockKind::Region:
      return "Region";
    case TrexBlockKind::Sample:
      return "Sample";
    case TrexBlockKind::Systematic:
      return "Systematic";
    case TrexBlockKind::NormFactor:
      return "NormFactor";
    case TrexBlockKind::Unsupported:
      return "Unsupported";
  }
  return "Job";
}

bool trex_key_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y && std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

core::CoreResult<TrexDocument> tokenize_trex_config(std::string_view text) {
  TrexDocument doc;
  OpenBlocks open;

  const auto close_top = [&](bool ended) {
    TrexBlock block = open.pop();
    block.ended = ended;
    doc.blocks.push_back(std::move(block));
  };

  std::uint64_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::string_view line;
    if (eol == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, eol - pos);
      pos = eol + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    ++line_no;

    const std::string_view content = trim_unicode_lenient(strip_comment(line));
    if (content.empty()) continue;
    const auto indent = static_cast<std::size_t>(content.data() - line.data());

    std::string_view key = content;
    std::string_view raw_value;
    if (const std::size_t sep = find_separator(content); sep != std::string_view::npos) {
      key = trim_unicode_lenient(content.substr(0, sep));
      raw_value = content.substr(sep + 1);
    }
    if (key.empty()) continue;
    std::string value = unquote_trex_value(raw_value);

    const Classified what = classify(key, indent, open);
    switch (what.kind) {
      case LineKind::Header: {
        if (value.empty()) {
          return core::fail(core::CoreError::validation(std::string(key) + " block missing name (line " +
                                                        std::to_string(line_no) + ")"));
        }
        // A Region or Sample block stays open across a header only while the
        // header stands inside it: a header less indented than the block's
        // entries (flush left, as TREx configurations write every header)
        // closes it.
        while (!open.empty() && (!keeps_open(open.top().kind, what.block) ||
                                 (open.top().kind != TrexBlockKind::Job && open.outdented(indent)))) {
          close_top(false);
        }
        TrexBlock block;
        block.name = std::move(value);
        block.header = std::string(key);
        block.line = line_no;
        block.kind = what.block;
        block.parent_region = open.innermost(TrexBlockKind::Region);
        block.parent_sample = open.innermost(TrexBlockKind::Sample);
        open.push(std::move(block));
        break;
      }
      case LineKind::End: {
        bool closed = false;
        while (!open.empty()) {
          const bool match = open.top().kind == what.block;
          close_top(match);
          if (match) {
            closed = true;
            break;
          }
        }
        if (!closed) {
          return core::fail(core::CoreError::validation(std::string(key) + " without an open block (line " +
                                                        std::to_string(line_no) + ")"));
        }
        break;
      }
      case LineKind::Entry: {
        TrexEntry entry{std::string(key), std::move(value), line_no};
        if (open.empty()) {
          doc.globals.push_back(std::move(entry));
        } else {
          open.add_entry(std::move(entry), indent);
        }
        break;
      }
    }
  }
  while (!open.empty()) close_top(false);
  return doc;
}

std::string unquote_trex_value(std::string_view value) {
  const std::string_view t = trim_unicode_lenient(value);
  if (t.size() < 2 || !is_quote(t.front()) || t.back() != t.front()) return std::string(t);
  // One quoted span only: "a","b" is a list of two quoted items, not the
  // text a","b (the list reader takes its quotes item by item).
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == t.front()) {
      return std::string(t);
    }
  }
  const std::string_view inner = t.substr(1, t.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == inner.size()) break;  // a backslash at the very end is dropped
    switch (inner[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:
        out += inner[i];
        break;
    }
  }
  return out;
}

std::optional<bool> parse_trex_bool(std::string_view value) {
  const std::string_view t = trim_unicode_lenient(value);
  if (t.empty()) return true;
  for (const char* word : {"1", "y", "on", "yes", "true"}) {
    if (trex_key_equals(t, word)) return true;
  }
  for (const char* word : {"0", "n", "no", "off", "false"}) {
    if (trex_key_equals(t, word)) return false;
  }
  return std::nullopt;
}

void push_trex_list_item(std::string& item, std::vector<std::string>& list) {
  std::string value = unquote_trex_value(item);
  if (!trim_unicode_lenient(value).empty()) list.push_back(std::move(value));
  item.clear();
}

std::vector<std::string> split_trex_list(std::string_view value) {
  std::string_view t = trim_unicode_lenient(value);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  return split_items(t, ',', true);
}

std::vector<std::string> split_trex_semicolon_list(std::string_view value) { return split_items(value, ';', false); }

}  // namespace qx::translate::trex
