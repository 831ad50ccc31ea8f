// Element conversion, entry-offset tables and the jagged, indexed and flat
// decoders.
#include "root/branch_decode.hpp"

#include "core/try.hpp"
#include "root/byte_order.hpp"
#include "root/element_convert.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace qx::root {

namespace {

// Saturating difference: offsets before the base count as 0.
inline std::uint64_t rel(std::uint64_t v, std::uint64_t base) { return v >= base ? v - base : 0; }

void append_converted(JaggedColumn::Values& out, LeafType t, const std::uint8_t* src, std::size_t n) {
  if (n == 0) return;
  std::size_t old = out.size();
  out.resize(old + n);
  convert_elements(t, src, n, out.data() + old);
}

// Entries [start, end) of basket i, with n = end - start (0 when end <= start).
struct BasketSpan {
  std::uint64_t start;
  std::uint64_t n;
};

BasketSpan basket_span(const RootBranch& br, std::size_t i) {
  std::uint64_t start = i < br.basket_entry.size() ? static_cast<std::uint64_t>(br.basket_entry[i]) : 0;
  std::uint64_t end = i + 1 < br.basket_entry.size() ? static_cast<std::uint64_t>(br.basket_entry[i + 1])
                                                     : static_cast<std::uint64_t>(br.entries);
  return {start, end > start ? end - start : 0};
}

RootError invalid_range(std::uint64_t s, std::uint64_t e, std::uint64_t data_len) {
  return RootError::deserialization("invalid entry offsets in basket: start=" + std::to_string(s) +
                                    " end=" + std::to_string(e) + " data_len=" + std::to_string(data_len));
}

RootError bad_streamed() {
  return RootError::deserialization("failed to parse ROOT-streamed std::vector<T> entry payload");
}

// A streamed std::vector entry of bytes [s, e): where its elements start and
// how many there are.
struct StreamedEntry {
  std::uint64_t first;
  std::uint64_t m;
};

RootResult<StreamedEntry> parse_streamed(const std::uint8_t* p, std::uint64_t s, std::uint64_t e, unsigned w) {
  const std::uint64_t len = e - s;
  if (len < 4) return fail(bad_streamed());
  std::uint32_t h = load_be32(p + s);
  StreamedEntry out;
  std::uint64_t header;
  if (h & kByteCountMask) {
    if (len < 10 || len - 4 != (h & ~kByteCountMask)) return fail(bad_streamed());
    out.m = load_be32(p + s + 6);
    header = 10;
  } else {
    out.m = h;
    header = 4;
  }
  // L == header + m * w, computed without overflow (m < 2^32, w <= 8).
  if (len != header + out.m * w) return fail(bad_streamed());
  out.first = s + header;
  return out;
}

enum class Layout { Plain, Streamed };

// Whether the first entry of a one-byte basket, `l0` bytes at the start of
// the data, reads as a streamed vector.
bool first_entry_streamed(const std::uint8_t* p, std::uint64_t l0, std::uint64_t data_len) {
  if (l0 < 4 || l0 > data_len) return false;
  std::uint32_t h = load_be32(p);
  if (h & kByteCountMask) return l0 >= 10 && l0 - 4 == (h & ~kByteCountMask) && l0 - 10 == load_be32(p + 6);
  return l0 == std::uint64_t{h} + 4;
}

RootResult<Layout> decide_layout(const std::uint8_t* p, const EntryOffsets& eo, LeafType t) {
  const unsigned w = leaf_type_width(t);
  const std::uint64_t base = eo.offsets[0];
  const std::size_t n = eo.offsets.size() - 1;
  if (w > 1) {
    for (std::size_t j = 0; j < n; ++j) {
      std::uint64_t s = rel(eo.offsets[j], base), e = rel(eo.offsets[j + 1], base);
      if (e > eo.data_len || s > e) return fail(invalid_range(s, e, eo.data_len));
      if ((e - s) % w != 0) return Layout::Streamed;
    }
    return Layout::Plain;
  }
  if (!first_entry_streamed(p, rel(eo.offsets[1], base), eo.data_len)) return Layout::Plain;
  // Bare bytes can mimic a vector header (four false flags read as an empty
  // vector), so the basket is streamed only when every entry reads as one.
  for (std::size_t j = 0; j < n; ++j) {
    std::uint64_t s = rel(eo.offsets[j], base), e = rel(eo.offsets[j + 1], base);
    if (e > eo.data_len || s > e) return fail(invalid_range(s, e, eo.data_len));
    if (!parse_streamed(p, s, e, w)) return Layout::Plain;
  }
  return Layout::Streamed;
}

std::uint64_t total_bytes(std::span<const Payload> payloads) {
  std::uint64_t t = 0;
  for (const auto& p : payloads) t += p->size();
  return t;
}

std::uint64_t whole_elements(std::span<const Payload> payloads, unsigned w) {
  std::uint64_t t = 0;
  for (const auto& p : payloads) t += p->size() / w;
  return t;
}

// Reads every basket of a branch without an entry-offset table as
// consecutive streamed std::vectors of type t, handing each entry to
// `on_entry(bytes, first, m)`: its m elements start at bytes + first. False
// when the bytes do not fit that reading (the entries handed over so far are
// then to be dropped).
template <class OnEntry>
bool try_unsplit(const RootBranch& br, std::span<const Payload> payloads, LeafType t, std::uint64_t n_total,
                 OnEntry&& on_entry) {
  constexpr std::uint64_t kMaxElements = 1000000;
  const unsigned w = leaf_type_width(t);
  std::uint64_t count = 0;
  std::uint64_t elements = 0;
  bool any_byte_count = false;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::uint64_t n_i = basket_span(br, i).n;
    if (n_i == 0) continue;
    const Bytes& bytes = *payloads[i];
    const std::uint8_t* p = bytes.data();
    const std::uint64_t size = bytes.size();
    std::uint64_t pos = 0;
    for (std::uint64_t j = 0; j < n_i; ++j) {
      if (size - pos < 4) return false;
      std::uint32_t h = load_be32(p + pos);
      std::uint64_t m, first, obj_end = 0;
      const bool counted = (h & kByteCountMask) != 0;
      if (counted) {
        std::uint64_t b = h & ~kByteCountMask;
        if (b < 6) return false;
        obj_end = pos + 4 + b;
        if (obj_end > size) return false;
        m = load_be32(p + pos + 6);
        first = pos + 10;
      } else {
        m = h;
        first = pos + 4;
      }
      if (m > kMaxElements) return false;
      std::uint64_t last = first + m * w;
      if (last > size) return false;
      if (counted && last != obj_end) return false;
      any_byte_count |= counted;
      elements += m;
      on_entry(p, first, m);
      pos = last;
      ++count;
    }
    for (std::uint64_t q = pos; q < size; ++q)
      if (p[q] != 0) return false;
  }
  if (count != n_total) return false;
  // Entries of four zero bytes read as empty vectors, but so does a column
  // of scalar zeros; without a single byte-count header or element the bytes
  // are left to the fixed-multiplicity reading.
  return elements != 0 || any_byte_count;
}

