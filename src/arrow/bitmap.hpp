// Bitmap: a packed sequence of bits, least significant bit first within each
// byte, as Arrow lays out validity bitmaps and Boolean values. Bit i lives in
// byte i / 8 at position i % 8; unused bits of the last byte are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::arrow {

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(std::size_t size, bool value);
  static Bitmap from_bools(const std::vector<bool>& bits);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool get(std::size_t i) const { return (bytes_[i >> 3] >> (i & 7)) & 1u; }
  void set(std::size_t i, bool value) {
    const auto mask = static_cast<std::uint8_t>(1u << (i & 7));
    if (value) {
      bytes_[i >> 3] |= mask;
    } else {
      bytes_[i >> 3] &= static_cast<std::uint8_t>(~mask);
    }
  }
  void push_back(bool value);
  void reserve(std::size_t bits) { bytes_.reserve((bits + 7) / 8); }
  // Appends `count` bits of `other` starting at `start`.
  void append(const Bitmap& other, std::size_t start, std::size_t count);
  void append_value(bool value, std::size_t count);
  // Number of set bits among [start, start + count).
  std::size_t count_set(std::size_t start, std::size_t count) const;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
};

}  // namespace qx::arrow
