// The renderer's error: nine variants in a fixed order, each displayed as
// its prefix followed directly by the payload's text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/variant_error.hpp"

namespace qx::viz_render {

class RenderError : public core::VariantError<RenderError, std::string, core::JsonError, core::IoError> {
 public:
  enum class Kind : std::uint8_t {
    UnknownKind = 0,      // an artifact kind the renderer does not know
    Deserialization = 1,  // the artifact JSON could not be read into its record
    Config = 2,           // the plot configuration text could not be read
    Font = 3,             // an embedded font face could not be parsed ("InvalidFont")
    Layout = 4,           // a record whose lists are too short for the plot
    Io = 5,               // the output file could not be written
    PngEncoding = 6,      // SVG parsing, pixmap creation or PNG encoding failed
    PdfConversion = 7,    // SVG parsing or PDF conversion failed
    UnknownFormat = 8,    // an output format the renderer does not write
  };

  static RenderError unknown_kind(std::string text);
  // The payload is the format as given; the display lists the formats.
  static RenderError unknown_format(std::string format);
  static RenderError deserialization(core::JsonError error);
  // The reading failure of an artifact reader: its JSON error, or (for a
  // failure of another kind) its message without a position.
  static RenderError from_reading(const core::CoreError& error);
  static RenderError config(std::string message);
  static RenderError font(std::string message);
  static RenderError layout(std::string message);
  static RenderError io(core::IoError error);
  static RenderError png_encoding(std::string message);
  static RenderError pdf_conversion(std::string message);

  // The payload's own display text.
  std::string payload_text() const;
  // "unknown artifact kind: {}", "deserialization error: {}", ...
  std::string to_string() const;

  const core::JsonError* as_json() const { return get_if<core::JsonError>(); }
  const core::IoError* as_io() const { return get_if<core::IoError>(); }

 private:
  RenderError(Kind kind, Payload payload) : VariantError(kind, std::move(payload)) {}
};

template <class T>
using RenderResult = std::expected<T, RenderError>;

inline std::unexpected<RenderError> fail(RenderError e) { return std::unexpected<RenderError>(std::move(e)); }

}  // namespace qx::viz_render