// Every whole element of every payload, converted.
FlatColumn flat_values(std::span<const Payload> payloads, LeafType t) {
  const unsigned w = leaf_type_width(t);
  FlatColumn out(whole_elements(payloads, w));
  double* d = out.data();
  for (const auto& p : payloads) {
    std::size_t n = p->size() / w;
    convert_elements(t, p->data(), n, d);
    d += n;
  }
  return out;
}

// Fixed multiplicity: the flat values split into N entries of q values.
struct Fixed {
  FlatColumn values;
  std::uint64_t q;
};

RootResult<Fixed> fixed_multiplicity(const RootBranch& br, std::span<const Payload> payloads, std::uint64_t n) {
  FlatColumn values = flat_values(payloads, br.leaf_type);
  const std::uint64_t h = values.size();
  // Entries must hold at least one value each; a count far beyond the data
  // is refused before anything is sized from it.
  if (h == 0 || (h != n && h % n != 0)) {
    return fail(RootError::deserialization("branch '" + br.name + "' decoded to " + std::to_string(h) +
                                           " values, not divisible by entries=" + std::to_string(n)));
  }
  return Fixed{std::move(values), h == n ? 1 : h / n};
}

// Visits each entry of each basket that carries an entry-offset table.
// `on_entry(payload, layout, s, e)` receives the entry's range relative to
// the base; ranges are checked before the call.
template <class OnEntry>
RootResult<void> for_each_table_entry(BranchReader& reader, std::span<const Payload> payloads, OnEntry&& on_entry) {
  const RootBranch& br = reader.branch();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::uint64_t n_i = basket_span(br, i).n;
    if (n_i == 0) continue;
    const Bytes& bytes = *payloads[i];
    QX_TRY_ASSIGN(
        eo, locate_entry_offsets(std::span<const std::uint8_t>(bytes.data(), bytes.size()), n_i, br.entry_offset_len));
    QX_TRY_ASSIGN(layout, decide_layout(bytes.data(), eo, br.leaf_type));
    const std::uint64_t base = eo.offsets[0];
    for (std::uint64_t j = 0; j < n_i; ++j) {
      std::uint64_t s = rel(eo.offsets[j], base), e = rel(eo.offsets[j + 1], base);
      if (e > eo.data_len || e < s) return fail(invalid_range(s, e, eo.data_len));
      auto r = on_entry(bytes.data(), layout, s, e);
      if (!r) return r;
    }
  }
  return {};
}

