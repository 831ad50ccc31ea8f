// One-line and expanded debug renderings; see debug_form.hpp.
#include "core/debug_form.hpp"

#include "core/error.hpp"

namespace qx::core {

DebugForm DebugForm::atom(std::string text) {
  DebugForm f;
  f.name_ = std::move(text);
  return f;
}

DebugForm DebugForm::text(std::string_view s) { return atom(debug_quote(s)); }

DebugForm DebugForm::number(std::uint64_t n) { return atom(std::to_string(n)); }

DebugForm DebugForm::tuple(std::string name, std::vector<DebugForm> items) {
  DebugForm f;
  f.shape_ = Shape::Tuple;
  f.name_ = std::move(name);
  f.children_.reserve(items.size());
  // Tuple items carry an empty name, which write() skips, so both shapes share one child type.
  for (auto& item : items) f.children_.emplace_back(std::string(), std::move(item));
  return f;
}

DebugForm DebugForm::record(std::string name, std::vector<std::pair<std::string, DebugForm>> fields) {
  DebugForm f;
  f.shape_ = Shape::Record;
  f.name_ = std::move(name);
  f.children_ = std::move(fields);
  return f;
}

// Appends to out and calls itself for each child, four blanks deeper. An atom ends after its text,
// so expanding a parent leaves that text as it is.
void DebugForm::write(std::string& out, bool expand, std::size_t indent) const {
  out += name_;
  if (shape_ == Shape::Atom) return;
  const bool record = shape_ == Shape::Record;
  out += record ? " {" : "(";
  for (std::size_t i = 0; i < children_.size(); ++i) {
    const auto& [field, value] = children_[i];
    if (expand) {
      out += '\n';
      out.append(indent + 4, ' ');
    } else {
      // The blank after the opening bracket belongs to records alone: Name { a: 1, b: 2 } against
      // Name(1, 2).
      out += i == 0 ? (record ? " " : "") : ", ";
    }
    if (record) {
      out += field;
      out += ": ";
    }
    value.write(out, expand, indent + 4);
    if (expand) out += ',';
  }
  // The closing bracket goes back to this value's own indent, not its children's. Without children
  // both branches are skipped, which gives Name {} or Name() in either rendering.
  if (expand && !children_.empty()) {
    out += '\n';
    out.append(indent, ' ');
  } else if (record && !children_.empty()) {
    out += ' ';
  }
  out += record ? "}" : ")";
}

std::string DebugForm::one_line() const {
  std::string out;
  write(out, false, 0);
  return out;
}

std::string DebugForm::expanded() const {
  std::string out;
  write(out, true, 0);
  return out;
}

}  // namespace qx::core
