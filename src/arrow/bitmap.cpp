// Packed bits; see bitmap.hpp.
#include "arrow/bitmap.hpp"

#include <bit>

namespace qx::arrow {

Bitmap::Bitmap(std::size_t size, bool value) : bytes_((size + 7) / 8, value ? 0xFF : 0x00), size_(size) {
  // Clears the unused high bits of the last byte: size 10 leaves 2 bits in use, so the byte
  // becomes 3. push_back depends on this, since it writes nothing for a false bit.
  if (value && (size & 7) != 0) bytes_.back() = static_cast<std::uint8_t>((1u << (size & 7)) - 1);
}

Bitmap Bitmap::from_bools(const std::vector<bool>& bits) {
  Bitmap out(bits.size(), false);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out.set(i, true);
  }
  return out;
}

void Bitmap::push_back(bool value) {
  if ((size_ & 7) == 0) bytes_.push_back(0);
  ++size_;
  if (value) set(size_ - 1, true);
}

void Bitmap::append_value(bool value, std::size_t count) {
  // Fill the partial byte bit by bit, whole bytes at once, then the tail.
  while (count > 0 && (size_ & 7) != 0) {
    push_back(value);
    --count;
  }
  const std::size_t whole = count / 8;
  bytes_.insert(bytes_.end(), whole, value ? 0xFF : 0x00);
  size_ += whole * 8;
  for (std::size_t i = 0; i < count % 8; ++i) push_back(value);
}

void Bitmap::append(const Bitmap& other, std::size_t start, std::size_t count) {
  // Whole bytes can be copied only when both positions are byte-aligned. The tail still goes bit
  // by bit, so that bits of `other` beyond the range do not leak into the unused ones.
  if ((size_ & 7) == 0 && (start & 7) == 0) {
    const std::size_t whole = count / 8;
    bytes_.insert(bytes_.end(), other.bytes_.begin() + static_cast<std::ptrdiff_t>(start / 8),
                  other.bytes_.begin() + static_cast<std::ptrdiff_t>(start / 8 + whole));
    size_ += whole * 8;
    start += whole * 8;
    count -= whole * 8;
  }
  for (std::size_t i = 0; i < count; ++i) push_back(other.get(start + i));
}

std::size_t Bitmap::count_set(std::size_t start, std::size_t count) const {
  std::size_t n = 0;
  std::size_t i = start;
  const std::size_t end = start + count;
  // Single bits up to a byte boundary, then whole bytes, then the rest: start 5 and count 14 read
  // bits 5 to 7, byte 1, and bits 16 to 18.
  for (; i < end && (i & 7) != 0; ++i) n += get(i);
  for (; i + 8 <= end; i += 8) n += static_cast<std::size_t>(std::popcount(bytes_[i >> 3]));
  for (; i < end; ++i) n += get(i);
  return n;
}

}  // namespace qx::arrow