std::uint64_t non_negative(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

// A basket whose entry-offset table is ROOT's own layout, read in place: a
// count of n + 1 and that many four-byte positions at the end of the payload
// (the first layout that locate_entry_offsets tries).
struct RootTable {
  const std::uint8_t* data;
  const std::uint8_t* table;  // the n + 1 positions
  std::uint64_t n;
  std::uint32_t base;
  std::uint64_t data_len;  // payload bytes before the table
  std::uint64_t end;       // where the last entry ends, from the base
};

std::optional<RootTable> root_table(const Bytes& bytes, std::uint64_t n) {
  const std::uint64_t E = bytes.size();
  if (n > (E >> 2) || n + 2 > (E >> 2) || load_be32(bytes.data() + (E - 4 * (n + 1) - 4)) != n + 1) return std::nullopt;
  RootTable t;
  t.data = bytes.data();
  t.n = n;
  t.data_len = E - 4 * (n + 1) - 4;
  t.table = bytes.data() + t.data_len + 4;
  t.base = load_be32(t.table);
  // A last position of 0 stands for the end of the data.
  const std::uint64_t last = load_be32(t.table + 4 * n);
  t.end = last == 0 ? t.data_len : rel(last, t.base);
  return t;
}

// The value offsets of a basket of plain entries that follow one another
// from the start of the data: entry j ends at offsets[j]. False when the
// entries are not of that shape.
bool plain_offsets(const RootTable& b, unsigned w, std::uint64_t first_value, std::uint64_t* out) {
  bool ok = entry_ends_to_offsets(b.table, b.n - 1, b.base, b.data_len, w, first_value, out);
  const std::uint64_t s = rel(load_be32(b.table + 4 * (b.n - 1)), b.base);
  ok &= b.end >= s && b.end <= b.data_len && ((b.end - s) & (w - 1)) == 0;
  out[b.n - 1] = first_value + b.end / w;
  return ok;
}

}  // namespace

double decode_element(const std::uint8_t* b, std::uint64_t off, LeafType t) {
  const std::uint8_t* p = b + off;
  switch (t) {
    case LeafType::F32:
      return f32_at(p);
    case LeafType::F64:
      return f64_at(p);
    case LeafType::I32:
      return static_cast<double>(static_cast<std::int32_t>(load_be32(p)));
    case LeafType::I64:
      return static_cast<double>(static_cast<std::int64_t>(load_be64(p)));
    case LeafType::U32:
      return static_cast<double>(load_be32(p));
    case LeafType::U64:
      return static_cast<double>(load_be64(p));
    case LeafType::I16:
      return static_cast<double>(static_cast<std::int16_t>(load_be16(p)));
    case LeafType::I8:
      return static_cast<double>(static_cast<std::int8_t>(p[0]));
    case LeafType::Bool:
      return p[0] != 0 ? 1.0 : 0.0;
    case LeafType::U16:
      return static_cast<double>(load_be16(p));
    case LeafType::U8:
      return static_cast<double>(p[0]);
  }
  return 0.0;
}

FlatColumn decode_flat(std::span<const Payload> payloads, LeafType t) { return flat_values(payloads, t); }

std::vector<LeafType> leaf_type_candidates(LeafType t) {
  std::vector<LeafType> out{t};
  for (int i = 0; i <= static_cast<int>(LeafType::Bool); ++i) {
    auto c = static_cast<LeafType>(i);
    if (c != t) out.push_back(c);
  }
  return out;
}

