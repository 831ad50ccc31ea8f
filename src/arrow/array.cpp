// Arrays: construction from plain values, slices and typed access; see
// array.hpp.
#include "arrow/array.hpp"

#include <cstring>

namespace qx::arrow {

namespace {

// Must agree with type_of() below: values() compares this tag and names the type from the other. A
// new element type needs a line in both and in the two lists of instantiations.
template <class T>
constexpr TypeKind kind_of() {
  if constexpr (std::is_same_v<T, std::int32_t>) return TypeKind::Int32;
  if constexpr (std::is_same_v<T, std::int64_t>) return TypeKind::Int64;
  if constexpr (std::is_same_v<T, std::uint8_t>) return TypeKind::UInt8;
  if constexpr (std::is_same_v<T, float>) return TypeKind::Float32;
  if constexpr (std::is_same_v<T, double>) return TypeKind::Float64;
}

template <class T>
DataType type_of() {
  if constexpr (std::is_same_v<T, std::int32_t>) return DataType::int32();
  if constexpr (std::is_same_v<T, std::int64_t>) return DataType::int64();
  if constexpr (std::is_same_v<T, std::uint8_t>) return DataType::uint8();
  if constexpr (std::is_same_v<T, float>) return DataType::float32();
  if constexpr (std::is_same_v<T, double>) return DataType::float64();
}

// `length` must be set before the call, since the nulls are counted against it: flags {1, 0, 1} on
// 3 rows give 3 - 2 = 1 null. No flags means no nulls, and flags that are all set are dropped
// again, so either way the bitmap is empty when nothing is null.
void set_validity(ArrayData& d, const std::vector<bool>& validity) {
  if (validity.empty()) return;
  d.validity = Bitmap::from_bools(validity);
  d.null_count = d.length - d.validity.count_set(0, d.length);
  if (d.null_count == 0) d.validity = Bitmap();
}

// One empty block shared by all default arrays. `fixed` is set explicitly so that values<double>()
// finds the alternative it asks for.
std::shared_ptr<const ArrayData> empty_float64() {
  static const auto data = [] {
    auto d = std::make_shared<ArrayData>();
    d->type = DataType::float64();
    d->fixed = Values<double>();
    return std::shared_ptr<const ArrayData>(std::move(d));
  }();
  return data;
}

}  // namespace

// A default array is a Float64 array of length 0, so the accessors have data to read and need no
// null check.
Array::Array() : Array(empty_float64()) {}

// `data` is moved from first, so the length and null count are read through data_, which has to be
// declared before them. The pointer must not be null.
Array::Array(std::shared_ptr<const ArrayData> data)
    : data_(std::move(data)), length_(data_->length), null_count_(data_->null_count) {}

template <class T>
Array Array::from_values(std::vector<T> values, const std::vector<bool>& validity) {
  auto d = std::make_shared<ArrayData>();
  d->type = type_of<T>();
  d->length = values.size();
  d->fixed = Values<T>(values.begin(), values.end());
  set_validity(*d, validity);
  return Array(std::move(d));
}

// The template body is in this source file, so other files can link only against the types listed
// here.
template Array Array::from_values(std::vector<std::int32_t>, const std::vector<bool>&);
template Array Array::from_values(std::vector<std::int64_t>, const std::vector<bool>&);
template Array Array::from_values(std::vector<std::uint8_t>, const std::vector<bool>&);
template Array Array::from_values(std::vector<float>, const std::vector<bool>&);
template Array Array::from_values(std::vector<double>, const std::vector<bool>&);

Array Array::from_booleans(const std::vector<bool>& values, const std::vector<bool>& validity) {
  auto d = std::make_shared<ArrayData>();
  d->type = DataType::boolean();
  d->length = values.size();
  d->bits = Bitmap::from_bools(values);
  set_validity(*d, validity);
  return Array(std::move(d));
}

// Row i is the text between offsets i and i + 1, so there is one offset more than rows: "ab", "",
// "c" give 0, 2, 2, 3 over the characters "abc". Offsets are 64-bit whichever string type is
// passed, and a null row still stores its text.
Array Array::from_strings(std::span<const std::string> values, const std::vector<bool>& validity, DataType type) {
  auto d = std::make_shared<ArrayData>();
  d->type = std::move(type);
  d->length = values.size();
  d->offsets.reserve(values.size() + 1);
  d->offsets.push_back(0);
  std::size_t total = 0;
  for (const auto& v : values) total += v.size();
  d->chars.reserve(total);
  for (const auto& v : values) {
    d->chars.insert(d->chars.end(), v.begin(), v.end());
    d->offsets.push_back(static_cast<std::int64_t>(d->chars.size()));
  }
  set_validity(*d, validity);
  return Array(std::move(d));
}

// The keys are checked here once, so strings() can hand them out without a range check. With 3
// values the valid keys are 0 to 2, and a key of 3 is an error that names its row.
TableResult<Array> Array::make_dictionary(DataType key_type, std::vector<std::int32_t> keys, Array values,
                                          const std::vector<bool>& validity) {
  if (!values.type().is_string()) {
    return table_fail("dictionary values must be Utf8 or LargeUtf8, got " + values.type().name());
  }
  const auto size = static_cast<std::int64_t>(values.length());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool valid = validity.empty() || validity[i];
    if (valid && (keys[i] < 0 || keys[i] >= size)) {
      return table_fail("dictionary key " + std::to_string(keys[i]) + " at row " + std::to_string(i) +
                        " is outside the " + std::to_string(size) + " dictionary values");
    }
    // A null row may arrive with any key. Storing 0 keeps an out-of-range number out of the array,
    // where code that ignores validity would use it as an index.
    if (!valid) keys[i] = 0;
  }
  auto d = std::make_shared<ArrayData>();
  // Reads the type of `values` before the move below empties it. The keys are stored as 32-bit
  // integers whatever `key_type` says.
  d->type = DataType::dictionary(std::move(key_type), values.type());
  d->length = keys.size();
  d->fixed = Values<std::int32_t>(keys.begin(), keys.end());
  d->dictionary = std::make_shared<const Array>(std::move(values));
  set_validity(*d, validity);
  return Array(std::move(d));
}

