// Fields, metadata and schemas; see schema.hpp.
#include "arrow/schema.hpp"

namespace qx::arrow {

// Keeps metadata as a plain list searched from the front, which preserves order at the cost of
// linear lookups; set() and set_if_absent() look for the key before appending, so keys stay
// unique. Schema lookup scans its fields the same way and returns the first match.
Metadata::Metadata(std::initializer_list<std::pair<std::string, std::string>> entries) {
  for (const auto& [k, v] : entries) set(k, v);
}

void Metadata::set(std::string key, std::string value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void Metadata::set_if_absent(std::string key, std::string value) {
  if (!contains(key)) entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* Metadata::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

std::optional<std::size_t> Schema::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace qx::arrow
