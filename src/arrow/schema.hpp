// Schema: the ordered fields of a table (name, type, nullable flag) and its
// key-value metadata. Field names need not be unique; a lookup by name takes
// the first field of that name.
//
// Metadata keeps its entries in the order they were first set and holds each
// key once; setting a present key replaces its value in place. That order is
// the order in which a written file stores the entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/data_type.hpp"

namespace qx::arrow {

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;

  friend bool operator==(const Field&, const Field&) = default;
};

class Metadata {
 public:
  Metadata() = default;
  // Entries in order; a repeated key keeps its first position and last value.
  Metadata(std::initializer_list<std::pair<std::string, std::string>> entries);

  void set(std::string key, std::string value);
  // Sets the entry only when the key is absent.
  void set_if_absent(std::string key, std::string value);
  const std::string* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  friend bool operator==(const Metadata&, const Metadata&) = default;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

class Schema {
 public:
  Schema() = default;
  explicit Schema(std::vector<Field> fields, Metadata metadata = {})
      : fields_(std::move(fields)), metadata_(std::move(metadata)) {}

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t num_fields() const { return fields_.size(); }
  const Field& field(std::size_t i) const { return fields_[i]; }
  const Metadata& metadata() const { return metadata_; }

  // Index of the first field named `name` (exact, case-sensitive).
  std::optional<std::size_t> index_of(std::string_view name) const;

  friend bool operator==(const Schema&, const Schema&) = default;

 private:
  std::vector<Field> fields_;
  Metadata metadata_;
};

}  // namespace qx::arrow
