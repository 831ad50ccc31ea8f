// Array: one column of a record batch, an immutable view (offset, length) of
// shared column storage, so that slicing a decoded column into batches copies
// nothing. Every array may carry a validity bitmap; a position whose bit is
// clear is null and its value slot holds a filler (zero, false or "").
//
// Storage per type (ArrayData):
//   Boolean                       values packed in a Bitmap
//   Int32, Int64, UInt8,
//   Float32, Float64              one Values<T> of fixed-width values
//   Utf8, LargeUtf8               offsets (length + 1) into one byte buffer;
//                                 or shared texts: Int32 keys (one per row)
//                                 into `dictionary`, a plain text array, so
//                                 that a text many rows repeat is held once
//   Dictionary(K, Utf8|LargeUtf8) Int32 keys into a shared string array
//   Opaque                        length and validity only; values not decoded
//
// Reading values checks the type: asking an array for values of another type,
// or for the values of an opaque array, is an ArrowError.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arrow/bitmap.hpp"
#include "arrow/buffer.hpp"
#include "arrow/data_type.hpp"
#include "arrow/table_error.hpp"

namespace qx::arrow {

class Array;

// The storage an Array views. Built once by a decoder or a builder, then
// shared read-only.
struct ArrayData {
  DataType type;
  std::size_t length = 0;
  std::size_t null_count = 0;
  Bitmap validity;  // empty when null_count is 0
  Bitmap bits;      // Boolean values
  std::variant<std::monostate, Values<std::int32_t>, Values<std::int64_t>, Values<std::uint8_t>, Values<float>,
               Values<double>>
      fixed;                                // numeric values; Dictionary keys as int32
  Values<std::int64_t> offsets;             // strings: length + 1 entries, first 0
  Values<char> chars;                       // strings: the concatenated bytes
  std::shared_ptr<const Array> dictionary;  // Dictionary, shared texts: the values keys point into
};

// Boolean values of an array, indexed from the array's start.
class BooleanValues {
 public:
  BooleanValues(const Bitmap* bits, std::size_t offset, std::size_t length)
      : bits_(bits), offset_(offset), length_(length) {}
  std::size_t size() const { return length_; }
  bool operator[](std::size_t i) const { return bits_->get(offset_ + i); }

 private:
  const Bitmap* bits_;
  std::size_t offset_;
  std::size_t length_;
};

// Texts of a Utf8 or LargeUtf8 array, indexed from the array's start. With
// `keys`, row i is text keys[i] of the offsets and bytes given.
class StringValues {
 public:
  StringValues(const std::int64_t* offsets, const char* chars, std::size_t length,
               const std::int32_t* keys = nullptr)
      : offsets_(offsets), chars_(chars), length_(length), keys_(keys) {}
  std::size_t size() const { return length_; }
  std::string_view operator[](std::size_t i) const {
    const std::size_t at = keys_ != nullptr ? static_cast<std::size_t>(keys_[i]) : i;
    return {chars_ + offsets_[at], static_cast<std::size_t>(offsets_[at + 1] - offsets_[at])};
  }

 private:
  const std::int64_t* offsets_;
  const char* chars_;
  std::size_t length_;
  const std::int32_t* keys_;
};

class Array {
 public:
  // An empty Float64 array.
  Array();
  explicit Array(std::shared_ptr<const ArrayData> data);

  // Builders of arrays from plain values. `validity` is empty (no nulls) or
  // holds one flag per value, true where the value is present.
  template <class T>
  static Array from_values(std::vector<T> values, const std::vector<bool>& validity = {});
  static Array from_booleans(const std::vector<bool>& values, const std::vector<bool>& validity = {});
  // Utf8 by default; LargeUtf8 when `type` says so.
  static Array from_strings(std::span<const std::string> values, const std::vector<bool>& validity = {},
                            DataType type = DataType::utf8());
  // Keys (one per row) into `values` (a Utf8 or LargeUtf8 array); the type is
  // Dictionary(key_type, values' type). Fails on a key outside the values.
  static TableResult<Array> make_dictionary(DataType key_type, std::vector<std::int32_t> keys, Array values,
                                            const std::vector<bool>& validity = {});
  // An array of a type whose values are not held.
  static Array opaque(DataType type, std::size_t length, const std::vector<bool>& validity = {});

  const DataType& type() const { return data_->type; }
  std::size_t length() const { return length_; }
  std::size_t null_count() const { return null_count_; }
  bool is_valid(std::size_t i) const { return data_->validity.empty() || data_->validity.get(offset_ + i); }
  bool is_null(std::size_t i) const { return !is_valid(i); }

  // The rows [offset, offset + length) without copying. REQUIRES: in range.
  Array slice(std::size_t offset, std::size_t length) const;

  // Values of the fixed-width kinds: T is int32_t (Int32), int64_t (Int64),
  // uint8_t (UInt8), float (Float32) or double (Float64).
  template <class T>
  TableResult<std::span<const T>> values() const;
  TableResult<BooleanValues> booleans() const;
  // Utf8 and LargeUtf8.
  TableResult<StringValues> strings() const;
  // Dictionary: the keys of this array's rows and the array they index.
  TableResult<std::span<const std::int32_t>> dictionary_keys() const;
  TableResult<Array> dictionary_values() const;

  // Storage access for the table operations in this library.
  const ArrayData& data() const { return *data_; }
  const std::shared_ptr<const ArrayData>& shared_data() const { return data_; }
  std::size_t offset() const { return offset_; }

 private:
  ArrowError wrong_type(const char* wanted) const;

  std::shared_ptr<const ArrayData> data_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
  std::size_t null_count_ = 0;
};

}  // namespace qx::arrow
