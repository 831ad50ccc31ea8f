// A kink of an objective: a point where it is V-shaped (not differentiable)
// along one parameter, as piecewise interpolations make a likelihood at their
// joints. An objective that knows its kinks hands them to the minimiser,
// which then looks for them only there and, before it reports a minimum,
// tries the other side of each one: points beyond it inside a run, and a
// whole search again from the far side where the cost falls beyond the
// joint (inference/optimize/joint_search.hpp).
//
// A site may also be smooth (`kinked` false): a joint where the objective is
// differentiable but may still hold one minimum on each side, as the
// polynomial interpolations with different up and down variations make it.
// The minimiser tries the other side of those too, and never holds a
// parameter there.
#pragma once

#include <cstddef>

namespace qx::inference {

struct KinkSite {
  std::size_t index = 0;  // the parameter
  double at = 0.0;        // its value at the joint
  bool kinked = true;     // V-shaped there (false: smooth, but two-sided)
};

}  // namespace qx::inference
