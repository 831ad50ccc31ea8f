// Big-endian decoding of raw bytes, the layout of every number a ROOT file
// stores: unsigned integers of 2, 4 and 8 bytes and IEEE floats of 4 and 8
// bytes. No bounds checks: callers check the length first (RBuffer does).
#pragma once

#include <cstdint>
#include <cstring>

namespace qx::root {

inline std::uint16_t load_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t load_be32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The float and double whose big-endian bits start at p.
inline float load_be_f32(const std::uint8_t* p) {
  const std::uint32_t bits = load_be32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline double load_be_f64(const std::uint8_t* p) {
  const std::uint64_t bits = load_be64(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Either float widened to double, the form the branch readers return.
inline double f32_at(const std::uint8_t* p) { return static_cast<double>(load_be_f32(p)); }
inline double f64_at(const std::uint8_t* p) { return load_be_f64(p); }

}  // namespace qx::root
