// What an artifact says when the fit it was drawn from held the parameter
// of interest (a blinded report whose remaining channels do not determine
// it): its name, the value it was held at and why, written under
// "poi_held".
#pragma once

#include <string>

#include "core/json/value.hpp"

namespace qx::viz {

struct HeldPoi {
  std::string name;
  double value = 0.0;
  std::string reason;

  bool operator==(const HeldPoi&) const = default;
};

core::json::Value held_poi_value(const HeldPoi& held);

}  // namespace qx::viz
