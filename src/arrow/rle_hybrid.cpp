// RLE / bit-packed hybrid coding; see rle_hybrid.hpp.
#include "arrow/rle_hybrid.hpp"

#include <algorithm>
#include <cstring>

namespace qx::arrow::parquet {

namespace {

// Value i of a bit-packed run starting at `base` (which holds `size` bytes).
std::uint32_t unpack(const std::uint8_t* base, std::size_t size, std::size_t i, int bit_width) {
  // With a width of 3, value 5 starts at bit 15, which is bit 7 of byte 1. A value spans at most 7
  // + 32 = 39 bits from its first byte, so a 64-bit window holds it.
  const std::size_t bit = i * static_cast<std::size_t>(bit_width);
  const std::size_t byte = bit / 8;
  std::uint64_t window = 0;
  // Near the end of the run fewer than 8 bytes are left; the rest of the window stays zero.
  std::memcpy(&window, base + byte, std::min<std::size_t>(8, size - byte));
  // Width 32 is the widest allowed and gets its mask as a constant.
  const std::uint64_t mask = bit_width == 32 ? 0xFFFFFFFFull : ((1ull << bit_width) - 1);
  return static_cast<std::uint32_t>((window >> (bit % 8)) & mask);
}

}  // namespace

// Called only when the current run is used up. Reads one header and sets up either the RLE or the
// bit-packed fields, leaving the other kind exhausted.
bool RleDecoder::next_run() {
  std::uint64_t header = 0;
  for (int shift = 0;; shift += 7) {
    // A header may take six bytes, at shifts 0 to 35; needing a seventh marks the data as failed.
    if (pos_ >= data_.size() || shift > 35) {
      failed_ = shift > 35;
      return false;
    }
    const std::uint8_t b = data_[pos_++];
    header |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if ((header & 1) == 0) {
    const std::size_t width = static_cast<std::size_t>(bit_width_ + 7) / 8;
    if (data_.size() - pos_ < width) {
      failed_ = true;
      return false;
    }
    std::uint32_t v = 0;
    std::memcpy(&v, data_.data() + pos_, width);
    pos_ += width;
    rle_value_ = v;
    rle_left_ = header >> 1;
    return true;
  }
  // A bit-packed run; a writer may end the data inside the last group, so
  // only the values whose bits are present are available.
  const std::uint64_t groups = header >> 1;
  // With width 3, one group needs 3 bytes; if only 2 are left, 16 / 3 gives 5 available values.
  const auto bytes = static_cast<std::size_t>(
      std::min<std::uint64_t>(groups * static_cast<std::uint64_t>(bit_width_), data_.size() - pos_));
  packed_ = data_.data() + pos_;
  packed_bytes_ = bytes;
  // Width 0 stores no bytes, so the count comes from the header alone, capped at 2^32.
  packed_count_ = bit_width_ == 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(groups * 8, 1ull << 32))
                                  : bytes * 8 / static_cast<std::size_t>(bit_width_);
  packed_index_ = 0;
  pos_ += bytes;
  return true;
}

template <class T>
std::size_t RleDecoder::decode(T* out, std::size_t count) {
  std::size_t done = 0;
  // A run may outlast the call; what is left of it stays in the members and the next call
  // continues there. A run of no values just leads to the next header, and since each header takes
  // at least one byte, the loop ends.
  while (done < count) {
    if (rle_left_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rle_left_, count - done));
      std::fill(out + done, out + done + n, static_cast<T>(rle_value_));
      rle_left_ -= n;
      done += n;
    } else if (packed_index_ < packed_count_) {
      const std::size_t n = std::min(packed_count_ - packed_index_, count - done);
      if (bit_width_ == 0) {
        std::fill(out + done, out + done + n, T{0});
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          out[done + i] = static_cast<T>(unpack(packed_, packed_bytes_, packed_index_ + i, bit_width_));
        }
      }
      packed_index_ += n;
      done += n;
    } else if (!next_run()) {
      break;
    }
  }
  return done;
}

template std::size_t RleDecoder::decode(std::uint8_t*, std::size_t);
template std::size_t RleDecoder::decode(std::uint32_t*, std::size_t);

void rle_encode(std::span<const std::uint8_t> values, int bit_width, std::vector<std::uint8_t>& out) {
  auto varint = [&](std::uint64_t v) {
    while (v >= 0x80) {
      // Keeps the low 7 bits and sets the top bit to say that more follow: 300 becomes 0xAC, 0x02.
      out.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  };
  auto run_length = [&](std::size_t i) {
    std::size_t j = i;
    while (j < values.size() && values[j] == values[i]) ++j;
    return j - i;
  };
  const std::size_t value_bytes = static_cast<std::size_t>(bit_width + 7) / 8;
  std::size_t i = 0;
  while (i < values.size()) {
    const std::size_t run = run_length(i);
    if (run >= 8) {
      // Ten ones at width 1 become the header 20 and the byte 1.
      varint(static_cast<std::uint64_t>(run) << 1);
      for (std::size_t b = 0; b < value_bytes; ++b) out.push_back(static_cast<std::uint8_t>(values[i] >> (8 * b)));
      i += run;
      continue;
    }
    // Groups of 8 until a run of 8 equal values starts at a group boundary.
    std::size_t end = i;
    // Three zeros and then 20 ones: the first group takes the zeros and 5 ones, and the other 15
    // ones become an RLE run.
    do {
      end = std::min(end + 8, values.size());
    } while (end < values.size() && run_length(end) < 8);
    // Only the last group of the input can be short. It is padded with zero bits, so a reader must
    // know the real count: 1, 0, 1 at width 1 becomes the header 3 and the byte 5.
    const std::size_t groups = (end - i + 7) / 8;
    varint((static_cast<std::uint64_t>(groups) << 1) | 1);
    const std::size_t at = out.size();
    out.resize(at + groups * static_cast<std::size_t>(bit_width), 0);
    for (std::size_t k = 0; k < end - i; ++k) {
      const std::size_t bit = k * static_cast<std::size_t>(bit_width);
      for (int b = 0; b < bit_width; ++b) {
        const std::size_t pos = bit + static_cast<std::size_t>(b);
        if ((values[i + k] >> b) & 1u) out[at + pos / 8] |= static_cast<std::uint8_t>(1u << (pos % 8));
      }
    }
    i = end;
  }
}

}  // namespace qx::arrow::parquet
