// Markdown pieces of the study documents; see markdown_text.hpp.
#include "combination_studies/markdown_text.hpp"

#include "core/number_text.hpp"

namespace qx::combination_studies {

// Supplies the text pieces from which the study documents are put together. Some functions return
// a formatted value; the append functions add to the end of the caller's string and never clear
// it, so the order of calls is the layout of the document.
std::string fixed6(double x) { return core::format_fixed(x, 6); }

std::string fixed6_or_dash(const std::optional<double>& x) { return x ? fixed6(*x) : std::string("-"); }

std::string yes_no(bool flag) { return flag ? "yes" : "no"; }

std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so one item stands alone and an empty
    // list gives an empty string.
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The outer backquotes are left to the caller: items a and b become "a`, `b", which
// append_code_bullet closes to "`a`, `b`".
std::string join_code(std::span<const std::string> items) { return join(items, "`, `"); }

std::string join_or_dash(std::span<const std::string> items) {
  return items.empty() ? std::string("-") : join(items, ", ");
}

void append_title(std::string& out, std::string_view title) {
  out += "# ";
  out += title;
  out += "\n\n";
}

void append_code_bullet(std::string& out, std::string_view label, std::string_view value) {
  out += "- ";
  out += label;
  out += ": `";
  out += value;
  out += "`\n";
}

void append_solver_pair_bullet(std::string& out, std::string_view lhs, std::string_view rhs) {
  out += "- Solver pair: `";
  out += lhs;
  out += "` vs `";
  out += rhs;
  out += "`\n";
}

void append_list_bullet_or_none(std::string& out, std::string_view label, std::span<const std::string> items) {
  // Without this branch an empty list would be printed as an empty pair of backquotes.
  if (items.empty()) {
    out += "- ";
    out += label;
    out += ": none\n";
    return;
  }
  append_code_bullet(out, label, join_code(items));
}

// The label tells the two cases apart: singular for a shared POI, plural for the list.
void append_poi_bullet(std::string& out, const std::optional<std::string>& shared_poi,
                       std::span<const std::string> pois) {
  if (shared_poi) {
    append_code_bullet(out, "POI", *shared_poi);
  } else {
    append_code_bullet(out, "POIs", join_code(pois));
  }
}

void append_row(std::string& out, std::span<const std::string> cells) {
  out += "|";
  for (const std::string& cell : cells) {
    out += " ";
    out += cell;
    out += " |";
  }
  out += "\n";
}

// This overload takes cells written in braces at the call, including temporaries, which live until
// the call is over.
void append_row(std::string& out, std::initializer_list<std::string_view> cells) {
  out += "|";
  for (std::string_view cell : cells) {
    out += " ";
    out += cell;
    out += " |";
  }
  out += "\n";
}

}  // namespace qx::combination_studies
