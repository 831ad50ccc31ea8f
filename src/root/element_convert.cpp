// Scalar and AVX2 element conversion with run-time dispatch.
#include "root/element_convert.hpp"

#include <immintrin.h>

#include <cstring>

#include "root/byte_order.hpp"
#include "root/rbuffer.hpp"

namespace qx::root {

namespace {

__attribute__((target("avx2"))) __m256i swap32_mask() {
  return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8,
                          15, 14, 13, 12);
}

__attribute__((target("avx2"))) std::size_t f32_avx2(const std::uint8_t* s, std::size_t n, double* d) {
  const __m256i mask = swap32_mask();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i)), mask);
    _mm256_storeu_pd(d + i, _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_castsi256_si128(v))));
    _mm256_storeu_pd(d + i + 4, _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_extracti128_si256(v, 1))));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t i32_avx2(const std::uint8_t* s, std::size_t n, double* d) {
  const __m256i mask = swap32_mask();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i)), mask);
    _mm256_storeu_pd(d + i, _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)));
    _mm256_storeu_pd(d + i + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t f64_avx2(const std::uint8_t* s, std::size_t n, double* d) {
  const __m256i mask = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                        15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * i)), mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
  }
  return i;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void convert_elements_scalar(LeafType t, const std::uint8_t* s, std::size_t n, double* d) {
  switch (t) {
    case LeafType::F32:
      for (std::size_t i = 0; i < n; ++i) d[i] = f32_at(s + 4 * i);
      break;
    case LeafType::F64:
      for (std::size_t i = 0; i < n; ++i) d[i] = f64_at(s + 8 * i);
      break;
    case LeafType::I32:
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::int32_t>(load_be32(s + 4 * i));
      break;
    case LeafType::I64:
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<double>(static_cast<std::int64_t>(load_be64(s + 8 * i)));
      break;
    case LeafType::U32:
      for (std::size_t i = 0; i < n; ++i) d[i] = load_be32(s + 4 * i);
      break;
    case LeafType::U64:
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<double>(load_be64(s + 8 * i));
      break;
    case LeafType::I16:
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::int16_t>(load_be16(s + 2 * i));
      break;
    case LeafType::I8:
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::int8_t>(s[i]);
      break;
    case LeafType::Bool:
      for (std::size_t i = 0; i < n; ++i) d[i] = s[i] != 0 ? 1.0 : 0.0;
      break;
    case LeafType::U16:
      for (std::size_t i = 0; i < n; ++i) d[i] = load_be16(s + 2 * i);
      break;
    case LeafType::U8:
      for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
      break;
  }
}

void convert_elements(LeafType t, const std::uint8_t* s, std::size_t n, double* d) {
  std::size_t done = 0;
  if (n >= 8 && have_avx2()) {
    if (t == LeafType::F32)
      done = f32_avx2(s, n, d);
    else if (t == LeafType::I32)
      done = i32_avx2(s, n, d);
    else if (t == LeafType::F64)
      done = f64_avx2(s, n, d);
  }
  const unsigned w = leaf_type_width(t);
  convert_elements_scalar(t, s + done * w, n - done, d + done);
}

}  // namespace qx::root