RootResult<EntryOffsets> locate_entry_offsets(std::span<const std::uint8_t> payload, std::uint64_t n, std::uint64_t o) {
  const std::uint64_t E = payload.size();
  const std::uint8_t* p = payload.data();
  auto good = [](std::uint64_t d) { return d == 2 || d == 4 || d == 8; };
  auto read_offset = [&](std::uint64_t at, std::uint64_t d) -> std::uint64_t {
    if (d == 2) return load_be16(p + at);
    if (d == 4) return load_be32(p + at);
    return load_be64(p + at);
  };
  auto end_overflow = [] { return RootError::deserialization("basket data end overflow"); };
  // ROOT's own layout comes first: a count of n + 1 followed by that many
  // four-byte offsets, whatever fEntryOffsetLen says. The widths that
  // fEntryOffsetLen suggests follow.
  std::uint64_t widths[3];
  int nw = 0;
  auto add_width = [&](std::uint64_t d) {
    for (int i = 0; i < nw; ++i)
      if (widths[i] == d) return;
    widths[nw++] = d;
  };
  add_width(4);
  if (o % 8 == 0 && good(o / 8)) add_width(o / 8);
  if (n != 0 && o % n == 0 && good(o / n)) add_width(o / n);
  for (int wi = 0; wi < nw; ++wi) {
    const std::uint64_t d = widths[wi];
    for (int pass = 0; pass < 2; ++pass) {
      std::uint64_t c;
      if (pass == 0) {
        if (n == UINT64_MAX) return fail(RootError::deserialization("offset table size overflow"));
        c = n + 1;
      } else {
        c = n;
      }
      std::uint64_t table;
      if (__builtin_mul_overflow(c, d, &table) || table >= UINT64_MAX - 4)
        return fail(RootError::deserialization("offset table size overflow"));
      if (E < table + 4) continue;
      const std::uint64_t at = E - (table + 4);
      if (load_be32(p + at) != c) continue;
      EntryOffsets eo;
      eo.data_len = at;
      eo.offsets.resize(c);
      for (std::uint64_t i = 0; i < c; ++i) eo.offsets[i] = read_offset(at + 4 + i * d, d);
      std::uint64_t end_value;
      if (__builtin_add_overflow(eo.offsets[0], eo.data_len, &end_value)) return fail(end_overflow());
      if (pass == 1) {
        eo.offsets.push_back(end_value);
      } else if (eo.offsets.back() == 0) {
        eo.offsets.back() = end_value;
      }
      return eo;
    }
  }
  if (n != 0 && o % n == 0 && o > 0 && o <= E && good(o / n)) {
    const std::uint64_t d = o / n;
    EntryOffsets eo;
    eo.data_len = E - o;
    eo.offsets.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) eo.offsets[i] = read_offset(eo.data_len + i * d, d);
    std::uint64_t end_value;
    if (__builtin_add_overflow(eo.offsets[0], eo.data_len, &end_value)) return fail(end_overflow());
    eo.offsets.push_back(end_value);
    return eo;
  }
  return fail(RootError::type_mismatch("unsupported fEntryOffsetLen=" + std::to_string(o) +
                                       " for n_entries=" + std::to_string(n)));
}