// Keeps type, length and nulls but no values; asking for values gives the "not decoded" error from
// wrong_type().
Array Array::opaque(DataType type, std::size_t length, const std::vector<bool>& validity) {
  auto d = std::make_shared<ArrayData>();
  d->type = std::move(type);
  d->length = length;
  set_validity(*d, validity);
  return Array(std::move(d));
}

// Shares the data and only moves the window, so it costs no copy of the values. The offset counts
// from this window: slice(2, 5).slice(1, 3) starts at row 3 of the data. Nothing is clamped, so
// the caller keeps offset + length within this array.
Array Array::slice(std::size_t offset, std::size_t length) const {
  Array out = *this;
  out.offset_ = offset_ + offset;
  out.length_ = length;
  // The bitmap covers the whole data, so the nulls are counted again for the new window, from its
  // absolute start.
  out.null_count_ = data_->validity.empty() ? 0 : length - data_->validity.count_set(out.offset_, length);
  return out;
}

ArrowError Array::wrong_type(const char* wanted) const {
  if (type().kind() == TypeKind::Opaque) {
    return ArrowError{"values of type " + type().name() + " are not decoded"};
  }
  return ArrowError{std::string("cannot read ") + wanted + " values from an array of type " + type().name()};
}

template <class T>
TableResult<std::span<const T>> Array::values() const {
  // Must come before std::get, which throws when the variant holds another type. A dictionary
  // array is refused here even for 32-bit integers; its keys come from dictionary_keys().
  if (type().kind() != kind_of<T>()) return std::unexpected(wrong_type(type_of<T>().name().c_str()));
  const auto& v = std::get<Values<T>>(data_->fixed);
  // A view, not a copy: it stays valid while some array still shares the data. Null rows are
  // included with whatever value they store.
  return std::span<const T>(v.data() + offset_, length_);
}

template TableResult<std::span<const std::int32_t>> Array::values() const;
template TableResult<std::span<const std::int64_t>> Array::values() const;
template TableResult<std::span<const std::uint8_t>> Array::values() const;
template TableResult<std::span<const float>> Array::values() const;
template TableResult<std::span<const double>> Array::values() const;

TableResult<BooleanValues> Array::booleans() const {
  if (type().kind() != TypeKind::Boolean) return std::unexpected(wrong_type("Boolean"));
  return BooleanValues(&data_->bits, offset_, length_);
}

TableResult<StringValues> Array::strings() const {
  if (!type().is_string()) return std::unexpected(wrong_type("Utf8"));
  if (data_->dictionary) {
    // Two windows apply: the offset of the dictionary, which may itself be a slice, shifts the
    // text offsets, and the offset of this array shifts the keys.
    const ArrayData& texts = data_->dictionary->data();
    const auto& keys = std::get<Values<std::int32_t>>(data_->fixed);
    return StringValues(texts.offsets.data() + data_->dictionary->offset(), texts.chars.data(), length_,
                        keys.data() + offset_);
  }
  // Only the offsets are shifted; they hold positions from the start of `chars`, so that pointer
  // stays at the beginning.
  return StringValues(data_->offsets.data() + offset_, data_->chars.data(), length_);
}

// The keys are positions in the array returned by dictionary_values(), limited to this window; a
// null row shows key 0.
TableResult<std::span<const std::int32_t>> Array::dictionary_keys() const {
  if (type().kind() != TypeKind::Dictionary) return std::unexpected(wrong_type("Dictionary"));
  const auto& v = std::get<Values<std::int32_t>>(data_->fixed);
  return std::span<const std::int32_t>(v.data() + offset_, length_);
}

TableResult<Array> Array::dictionary_values() const {
  if (type().kind() != TypeKind::Dictionary) return std::unexpected(wrong_type("Dictionary"));
  // Returns the whole dictionary even for a slice, since the keys still refer to all of it.
  return *data_->dictionary;
}

}  // namespace qx::arrow
