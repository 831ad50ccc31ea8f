/*
 * Builds each error as a kind with its payload and turns it back into text. The factories fix the
 * pairing: a JsonError for Deserialization, an IoError for Io, a string for the other kinds.
 * Reading goes the other way, with payload_text looking at the type held and to_string at the
 * kind.
 */
#include "viz_render/render_error.hpp"

namespace qx::viz_render {

RenderError RenderError::unknown_kind(std::string text) { return {Kind::UnknownKind, std::move(text)}; }
RenderError RenderError::unknown_format(std::string format) { return {Kind::UnknownFormat, std::move(format)}; }
RenderError RenderError::deserialization(core::JsonError error) { return {Kind::Deserialization, std::move(error)}; }
RenderError RenderError::config(std::string message) { return {Kind::Config, std::move(message)}; }
RenderError RenderError::font(std::string message) { return {Kind::Font, std::move(message)}; }
RenderError RenderError::layout(std::string message) { return {Kind::Layout, std::move(message)}; }
RenderError RenderError::io(core::IoError error) { return {Kind::Io, std::move(error)}; }
RenderError RenderError::png_encoding(std::string message) { return {Kind::PngEncoding, std::move(message)}; }
RenderError RenderError::pdf_conversion(std::string message) { return {Kind::PdfConversion, std::move(message)}; }

RenderError RenderError::from_reading(const core::CoreError& error) {
  if (const core::JsonError* json = error.as_json()) return deserialization(*json);
  // The zeros fill the position fields, so that as_json() finds a JsonError whichever way the
  // reading failed.
  return deserialization(core::JsonError{error.payload_text(), 0, 0});
}

std::string RenderError::payload_text() const {
  if (const auto* json = std::get_if<core::JsonError>(&payload())) return json->to_string();
  if (const auto* io = std::get_if<core::IoError>(&payload())) return io->to_string();
  // The string is the last of the three alternatives; a fourth would need its own test above, or
  // std::get throws here.
  return std::get<std::string>(payload());
}

std::string RenderError::to_string() const {
  // Stays empty for a kind without a case below, which would then show its payload alone.
  const char* prefix = "";
  switch (kind()) {
    case Kind::UnknownKind:
      prefix = "unknown artifact kind: ";
      break;
    case Kind::Deserialization:
      prefix = "deserialization error: ";
      break;
    case Kind::Config:
      prefix = "config error: ";
      break;
    case Kind::Font:
      prefix = "font error: ";
      break;
    case Kind::Layout:
      prefix = "layout error: ";
      break;
    case Kind::Io:
      prefix = "io error: ";
      break;
    case Kind::PngEncoding:
      prefix = "PNG encoding error: ";
      break;
    case Kind::PdfConversion:
      prefix = "PDF conversion error: ";
      break;
    case Kind::UnknownFormat:
      break;
  }
  // The payload stands inside the sentence here, so a prefix is not enough: "gif" gives "unknown
  // output format 'gif': ...".
  if (kind() == Kind::UnknownFormat) {
    return "unknown output format '" + payload_text() +
           "': the output file's extension names the format, one of svg, png, pdf";
  }
  return prefix + payload_text();
}

}  // namespace qx::viz_render
