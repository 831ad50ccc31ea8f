// One colour per sample name, shared by every plot that draws samples (the
// distributions stack and the pie), so that a sample has the same colour in
// every plot and every channel of a model. The colours follow the sorted
// list of the model's sample names (byte order): the k-th name takes
// palette entry k, names beyond the palette's length grey #888888. The
// artifacts of one model list the same sample names, so each plot finds the
// same list from its own artifact. A colour the plot configuration gives a
// sample by name (`sample_colors`) is taken over the palette's.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "viz_render/color.hpp"

namespace qx::viz_render {

class SampleColors {
 public:
  // `names` may hold repeats and any order; `palette` is a palette name;
  // `chosen` the colours given by name.
  SampleColors(std::vector<std::string> names, std::string_view palette, std::map<std::string, Color> chosen = {});

  // The colour of `name`; a name not in the list is grey.
  Color of(std::string_view name) const;

 private:
  std::vector<std::string> names_;  // sorted, without repeats
  std::vector<Color> palette_;
  std::map<std::string, Color, std::less<>> chosen_;
};

}  // namespace qx::viz_render
