#include "viz_render/sample_colors.hpp"

#include <algorithm>

namespace qx::viz_render {

namespace {
constexpr Color kBeyondPalette = rgb(0x88, 0x88, 0x88);
}  // namespace

SampleColors::SampleColors(std::vector<std::string> names, std::string_view palette)
    : names_(std::move(names)), palette_(palette_colors(palette)) {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

Color SampleColors::of(std::string_view name) const {
  const auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) return kBeyondPalette;
  const auto k = static_cast<std::size_t>(it - names_.begin());
  return k < palette_.size() ? palette_[k] : kBeyondPalette;
}

}  // namespace qx::viz_render
