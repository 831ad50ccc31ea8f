// Display of reader failures and of node paths; see read_error.hpp.
#include "core/yaml/read_error.hpp"

namespace qx::core::yaml {

std::string ReadError::to_string() const {
  std::string out;
  if (!path.empty() && path != ".") out = path + ": ";
  out += message;
  if (position && !(position->line == 1 && position->column == 1)) {
    out += " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
  }
  return out;
}

const Path& Path::root() {
  static const Path kRoot(nullptr, {}, 0);
  return kRoot;
}

// The parent is written before its own segment, so the text grows from the root outwards: index 2
// under key fit gives "fit[2]", while an index directly under the root keeps the dot, as in
// ".[0]".
void Path::append(std::string& out) const {
  if (parent_ == nullptr) {
    out += '.';
    return;
  }
  if (index_plus_one_ != 0) {
    parent_->append(out);
    out += '[' + std::to_string(index_plus_one_ - 1) + ']';
    return;
  }
  // A key directly under the root drops the root's dot, giving "a" and then "a.b".
  if (parent_->parent_ != nullptr) {
    parent_->append(out);
    out += '.';
  }
  out += key_;
}

std::string Path::to_string() const {
  std::string out;
  append(out);
  return out;
}

}  // namespace qx::core::yaml
