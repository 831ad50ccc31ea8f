// Reader and JSON value of the channels an artifact's fit saw.
#include "viz/records/fit_regions.hpp"

#include <algorithm>

#include "core/json/record.hpp"
#include "core/json/value_builders.hpp"

namespace qx::viz {

// Without a list the answer is true for every name, even one the model does not have.
bool FitRegions::saw(const std::string& channel) const {
  return !channels || std::find(channels->begin(), channels->end(), channel) != channels->end();
}

core::json::Value fit_regions_value(const FitRegions& regions) {
  if (!regions.channels) return nullptr;
  return core::json::string_array(*regions.channels);
}

// Assigns out only on success, so a failed read leaves the caller's value as it was.
bool read_fit_regions(core::json::Reader& r, std::optional<FitRegions>& out) {
  core::json::Token kind;
  if (!r.peek(kind)) return false;
  if (kind == core::json::Token::Null) {
    if (!r.read_null()) return false;
    out = FitRegions{};
    return true;
  }
  // Taken before the list is read, so the errors below point at its start and not past its end.
  const std::size_t start = r.offset();
  std::vector<std::string> names;
  if (!core::json::read_value(r, names)) return false;
  if (names.empty()) {
    return r.fail_at(start, "fit_regions is an empty list: a fit sees at least one channel (null: every channel)");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return r.fail_at(start, "fit_regions names an empty channel");
    // Looks for the name among those before it. For SR, CR, SR the third finds the first, so the
    // result is not the end of the searched range and the read fails.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      return r.fail_at(start, "fit_regions names the channel `" + names[i] + "` twice");
    }
  }
  out = FitRegions{std::move(names)};
  return true;
}

}  // namespace qx::viz