RootResult<JaggedColumn> decode_branch_baskets(BranchReader& reader) {
  const RootBranch& br = reader.branch();
  QX_TRY_ASSIGN(list, reader.baskets());
  std::span<const Payload> payloads(*list);
  const LeafType t = br.leaf_type;
  const unsigned w = leaf_type_width(t);

  if (br.entry_offset_len > 0) {
    // Fast path: every basket holds plain entries that follow one another
    // from the start of the data, under ROOT's own table. The baskets are
    // sized up first, so the column is allocated once and converted in
    // place. Anything else (streamed vectors, gaps, bad ranges) goes
    // through the general path below, which reports the errors.
    std::uint64_t n_entries = 0, n_values = 0;
    bool all_fast = true;
    for (std::size_t i = 0; i < payloads.size() && all_fast; ++i) {
      const std::uint64_t n_i = basket_span(br, i).n;
      if (n_i == 0) continue;
      const Bytes& bytes = *payloads[i];
      auto table = root_table(bytes, n_i);
      all_fast = table && table->end <= table->data_len;
      // A one-byte basket whose first entry reads as a vector header is left
      // to the general path's layout decision.
      if (all_fast && w == 1 &&
          first_entry_streamed(bytes.data(), n_i == 1 ? table->end : rel(load_be32(table->table + 4), table->base),
                               table->data_len)) {
        auto eo =
            locate_entry_offsets(std::span<const std::uint8_t>(bytes.data(), bytes.size()), n_i, br.entry_offset_len);
        auto layout = eo ? decide_layout(bytes.data(), *eo, t) : RootResult<Layout>(Layout::Streamed);
        all_fast = layout && *layout == Layout::Plain;
      }
      if (!all_fast) break;
      n_entries += n_i;
      n_values += table->end / w;
    }
    if (all_fast) {
      JaggedColumn::Offsets offsets(n_entries + 1);
      JaggedColumn::Values values(n_values);
      offsets[0] = 0;
      std::uint64_t done = 0, first_value = 0;
      for (std::size_t i = 0; i < payloads.size() && all_fast; ++i) {
        const std::uint64_t n_i = basket_span(br, i).n;
        if (n_i == 0) continue;
        const RootTable table = *root_table(*payloads[i], n_i);
        all_fast = plain_offsets(table, w, first_value, offsets.data() + 1 + done);
        convert_elements(t, table.data, table.end / w, values.data() + first_value);
        done += n_i;
        first_value += table.end / w;
      }
      if (all_fast) return JaggedColumn{std::move(values), std::move(offsets)};
    }
    JaggedColumn col;
    col.values.reserve(whole_elements(payloads, w));
    col.offsets.reserve(std::min(non_negative(br.entries), total_bytes(payloads)) + 1);
    col.values.clear();
    col.offsets.assign(1, 0);
    auto r = for_each_table_entry(
        reader, payloads,
        [&](const std::uint8_t* p, Layout layout, std::uint64_t s, std::uint64_t e) -> RootResult<void> {
          if (layout == Layout::Plain) {
            append_converted(col.values, t, p + s, (e - s) / w);
          } else {
            QX_TRY_ASSIGN(se, parse_streamed(p, s, e, w));
            append_converted(col.values, t, p + se.first, se.m);
          }
          col.offsets.push_back(col.values.size());
          return {};
        });
    if (!r) return fail(std::move(r.error()));
    return col;
  }

  const std::uint64_t n = non_negative(br.entries);
  if (n == 0) return JaggedColumn{};
  if (!payloads.empty()) {
    for (LeafType c : leaf_type_candidates(t)) {
      JaggedColumn col;
      auto append = [&](const std::uint8_t* p, std::uint64_t first, std::uint64_t m) {
        append_converted(col.values, c, p + first, m);
        col.offsets.push_back(col.values.size());
      };
      if (try_unsplit(br, payloads, c, n, append)) return col;
    }
  }
  QX_TRY_ASSIGN(fixed, fixed_multiplicity(br, payloads, n));
  JaggedColumn col;
  col.values = std::move(fixed.values);
  col.offsets.resize(n + 1);
  for (std::uint64_t j = 0; j <= n; ++j) col.offsets[j] = j * fixed.q;
  return col;
}

RootResult<FlatColumn> decode_indexed_baskets(BranchReader& reader, std::uint64_t k, double fill) {
  const RootBranch& br = reader.branch();
  QX_TRY_ASSIGN(list, reader.baskets());
  std::span<const Payload> payloads(*list);
  const LeafType t = br.leaf_type;
  const unsigned w = leaf_type_width(t);

  if (br.entry_offset_len > 0) {
    FlatColumn out;
    out.reserve(std::min(non_negative(br.entries), total_bytes(payloads)));
    auto r = for_each_table_entry(
        reader, payloads,
        [&](const std::uint8_t* p, Layout layout, std::uint64_t s, std::uint64_t e) -> RootResult<void> {
          if (layout == Layout::Plain) {
            const std::uint64_t count = (e - s) / w;
            out.push_back(k < count ? decode_element(p, s + k * w, t) : fill);
          } else {
            QX_TRY_ASSIGN(se, parse_streamed(p, s, e, w));
            out.push_back(k < se.m ? decode_element(p, se.first + k * w, t) : fill);
          }
          return {};
        });
    if (!r) return fail(std::move(r.error()));
    return out;
  }

  const std::uint64_t n = non_negative(br.entries);
  if (n == 0) return FlatColumn{};
  if (!payloads.empty()) {
    for (LeafType c : leaf_type_candidates(t)) {
      const unsigned wc = leaf_type_width(c);
      FlatColumn out;
      auto pick = [&](const std::uint8_t* p, std::uint64_t first, std::uint64_t m) {
        out.push_back(k < m ? decode_element(p, first + k * wc, c) : fill);
      };
      if (try_unsplit(br, payloads, c, n, pick)) return out;
    }
  }
  QX_TRY_ASSIGN(fixed, fixed_multiplicity(br, payloads, n));
  if (fixed.values.size() == n) {
    if (k == 0) return std::move(fixed.values);
    return fail(RootError::type_mismatch("indexed access [" + std::to_string(k) + "] requested for scalar branch '" +
                                         br.name + "'"));
  }
  if (k >= fixed.q) return FlatColumn(n, fill);
  FlatColumn out(n);
  for (std::uint64_t j = 0; j < n; ++j) out[j] = fixed.values[k + fixed.q * j];
  return out;
}

}  // namespace qx::root
