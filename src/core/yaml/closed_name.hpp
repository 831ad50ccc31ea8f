// A record field that names one of a closed list (a palette, a tick
// direction, a grouping policy): any other name would be drawn or recorded
// as the default without a word, so it is refused, naming the nearest known
// one. For a record's `custom` field.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/nearest_name.hpp"
#include "core/yaml/record.hpp"

namespace qx::core::yaml {

template <class T>
auto closed_name(std::string T::*member, std::span<const std::string_view> known, std::string_view what) {
  return [member, known, what](Reader& r, const Node& n, T& out) {
    if (!read_value(r, n, out.*member)) return false;
    if (auto slip = unknown_name_among(what, out.*member, known)) return r.fail(n, *slip);
    return true;
  };
}

}  // namespace qx::core::yaml
