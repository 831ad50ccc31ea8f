// Scalar and AVX2 element conversion with run-time dispatch.
#include "root/element_convert.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "core/cpu_features.hpp"
#include "root/byte_order.hpp"
#include "root/rbuffer.hpp"

// GCC 12 reports its own AVX-512 intrinsics (set1, broadcasts) as reading an
// uninitialised value once they are inlined here; a known false report.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace qx::root {

namespace {

// The byte shuffle works inside each 128-bit lane, so the same sixteen indices appear twice, each
// counting from its own lane's start. Every group of four is reversed: bytes 3F 80 00 00 become 00
// 00 80 3F, which a little-endian CPU reads as 1.0f.
__attribute__((target("avx2"))) __m256i swap32_mask() {
  return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8,
                          15, 14, 13, 12);
}

// Returns how many elements were converted, a multiple of eight that may be zero; the remaining n
// % 8 are left to the caller. Loads and stores are the unaligned forms, so neither pointer needs
// any alignment.
__attribute__((target("avx2"))) std::size_t f32_avx2(const std::uint8_t* s, std::size_t n, double* d) {
  const __m256i mask = swap32_mask();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i)), mask);
    // Eight floats widen to 64 bytes of doubles, two registers' worth, so the low and high halves
    // are converted and stored separately.
    _mm256_storeu_pd(d + i, _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_castsi256_si128(v))));
    _mm256_storeu_pd(d + i + 4, _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_extracti128_si256(v, 1))));
  }
  return i;
}

// Same contract as f32_avx2. The conversion treats each value as signed, and every 32-bit integer
// is exact in a double.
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

// Eight-byte floats need no conversion, only the byte swap, so four are moved at a time as
// integers and their bit patterns, NaN payloads included, arrive unchanged.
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

// The AVX-512 builds of the four- and eight-byte elements: sixteen or eight
// at a time, the same conversions.
__attribute__((target("avx512f,avx512bw"))) __m512i swap32_mask512() {
  // The 512-bit shuffle also works per 128-bit lane, so one sixteen-byte pattern is copied into
  // all four lanes.
  return _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

__attribute__((target("avx512f,avx512bw"))) __m256i upper_half(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }

// Converts whole groups of sixteen and returns their count. With fewer than sixteen elements it
// returns 0, and convert_elements_at then offers them to the AVX2 build.
__attribute__((target("avx512f,avx512bw"))) std::size_t f32_avx512(const std::uint8_t* s, std::size_t n, double* d) {
  const __m512i mask = swap32_mask512();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i v = _mm512_shuffle_epi8(_mm512_loadu_si512(s + 4 * i), mask);
    _mm512_storeu_pd(d + i, _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_castsi512_si256(v))));
    _mm512_storeu_pd(d + i + 8, _mm512_cvtps_pd(_mm256_castsi256_ps(upper_half(v))));
  }
  return i;
}

__attribute__((target("avx512f,avx512bw"))) std::size_t i32_avx512(const std::uint8_t* s, std::size_t n, double* d) {
  const __m512i mask = swap32_mask512();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i v = _mm512_shuffle_epi8(_mm512_loadu_si512(s + 4 * i), mask);
    _mm512_storeu_pd(d + i, _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)));
    _mm512_storeu_pd(d + i + 8, _mm512_cvtepi32_pd(upper_half(v)));
  }
  return i;
}

// Groups are eight wide here, half of the four-byte builds, which is why convert_elements_at
// already tries AVX-512 from n = 8.
__attribute__((target("avx512f,avx512bw"))) std::size_t f64_avx512(const std::uint8_t* s, std::size_t n, double* d) {
  const __m512i mask = _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_si512(d + i, _mm512_shuffle_epi8(_mm512_loadu_si512(s + 8 * i), mask));
  return i;
}

// One- and two-byte elements: eight at a time widened to 32-bit integers
// (a flag becomes 0 or 1), then to doubles.
template <LeafType T>
__attribute__((target("avx2"))) std::size_t narrow_avx2(const std::uint8_t* s, std::size_t n, double* d) {
  // Only the two-byte types use this mask, which swaps the bytes of each pair.
  const __m128i swap16 = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v;
    if constexpr (T == LeafType::I16 || T == LeafType::U16) {
      const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i)), swap16);
      // Sign or zero extension is what separates the two types: the stored bytes FF FE become -2
      // as I16 and 65534 as U16.
      v = T == LeafType::I16 ? _mm256_cvtepi16_epi32(x) : _mm256_cvtepu16_epi32(x);
    } else {
      // Loads exactly eight bytes, one per element, so the last group never reads past the input.
      const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
      v = T == LeafType::I8 ? _mm256_cvtepi8_epi32(x) : _mm256_cvtepu8_epi32(x);
      // An unsigned minimum with 1 leaves 0 alone and turns any other byte into 1: a stored 0x80
      // widens to 128 and becomes 1, matching the scalar test against zero.
      if constexpr (T == LeafType::Bool) v = _mm256_min_epu32(v, _mm256_set1_epi32(1));
    }
    _mm256_storeu_pd(d + i, _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)));
    _mm256_storeu_pd(d + i + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)));
  }
  return i;
}

