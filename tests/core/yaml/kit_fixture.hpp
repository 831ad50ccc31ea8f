// Small record types for the configuration-reader tests: `One<T>` holds one
// required value under the key `v`, so that a row of a table is the text after
// "v: " and the outcome (value or the full message with path and position).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/yaml/record.hpp"

namespace qx::core::yaml::kit_test {

template <class T>
struct One {
  T v{};
};

template <class T>
const Record<One<T>>& yaml_describe(Tag<One<T>>) {
  static const auto r = record<One<T>>("struct One").field("v", &One<T>::v);
  return r;
}

// The message of a failed read of `text` as T ("" when it reads).
template <class T>
std::string read_error(std::string_view text) {
  auto r = read_document<T>(text);
  if (r) return "";
  return r.error().to_string();
}

// The value of `v` read from "v: <text>"; the test fails when it does not read.
template <class T>
std::optional<T> read_v(std::string_view text) {
  auto r = read_document<One<T>>("v: " + std::string(text));
  EXPECT_TRUE(r.has_value()) << "v: " << text << " -> " << (r ? "" : r.error().to_string());
  if (!r) return std::nullopt;
  return r->v;
}

template <class T>
std::string v_error(std::string_view text) {
  return read_error<One<T>>("v: " + std::string(text));
}

}  // namespace qx::core::yaml::kit_test
