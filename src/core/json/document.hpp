// Whole-document entry points of the typed readers: one value of type T,
// then nothing but whitespace. Failures are CoreError::json with the
// reader's message and position ("{message} at line L column C").
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "core/json/value_reader.hpp"

namespace qx::core::json {

// Reads a document held as UTF-8 text.
template <class T>
CoreResult<T> from_json_text(std::string_view text, ReaderOptions options = {}) {
  options.form = InputForm::Text;
  Reader reader(text, options);
  T out{};
  if (!read_value(reader, out) || !reader.end_document()) return fail(CoreError::json(reader.error()));
  return out;
}

// Reads a document held as raw bytes; every string read must be UTF-8.
template <class T>
CoreResult<T> from_json_bytes(std::span<const std::uint8_t> bytes, ReaderOptions options = {}) {
  options.form = InputForm::Bytes;
  Reader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
  T out{};
  if (!read_value(reader, out) || !reader.end_document()) return fail(CoreError::json(reader.error()));
  return out;
}

// The same over bytes held in a string (a file read whole).
template <class T>
CoreResult<T> from_json_bytes(std::string_view bytes, ReaderOptions options = {}) {
  return from_json_bytes<T>(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), options);
}

// Options of a reader over the text of an already parsed value: errors carry
// no position and doubles come back exactly.
ReaderOptions parsed_value_options();

// Reads T from an already parsed value, by the same rules; errors have no
// position (line 0).
template <class T>
CoreResult<T> from_json_value(const Value& value) {
  const std::string text = value_to_reader_text(value);
  Reader reader(text, parsed_value_options());
  T out{};
  if (!read_value(reader, out)) return fail(CoreError::json(reader.error()));
  return out;
}

}  // namespace qx::core::json
