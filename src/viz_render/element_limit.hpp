// The most SVG elements a plot may hold, for output the converters must
// load: librsvg refuses a document of more than a million XML elements, and
// only after the whole document has been written and parsed. Within the
// scope of an ElementLimit, each canvas made on the thread counts what it
// is given and stops taking elements beyond the limit, and its finish()
// fails with the limit's refusal; the plots of many panels stop drawing
// once the limit is passed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "viz_render/render_error.hpp"

namespace qx::viz_render {

// The most XML elements librsvg loads from one document.
inline constexpr std::size_t kMaxConvertibleElements = 1000000;

class ElementLimit {
 public:
  using Refusal = RenderError (*)(std::string message);

  // REQUIRES: no other ElementLimit lives on this thread.
  ElementLimit(std::size_t max_elements, Refusal refusal);
  ~ElementLimit();
  ElementLimit(const ElementLimit&) = delete;
  ElementLimit& operator=(const ElementLimit&) = delete;

  std::size_t max_elements() const { return max_elements_; }
  // What is drawn, as refusals name it: "the plot" unless the artifact's
  // size is known ("the plot of 10000 channels").
  void set_subject(std::string subject) { subject_ = std::move(subject); }
  // The refusal of a plot that holds at least `least` elements, known
  // before drawing; with 0, of one found over the limit while drawing.
  RenderError refuse(std::size_t least = 0) const;

  // The limit in force on this thread, if any.
  static ElementLimit* current();

 private:
  std::size_t max_elements_;
  Refusal refusal_;
  std::string subject_ = "the plot";
};

}  // namespace qx::viz_render
