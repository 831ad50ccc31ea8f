// The element limit of converted plots; see element_limit.hpp.
#include "viz_render/element_limit.hpp"

namespace qx::viz_render {

namespace {

// One slot per thread, so a limit does not reach plots drawn on other threads.
thread_local ElementLimit* active = nullptr;

}  // namespace

ElementLimit::ElementLimit(std::size_t max_elements, Refusal refusal)
    : max_elements_(max_elements), refusal_(refusal) {
  active = this;
}

// Clears the slot rather than restoring an earlier limit, so two overlapping on one thread would
// leave none in force.
ElementLimit::~ElementLimit() { active = nullptr; }

// `refusal_` decides the kind of error; only the text is built here, with `least` quoted when
// above 0.
RenderError ElementLimit::refuse(std::size_t least) const {
  const std::string most = std::to_string(max_elements_);
  const std::string holds = least > 0 ? "holds at least " + std::to_string(least) + " SVG elements, more than the " +
                                            most + " the converter loads"
                                      : "holds more than " + most + " SVG elements, the most the converter loads";
  return refusal_(subject_ + " " + holds + "; render it as SVG or draw less of it");
}

ElementLimit* ElementLimit::current() { return active; }

}  // namespace qx::viz_render