// Eight entries at a time, for tables whose positions all lie within
// [base, base + data_len], with data_len below 2^31 and base + data_len
// below 2^32: there every position counts from the base as it stands (a
// position below the base wraps past data_len and is caught) and the
// difference of two neighbours is exact as a signed 32-bit number, so one
// running maximum and one running OR of the differences carry all three
// checks. Returns how many entries it
// wrote, or 0 when the table is not of that kind or some entry fails a check
// (the caller then runs the exact scalar build over the whole table).
template <int kShift>
__attribute__((target("avx2"))) std::size_t ends_avx2(const std::uint8_t* table, std::size_t count, std::uint32_t base,
                                                      std::uint32_t data_len, std::uint64_t first, std::uint64_t* d) {
  const __m256i mask = swap32_mask();
  const __m256i vbase = _mm256_set1_epi32(static_cast<int>(base));
  const __m256i vfirst = _mm256_set1_epi64x(static_cast<long long>(first));
  // Starts from the table's first position, which is never loaded as an end, so that it is
  // range-checked along with the others.
  __m256i hi = _mm256_set1_epi32(static_cast<int>(load_be32(table) - base));
  __m256i steps = _mm256_setzero_si256();
  std::size_t j = 0;
  for (; j + 8 <= count; j += 8) {
    // s holds eight entry starts and e, loaded four bytes further on, the matching ends. The last
    // load reaches position j + 8, at most position count, so the table must hold count + 1
    // positions.
    const __m256i s = _mm256_sub_epi32(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 4 * j)), mask), vbase);
    const __m256i e = _mm256_sub_epi32(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 4 * j + 4)), mask), vbase);
    hi = _mm256_max_epu32(hi, e);
    steps = _mm256_or_si256(steps, _mm256_sub_epi32(e, s));
    // The shift turns a byte position into an element count. Widening to 64 bits comes before
    // adding first, so the sum can exceed 32 bits. With base 70, kShift 2 and first 10, the ends
    // 78, 78 and 90 give 12, 12 and 15.
    const __m256i q = _mm256_srli_epi32(e, kShift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j),
                        _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(q)), vfirst));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j + 4),
                        _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(q, 1)), vfirst));
  }
  const __m256i vlen = _mm256_set1_epi32(static_cast<int>(data_len));
  // The unsigned maximum of hi and data_len equals data_len only in lanes where hi is no larger;
  // testc then asks for all eight lanes to agree.
  const bool within = _mm256_testc_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(hi, vlen), vlen), _mm256_set1_epi32(-1));
  // A negative step runs backwards; a step with low bits set splits an
  // element.
  const __m256i bad_steps = _mm256_set1_epi32(static_cast<int>(0x80000000u | ((1u << kShift) - 1)));
  // For four-byte elements the mask is 0x80000003: a step of 8 passes, a step of 6 leaves bit 1
  // set and fails. On failure, values already written to d are stale, and the caller overwrites
  // them from index 0.
  return within && _mm256_testz_si256(steps, bad_steps) ? j : 0;
}

