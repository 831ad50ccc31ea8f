/*
 * Gives a sample the colour chosen for its name, else the palette entry at the name's rank among
 * the sorted names, else grey.
 */
#include "viz_render/sample_colors.hpp"

#include <algorithm>

namespace qx::viz_render {

namespace {
constexpr Color kBeyondPalette = rgb(0x88, 0x88, 0x88);
}  // namespace

SampleColors::SampleColors(std::vector<std::string> names, std::string_view palette,
                           std::map<std::string, Color> chosen)
    : names_(std::move(names)), palette_(palette_colors(palette)), chosen_(chosen.begin(), chosen.end()) {
  // unique drops only neighbouring repeats and of() searches by halves, so the sort comes first:
  // b, a, b becomes a, b and b takes entry 1.
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

Color SampleColors::of(std::string_view name) const {
  if (const auto it = chosen_.find(name); it != chosen_.end()) return it->second;
  const auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) return kBeyondPalette;
  const auto k = static_cast<std::size_t>(it - names_.begin());
  return k < palette_.size() ? palette_[k] : kBeyondPalette;
}

}  // namespace qx::viz_render
