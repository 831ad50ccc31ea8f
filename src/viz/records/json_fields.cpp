/*
 * Reads JSON numbers, lists and five-element arrays into C++ values through one streaming reader.
 * Two templates hold the loops, one for lists of free length and one for exactly five elements,
 * and take the element reader as an argument, so nested shapes come from passing one reader to
 * another. Each function returns false once the reader has failed, and callers must stop there,
 * since the output may be partly filled.
 */
#include "viz/records/json_fields.hpp"

#include <limits>

#include "core/json/record.hpp"

namespace qx::viz {

using core::json::Reader;
using core::json::Token;

namespace {

constexpr const char* kArray5 = "an array of length 5";

template <class E, class ReadElement>
bool read_list(Reader& r, std::vector<E>& out, ReadElement read_element) {
  Token kind;
  // Peeking first lets a wrong type be reported as "a sequence" before anything is consumed.
  if (!r.peek(kind)) return false;
  if (kind != Token::Array) return r.invalid_type("a sequence");
  if (!r.begin_array()) return false;
  out.clear();
  bool more = false;
  while (r.next_element(more) && more) {
    // The element is created first and read in place, so a failed read leaves a partial last
    // element in out.
    out.emplace_back();
    if (!read_element(r, out.back())) return false;
  }
  // The loop ends both at the end of the list and on a reader error; failed() tells them apart.
  return !r.failed() && r.end_array();
}

template <class E, class ReadElement>
bool read_array5(Reader& r, std::array<E, 5>& out, ReadElement read_element) {
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind != Token::Array) return r.invalid_type(kArray5);
  if (!r.begin_array()) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) {
      // For [1, 2, 3] the loop stops at i = 3 and reports "invalid length 3".
      return r.end_array() && r.fail("invalid length " + std::to_string(i) + ", expected " + kArray5);
    }
    if (!read_element(r, out[i])) return false;
  }
  return r.end_fixed_array(5);
}

bool read_i32(Reader& r, std::int32_t& out) { return core::json::read_value(r, out); }

}  // namespace

bool json_read_f64(Reader& r, double& out) {
  Token kind;
  if (!r.peek(kind)) return false;
  // Null has to be consumed here, or the next read would meet it again.
  if (kind == Token::Null) {
    out = std::numeric_limits<double>::quiet_NaN();
    return r.read_null();
  }
  return r.read_f64(out);
}

bool json_read_f64_vec(Reader& r, std::vector<double>& out) { return read_list(r, out, json_read_f64); }

bool json_read_f64_rows(Reader& r, std::vector<std::vector<double>>& out) {
  return read_list(r, out, json_read_f64_vec);
}

bool json_read_optional_f64_matrix(Reader& r, std::optional<std::vector<std::vector<double>>>& out) {
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind == Token::Null) {
    out.reset();
    return r.read_null();
  }
  out.emplace();
  return json_read_f64_rows(r, *out);
}

bool json_read_f64_array5(Reader& r, std::array<double, 5>& out) { return read_array5(r, out, json_read_f64); }

bool json_read_int_array5(Reader& r, std::array<std::int32_t, 5>& out) { return read_array5(r, out, read_i32); }

bool json_read_f64_matrix(Reader& r, std::array<std::vector<double>, 5>& out) {
  return read_array5(r, out, json_read_f64_vec);
}

}  // namespace qx::viz