// ends_avx2 sixteen entries at a time, with the same checks.
template <int kShift>
__attribute__((target("avx512f,avx512bw"))) std::size_t ends_avx512(const std::uint8_t* table, std::size_t count,
                                                                    std::uint32_t base, std::uint32_t data_len,
                                                                    std::uint64_t first, std::uint64_t* d) {
  const __m512i mask = swap32_mask512();
  const __m512i vbase = _mm512_set1_epi32(static_cast<int>(base));
  const __m512i vfirst = _mm512_set1_epi64(static_cast<long long>(first));
  __m512i hi = _mm512_set1_epi32(static_cast<int>(load_be32(table) - base));
  __m512i steps = _mm512_setzero_si512();
  std::size_t j = 0;
  for (; j + 16 <= count; j += 16) {
    const __m512i s = _mm512_shuffle_epi8(_mm512_loadu_si512(table + 4 * j), mask);
    const __m512i e = _mm512_shuffle_epi8(_mm512_loadu_si512(table + 4 * j + 4), mask);
    const __m512i rel = _mm512_sub_epi32(e, vbase);
    hi = _mm512_max_epu32(hi, rel);
    // The base cancels out of the difference of two neighbours.
    steps = _mm512_or_si512(steps, _mm512_sub_epi32(e, s));
    const __m512i q = _mm512_srli_epi32(rel, kShift);
    _mm512_storeu_si512(d + j, _mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(q)), vfirst));
    _mm512_storeu_si512(d + j + 8, _mm512_add_epi64(_mm512_cvtepu32_epi64(upper_half(q)), vfirst));
  }
  // The comparison gives one bit per lane that lies beyond data_len, so a zero mask means every
  // position is in range.
  const bool within = _mm512_cmpgt_epu32_mask(hi, _mm512_set1_epi32(static_cast<int>(data_len))) == 0;
  const __m512i bad_steps = _mm512_set1_epi32(static_cast<int>(0x80000000u | ((1u << kShift) - 1)));
  return within && _mm512_test_epi32_mask(steps, bad_steps) == 0 ? j : 0;
}

template <int kShift>
std::size_t ends_vector(SimdLevel level, const std::uint8_t* table, std::size_t count, std::uint32_t base,
                        std::uint32_t data_len, std::uint64_t first, std::uint64_t* d) {
  // ends_avx512 would return 0 for fewer than sixteen entries, the same answer as a failed check,
  // so tables of 8 to 15 entries go to the AVX2 build instead.
  if (level == SimdLevel::Avx512 && count >= 16) return ends_avx512<kShift>(table, count, base, data_len, first, d);
  return ends_avx2<kShift>(table, count, base, data_len, first, d);
}

// Tests the widest level first, because a CPU with AVX-512 also passes the AVX2 test.
SimdLevel detect_level() {
  if (core::cpu_has_avx512bw()) return SimdLevel::Avx512;
  if (core::cpu_has_avx2()) return SimdLevel::Avx2;
  return SimdLevel::Scalar;
}

// How many leading elements the AVX-512 build converted (0 for the types it
// leaves to the AVX2 build).
std::size_t convert_avx512(LeafType t, const std::uint8_t* s, std::size_t n, double* d) {
  switch (t) {
    case LeafType::F32:
      return f32_avx512(s, n, d);
    case LeafType::I32:
      return i32_avx512(s, n, d);
    case LeafType::F64:
      return f64_avx512(s, n, d);
    default:
      return 0;
  }
}

// I64, U32 and U64 return 0 and so run in the scalar loops: AVX2 has no direct conversion from
// these to doubles, and the signed 32-bit one would turn a U32 of 2^31 or more negative.
std::size_t convert_avx2(LeafType t, const std::uint8_t* s, std::size_t n, double* d) {
  switch (t) {
    case LeafType::F32:
      return f32_avx2(s, n, d);
    case LeafType::I32:
      return i32_avx2(s, n, d);
    case LeafType::F64:
      return f64_avx2(s, n, d);
    case LeafType::I16:
      return narrow_avx2<LeafType::I16>(s, n, d);
    case LeafType::U16:
      return narrow_avx2<LeafType::U16>(s, n, d);
    case LeafType::I8:
      return narrow_avx2<LeafType::I8>(s, n, d);
    case LeafType::U8:
      return narrow_avx2<LeafType::U8>(s, n, d);
    case LeafType::Bool:
      return narrow_avx2<LeafType::Bool>(s, n, d);
    default:
      return 0;
  }
}

}  // namespace

SimdLevel simd_level() {
  // The CPU is probed on the first call only; initialisation of a function-local static is
  // thread-safe, so concurrent first callers are fine.
  static const SimdLevel level = detect_level();
  return level;
}

// Reference conversion for each type, used both for the tail behind the vector builds and for
// whole inputs at scalar level. The vector builds must give the same doubles, or a value would
// depend on its position in the input.
void convert_elements_scalar(LeafType t, const std::uint8_t* s, std::size_t n, double* d) {
  switch (t) {
    case LeafType::F32:
      for (std::size_t i = 0; i < n; ++i) d[i] = f32_at(s + 4 * i);
      break;
    case LeafType::F64:
      for (std::size_t i = 0; i < n; ++i) d[i] = f64_at(s + 8 * i);
      break;
    case LeafType::I32:
      // The cast to signed comes before widening: FF FF FF FE must become -2, not 4294967294.
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::int32_t>(load_be32(s + 4 * i));
      break;
    case LeafType::I64:
      // 64-bit integers beyond 2^53 in magnitude may not fit a double and are rounded:
      // 9007199254740993 becomes 9007199254740992 in the default rounding mode.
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

// Runs at the requested level or the CPU's, whichever is lower, so asking for too much never
// executes an unsupported instruction. This relies on the SimdLevel values rising from Scalar to
// Avx512.
void convert_elements_at(SimdLevel level, LeafType t, const std::uint8_t* s, std::size_t n, double* d) {
  level = std::min(level, simd_level());
  const unsigned w = leaf_type_width(t);
  std::size_t done = 0;
  if (level == SimdLevel::Avx512 && n >= 8) done = convert_avx512(t, s, n, d);
  // Each stage continues where the previous one stopped. For 29 F32 values, AVX-512 converts 16,
  // AVX2 the next 8 and the scalar loop the last 5. Since done never exceeds n, the unsigned
  // difference cannot wrap.
  if (level >= SimdLevel::Avx2 && n - done >= 8) done += convert_avx2(t, s + done * w, n - done, d + done);
  convert_elements_scalar(t, s + done * w, n - done, d + done);
}

void convert_elements(LeafType t, const std::uint8_t* s, std::size_t n, double* d) {
  convert_elements_at(simd_level(), t, s, n, d);
}

// Reads count + 1 positions and writes count values, one per entry end. False means some end runs
// backwards, passes data_len or splits an element; d is then filled but not usable.
bool entry_ends_to_offsets_scalar(const std::uint8_t* table, std::size_t count, std::uint32_t base,
                                  std::uint64_t data_len, unsigned width, std::uint64_t first_value, std::uint64_t* d) {
  // Widths are powers of two: shifts and masks instead of divisions.
  const unsigned shift = static_cast<unsigned>(__builtin_ctz(width));
  const std::uint64_t part = width - 1;
  std::uint64_t bad = 0;
  std::uint64_t prev = 0;
  if (count > 0) {
    const std::uint64_t s = load_be32(table);
    // Positions below the base count as the base instead of wrapping. The vector builds reject
    // such a table, so their 0 does not prove it bad; this loop gives the final verdict.
    prev = s >= base ? s - base : 0;
  }
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint64_t next = load_be32(table + 4 * (j + 1));
    const std::uint64_t e = next >= base ? next - base : 0;
    // Violations are gathered in one word rather than branched on, so the loop runs to the end
    // either way. When e < prev the subtraction wraps, which is harmless because the first term
    // has already set a bit.
    bad |= static_cast<std::uint64_t>(e < prev) | static_cast<std::uint64_t>(e > data_len) | ((e - prev) & part);
    d[j] = first_value + (e >> shift);
    prev = e;
  }
  return bad == 0;
}

bool entry_ends_to_offsets_at(SimdLevel level, const std::uint8_t* table, std::size_t count, std::uint32_t base,
                              std::uint64_t data_len, unsigned width, std::uint64_t first_value, std::uint64_t* d) {
  level = std::min(level, simd_level());
  std::size_t done = 0;
  // The last two conditions are what the 32-bit arithmetic of the vector builds requires. The sum
  // is computed in 64 bits, so it cannot wrap before the comparison.
  if (level >= SimdLevel::Avx2 && count >= 8 && data_len < (std::uint64_t{1} << 31) && base + data_len <= UINT32_MAX) {
    const auto len = static_cast<std::uint32_t>(data_len);
    // The shift is a template argument, so each width gets its own build; the default case stands
    // for width 8.
    switch (width) {
      case 1:
        done = ends_vector<0>(level, table, count, base, len, first_value, d);
        break;
      case 2:
        done = ends_vector<1>(level, table, count, base, len, first_value, d);
        break;
      case 4:
        done = ends_vector<2>(level, table, count, base, len, first_value, d);
        break;
      default:
        done = ends_vector<3>(level, table, count, base, len, first_value, d);
        break;
    }
  }
  // Position number done is both the last vector end and the first scalar start, so the step
  // across the seam is checked too. Offsets count from the base, so first_value stays the same. A
  // nonzero done means the vector part passed, which lets the scalar result stand for the whole
  // table; with nothing left it is true.
  return entry_ends_to_offsets_scalar(table + 4 * done, count - done, base, data_len, width, first_value, d + done);
}

bool entry_ends_to_offsets(const std::uint8_t* table, std::size_t count, std::uint32_t base, std::uint64_t data_len,
                           unsigned width, std::uint64_t first_value, std::uint64_t* d) {
  return entry_ends_to_offsets_at(simd_level(), table, count, base, data_len, width, first_value, d);
}

}  // namespace qx::root
