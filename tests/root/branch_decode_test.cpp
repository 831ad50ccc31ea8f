// Branch decoding on baskets built in memory: flat, fixed multiplicity,
// entry-offset tables (ROOT's n+1 four-byte layout and the widths
// fEntryOffsetLen suggests), streamed and unsplit vectors, element access.
#include "root/branch_decode.hpp"
#include "root/element_convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "fixture_file.hpp"
#include "root/file.hpp"

namespace qx::root {
namespace {

using fixture::Buf;
using Kind = root::RootError::Kind;

// Basket payloads written as key records into one byte vector; the branch
// describes them.
struct Baskets {
  Buf file = Buf(16, 0);
  RootBranch branch;
  BasketCache cache;

  Baskets(std::string name, LeafType t, std::uint64_t eol = 0) {
    branch.name = std::move(name);
    branch.leaf_type = t;
    branch.entry_offset_len = eol;
    branch.basket_entry.push_back(0);
  }

  void add(const Buf& payload, std::int64_t n_entries) {
    const std::uint16_t key_len = 29;
    std::uint64_t seek = file.size();
    fixture::put_u32(file, key_len + static_cast<std::uint32_t>(payload.size()));
    fixture::put_u16(file, 4);
    fixture::put_u32(file, static_cast<std::uint32_t>(payload.size()));
    fixture::put_u32(file, 0);
    fixture::put_u16(file, key_len);
    fixture::put_u16(file, 1);
    fixture::put_u32(file, static_cast<std::uint32_t>(seek));
    fixture::put_u32(file, 0);
    file.insert(file.end(), {0, 0, 0});
    fixture::put_bytes(file, payload);
    branch.basket_seek.push_back(static_cast<std::int64_t>(seek));
    branch.basket_bytes.push_back(static_cast<std::int32_t>(key_len + payload.size()));
    branch.basket_entry.push_back(branch.basket_entry.back() + n_entries);
    branch.write_basket += 1;
    branch.entries += n_entries;
  }

  BranchReader reader() { return BranchReader(file, branch, cache, false); }
  RootResult<JaggedColumn> jagged() {
    auto r = reader();
    return decode_branch_baskets(r);
  }
  RootResult<FlatColumn> indexed(std::uint64_t k) {
    auto r = reader();
    return decode_indexed_baskets(r, k, 0.0);
  }
};

Buf f32s(std::initializer_list<float> v) {
  Buf b;
  for (float f : v) fixture::put_f32(b, f);
  return b;
}

// A basket of plain F32 entries with ROOT's table: count n + 1, then the
// n + 1 offsets (key coordinates, base 29), the last one left 0.
Buf jagged_basket(const std::vector<std::vector<float>>& entries, std::uint32_t base = 29, bool last_zero = true) {
  Buf data, table;
  std::vector<std::uint32_t> offs;
  for (const auto& e : entries) {
    offs.push_back(base + static_cast<std::uint32_t>(data.size()));
    for (float f : e) fixture::put_f32(data, f);
  }
  offs.push_back(last_zero ? 0 : base + static_cast<std::uint32_t>(data.size()));
  fixture::put_u32(table, static_cast<std::uint32_t>(offs.size()));
  for (auto o : offs) fixture::put_u32(table, o);
  fixture::put_bytes(data, table);
  return data;
}

TEST(BranchDecode, ElementConversion) {
  Buf b{0xff, 0xff, 0xff, 0xfe, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(decode_element(b.data(), 0, LeafType::I32), -2.0);
  EXPECT_EQ(decode_element(b.data(), 0, LeafType::U32), 4294967294.0);
  EXPECT_EQ(decode_element(b.data(), 2, LeafType::I16), -2.0);
  EXPECT_EQ(decode_element(b.data(), 3, LeafType::I8), -2.0);
  // Unsigned leaves of 8 and 16 bits keep values above 127 and 32767.
  EXPECT_EQ(decode_element(b.data(), 3, LeafType::U8), 254.0);
  EXPECT_EQ(decode_element(b.data(), 2, LeafType::U16), 65534.0);
  EXPECT_EQ(decode_element(b.data(), 3, LeafType::Bool), 1.0);
  EXPECT_EQ(decode_element(b.data(), 5, LeafType::Bool), 0.0);
  EXPECT_EQ(decode_element(b.data(), 4, LeafType::I64), -9223372036854775807.0);
  EXPECT_EQ(decode_element(b.data(), 0, LeafType::U64), 18446744067267100672.0);
  Buf f = f32s({0.1f});
  EXPECT_EQ(decode_element(f.data(), 0, LeafType::F32), static_cast<double>(0.1f));
}

TEST(BranchDecode, FlatAcrossBaskets) {
  Baskets b("x", LeafType::F32);
  b.add(f32s({1, 2, 3}), 3);
  Buf second = f32s({4, 5});
  second.push_back(0xaa);  // a trailing partial element is ignored
  b.add(second, 2);
  auto r = b.reader();
  auto list = r.baskets();
  ASSERT_TRUE(list);
  EXPECT_EQ(decode_flat(**list, LeafType::F32), (FlatColumn{1, 2, 3, 4, 5}));
  // Reading again is served from the cache: the very same payloads.
  EXPECT_EQ(b.cache.size(), 2u);
  auto again = b.reader();
  auto list2 = again.baskets();
  ASSERT_TRUE(list2);
  EXPECT_EQ((**list2)[0].get(), (**list)[0].get());
  EXPECT_EQ((**list2)[1].get(), (**list)[1].get());
}

TEST(BranchDecode, RootEntryOffsetTable) {
  // fEntryOffsetLen 1000 suggests no width at all; ROOT's own layout (count
  // n + 1 and four-byte offsets) is found regardless.
  Baskets b("Jet_Px", LeafType::F32, 1000);
  b.add(jagged_basket({{}, {1}, {}, {2, 3, 4}}), 4);
  b.add(jagged_basket({{5, 6}}), 1);
  auto col = b.jagged();
  ASSERT_TRUE(col) << col.error().to_string();
  EXPECT_EQ(col->values, (JaggedColumn::Values{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(col->offsets, (JaggedColumn::Offsets{0, 0, 1, 1, 4, 6}));
  EXPECT_EQ(*b.indexed(1), (FlatColumn{0, 0, 0, 3, 6}));
}

TEST(BranchDecode, LocateEntryOffsets) {
  // entry_offset_len 32, 3 entries: the u32 4 and four offsets, the last 0.
  Buf p = jagged_basket({{1}, {2}, {3}});
  auto eo = locate_entry_offsets(p, 3, 32);
  ASSERT_TRUE(eo);
  EXPECT_EQ(eo->data_len, 12u);
  EXPECT_EQ(eo->offsets, (std::vector<std::uint64_t>{29, 33, 37, 41}));
  // Two-byte offsets without a count, taken from the last o bytes.
  Buf q = f32s({1, 2});
  fixture::put_u16(q, 10);
  fixture::put_u16(q, 14);
  eo = locate_entry_offsets(q, 2, 4);
  ASSERT_TRUE(eo);
  EXPECT_EQ(eo->offsets, (std::vector<std::uint64_t>{10, 14, 18}));
  EXPECT_EQ(locate_entry_offsets(f32s({1, 2, 3}), 7, 40).error().to_string(),
            "type mismatch: unsupported fEntryOffsetLen=40 for n_entries=7");
  EXPECT_EQ(locate_entry_offsets(f32s({1}), UINT64_MAX / 2, 8).error().to_string(),
            "deserialization error: offset table size overflow");
}

TEST(BranchDecode, StreamedVectorsInEntries) {
  auto entry = [](std::vector<float> v, int skew) {
    Buf e;
    fixture::put_u32(e, 0x40000000u | static_cast<std::uint32_t>(6 + 4 * v.size()));
    fixture::put_u16(e, 9);
    fixture::put_u32(e, static_cast<std::uint32_t>(v.size() + skew));
    for (float f : v) fixture::put_f32(e, f);
    return e;
  };
  auto basket = [&](int skew) {
    Buf data, table;
    std::vector<std::uint32_t> offs;
    for (auto v : {std::vector<float>{1, 2}, std::vector<float>{3}}) {
      offs.push_back(29 + static_cast<std::uint32_t>(data.size()));
      fixture::put_bytes(data, entry(v, v.size() == 1 ? skew : 0));
    }
    offs.push_back(0);
    fixture::put_u32(table, 3);
    for (auto o : offs) fixture::put_u32(table, o);
    fixture::put_bytes(data, table);
    return data;
  };
  Baskets good("v", LeafType::F32, 12);
  good.add(basket(0), 2);
  auto col = good.jagged();
  ASSERT_TRUE(col) << col.error().to_string();
  EXPECT_EQ(col->values, (JaggedColumn::Values{1, 2, 3}));
  EXPECT_EQ(col->offsets, (JaggedColumn::Offsets{0, 2, 3}));
  EXPECT_EQ(*good.indexed(1), (FlatColumn{2, 0}));
  Baskets bad("v", LeafType::F32, 12);
  bad.add(basket(1), 2);
  EXPECT_EQ(bad.jagged().error().to_string(),
            "deserialization error: failed to parse ROOT-streamed std::vector<T> entry payload");
}

TEST(BranchDecode, BoolEntriesThatLookLikeVectorHeaders) {
  // First entry: four false flags, which also read as an empty vector
  // header; the basket is still plain because the other entries are not.
  Buf data{0, 0, 0, 0, 1, 0, 1};
  Buf table;
  fixture::put_u32(table, 3);
  for (std::uint32_t o : {29u, 33u, 0u}) fixture::put_u32(table, o);
  fixture::put_bytes(data, table);
  Baskets b("flags", LeafType::Bool, 12);
  b.add(data, 2);
  auto col = b.jagged();
  ASSERT_TRUE(col) << col.error().to_string();
  EXPECT_EQ(col->values, (JaggedColumn::Values{0, 0, 0, 0, 1, 0, 1}));
  EXPECT_EQ(col->offsets, (JaggedColumn::Offsets{0, 4, 7}));
}

TEST(BranchDecode, InvalidEntryRange) {
  Buf data = f32s({1, 2});
  Buf table;
  fixture::put_u32(table, 3);
  for (std::uint32_t o : {29u, 33u, 45u}) fixture::put_u32(table, o);
  fixture::put_bytes(data, table);
  Baskets b("x", LeafType::F32, 12);
  b.add(data, 2);
  EXPECT_EQ(b.jagged().error().to_string(),
            "deserialization error: invalid entry offsets in basket: start=4 end=16 data_len=8");
  // The same fault among enough entries for the eight-at-a-time table path.
  std::vector<std::vector<float>> entries(12, std::vector<float>{1});
  Buf many = jagged_basket(entries);
  fixture::set_u32(many, 12 * 4 + 4 + 4 * 9, 29 + 60);
  Baskets m("x", LeafType::F32, 12);
  m.add(many, 12);
  EXPECT_EQ(m.jagged().error().to_string(),
            "deserialization error: invalid entry offsets in basket: start=32 end=60 data_len=48");
}

TEST(BranchDecode, FixedMultiplicityWithoutTable) {
  Baskets b("a", LeafType::F32);
  Buf values;
  for (int i = 0; i < 30; ++i) fixture::put_f32(values, 100.5f + static_cast<float>(i));
  b.add(values, 10);
  auto col = b.jagged();
  ASSERT_TRUE(col) << col.error().to_string();
  EXPECT_EQ(col->values.size(), 30u);
  EXPECT_EQ(col->offsets.back(), 30u);
  EXPECT_EQ(col->offsets[1], 3u);
  auto second = b.indexed(1);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[0], 101.5);
  EXPECT_EQ((*second)[9], 128.5);
  // Entries shorter than the index give the fill value, written out.
  EXPECT_EQ(*b.indexed(3), (FlatColumn{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  Baskets odd("a", LeafType::F32);
  fixture::put_f32(values, 1);
  odd.add(values, 10);
  EXPECT_EQ(odd.jagged().error().to_string(),
            "deserialization error: branch 'a' decoded to 31 values, not divisible by entries=10");
}

TEST(BranchDecode, ScalarBranches) {
  Baskets b("s", LeafType::I32);
  Buf v;
  for (int i = 0; i < 4; ++i) fixture::put_u32(v, 0);  // zeros are scalars, not empty vectors
  b.add(v, 4);
  auto col = b.jagged();
  ASSERT_TRUE(col);
  EXPECT_EQ(col->values, (JaggedColumn::Values{0, 0, 0, 0}));
  EXPECT_EQ(*b.indexed(0), (FlatColumn{0, 0, 0, 0}));
  EXPECT_EQ(b.indexed(1).error().to_string(), "type mismatch: indexed access [1] requested for scalar branch 's'");
  // An unsigned 8-bit and an unsigned 16-bit branch read through the baskets.
  Baskets u8("c", LeafType::U8);
  u8.add(Buf{200, 7, 255}, 3);
  EXPECT_EQ(u8.jagged()->values, (JaggedColumn::Values{200, 7, 255}));
  Baskets u16("w", LeafType::U16);
  u16.add(Buf{0xff, 0xfe, 0x80, 0x00}, 2);
  EXPECT_EQ(u16.jagged()->values, (JaggedColumn::Values{65534, 32768}));
  Baskets empty("e", LeafType::F64);
  auto none = empty.jagged();
  EXPECT_TRUE(none->values.empty());
  EXPECT_EQ(none->offsets, (JaggedColumn::Offsets{0}));
  EXPECT_TRUE(empty.indexed(0)->empty());
  // A claimed entry count far beyond the data is refused, not allocated.
  Baskets huge("h", LeafType::F64);
  huge.add(Buf(8, 0), 1);
  huge.branch.entries = std::int64_t{1} << 60;
  EXPECT_EQ(huge.jagged().error().kind(), Kind::Deserialization);
}

TEST(BranchDecode, UnsplitVectorsChooseTheirElementType) {
  // vector<short> with byte-count headers on a branch typed F32: the F32
  // reading fails on the object end, I16 succeeds.
  Baskets b("u", LeafType::F32);
  Buf data;
  for (auto v : {std::vector<std::int16_t>{1, 2, 3}, std::vector<std::int16_t>{}, std::vector<std::int16_t>{-4}}) {
    fixture::put_u32(data, 0x40000000u | static_cast<std::uint32_t>(6 + 2 * v.size()));
    fixture::put_u16(data, 9);
    fixture::put_u32(data, static_cast<std::uint32_t>(v.size()));
    for (auto x : v) fixture::put_u16(data, static_cast<std::uint16_t>(x));
  }
  b.add(data, 3);
  auto col = b.jagged();
  ASSERT_TRUE(col) << col.error().to_string();
  EXPECT_EQ(col->values, (JaggedColumn::Values{1, 2, 3, -4}));
  EXPECT_EQ(col->offsets, (JaggedColumn::Offsets{0, 3, 3, 4}));
  EXPECT_EQ(*b.indexed(0), (FlatColumn{1, 0, -4}));
}

TEST(BranchDecode, CandidateOrder) {
  EXPECT_EQ(leaf_type_candidates(LeafType::I16),
            (std::vector<LeafType>{LeafType::I16, LeafType::F32, LeafType::F64, LeafType::I32, LeafType::I64,
                                   LeafType::U32, LeafType::U64, LeafType::I8, LeafType::Bool}));
}

TEST(BranchDecode, BasketErrors) {
  Baskets b("x", LeafType::F32);
  b.add(f32s({1}), 1);
  b.branch.basket_seek[0] = -1;  // read as unsigned: far beyond the file
  auto r = b.reader();
  EXPECT_EQ(r.baskets().error().to_string(),
            "unexpected end of buffer at offset 18446744073709551615, need 1 bytes, have 0");
  EXPECT_EQ(b.cache.size(), 0u);
  Baskets missing("x", LeafType::F32);
  missing.branch.write_basket = 2;
  auto m = missing.reader();
  EXPECT_EQ(m.baskets().error().kind(), Kind::Deserialization);
  Baskets none("x", LeafType::F32);
  auto n = none.reader();
  EXPECT_TRUE((*n.baskets())->empty());
}

}  // namespace
}  // namespace qx::root

namespace qx::root {
namespace {

TEST(ElementConvert, VectorAndScalarBuildsAgreeBitForBit) {
  Buf bytes(8 * 1003);
  std::uint64_t x = 88172645463325252ull;
  for (auto& b : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  // Signalling and quiet NaNs, infinities and subnormals among them.
  const std::uint32_t specials[] = {0x7f800001u, 0xffc00000u, 0x7f800000u, 0x00000001u, 0x80000000u};
  for (std::size_t i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) bytes[1 + 4 * i + k] = static_cast<std::uint8_t>(specials[i] >> (24 - 8 * k));
  for (LeafType t : {LeafType::F32, LeafType::I32, LeafType::F64, LeafType::I16, LeafType::U64, LeafType::U16,
                     LeafType::U8, LeafType::I8, LeafType::Bool}) {
    // A length that leaves a tail behind every vector build.
    const std::size_t n = bytes.size() / leaf_type_width(t) - 1;
    std::vector<double> a(n), b(n);
    convert_elements_scalar(t, bytes.data() + 1, n, b.data());
    convert_elements(t, bytes.data() + 1, n, a.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), n * 8), 0) << leaf_type_name(t);
    // Every build this processor runs, the narrower ones included.
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Avx512}) {
      std::fill(a.begin(), a.end(), 0.0);
      convert_elements_at(level, t, bytes.data() + 1, n, a.data());
      EXPECT_EQ(std::memcmp(a.data(), b.data(), n * 8), 0)
          << leaf_type_name(t) << " at level " << static_cast<int>(level);
    }
  }
}

}  // namespace
}  // namespace qx::root

namespace qx::root {
namespace {

// Entry-offset tables: the vector build (which only accepts tables it can
// check in 32 bits and otherwise hands the whole table to the scalar build)
// must give the scalar build's verdict and offsets on every table, good or
// damaged at any position, including a fault in the last lane of a run of
// eight and in the scalar tail.
TEST(ElementConvert, EntryOffsetTablesAgreeWithTheScalarBuild) {
  const std::uint32_t base = 1000;
  // Ends of 37 entries of one to three elements of width w.
  auto good = [&](unsigned w) {
    std::vector<std::uint32_t> pos{base};
    for (std::uint32_t j = 0; j < 37; ++j) pos.push_back(pos.back() + w * (j % 4));
    return pos;
  };
  struct Case {
    const char* what;
    unsigned w;
    std::function<void(std::vector<std::uint32_t>&)> damage;
    std::uint64_t data_len = 1 << 12;
    std::uint32_t table_base = base;
  };
  const Case cases[] = {
      {"plain doubles", 8, [](auto&) {}},
      {"plain floats", 4, [](auto&) {}},
      {"plain shorts", 2, [](auto&) {}},
      {"plain bytes", 1, [](auto&) {}},
      {"step back in the first lane", 4, [](auto& p) { p[1] = p[0] + 8, p[2] = p[0] + 4; }},
      {"step back in the last lane of a run", 4, [](auto& p) { p[8] = p[7] - 4; }},
      {"step back in the last lane of a run of sixteen", 4, [](auto& p) { p[16] = p[15] - 4; }},
      {"partial element in the last lane of a run of sixteen", 8, [](auto& p) { p[32] += 2; }},
      {"step back in the tail", 4, [](auto& p) { p[36] = p[35] - 4; }},
      {"partial element", 8, [](auto& p) { p[13] += 4; }},
      {"partial element in a byte branch", 1, [](auto& p) { p[13] += 1; }},
      {"ends past the data from entry 5 on", 4,
       [](auto& p) {
         for (std::size_t j = 5; j < p.size(); ++j) p[j] += 5000;
       }},
      {"end past the data in the tail", 4, [](auto& p) { p[37] = base + 5000; }},
      {"positions below the base read as 0", 4, [](auto& p) { p[1] = p[2] = 10; }},
      {"a first start above the base", 4, [](auto& p) { p[0] += 4; }},
      {"a first start below the base", 4, [](auto& p) { p[0] -= 8; }},
      {"a wrapped end", 4, [](auto& p) { p[9] = 0xfffffff0u; }},
      {"data longer than 2^31", 4, [](auto&) {}, std::uint64_t{1} << 33},
      // Positions below a base near 2^32 read as 0, even where subtracting
      // the base in 32 bits would wrap into the data.
      {"a base near 2^32 above every position", 4,
       [](auto& p) {
         p[0] = 0xffffff00u;
         for (std::size_t j = 1; j < p.size(); ++j) p[j] = static_cast<std::uint32_t>(16 * j);
       },
       1 << 20, 0xffffff00u},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> pos = good(c.w);
    c.damage(pos);
    Buf table;
    for (std::uint32_t p : pos) fixture::put_u32(table, p);
    for (std::size_t count : {pos.size() - 1, std::size_t{32}, std::size_t{16}, std::size_t{8}, std::size_t{3}}) {
      std::vector<std::uint64_t> a(count), b(count);
      const bool vb = entry_ends_to_offsets_scalar(table.data(), count, c.table_base, c.data_len, c.w, 77, b.data());
      const bool va = entry_ends_to_offsets(table.data(), count, c.table_base, c.data_len, c.w, 77, a.data());
      EXPECT_EQ(va, vb) << c.what << ", " << count << " entries";
      EXPECT_EQ(a, b) << c.what << ", " << count << " entries";
      for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Avx512}) {
        std::fill(a.begin(), a.end(), 0);
        const bool vl =
            entry_ends_to_offsets_at(level, table.data(), count, c.table_base, c.data_len, c.w, 77, a.data());
        EXPECT_EQ(vl, vb) << c.what << ", " << count << " entries at level " << static_cast<int>(level);
        EXPECT_EQ(a, b) << c.what << ", " << count << " entries at level " << static_cast<int>(level);
      }
    }
  }
  // The offsets themselves, worked by hand: entries of 0, 1, 2, 3, 0 floats
  // starting 5 values into the column.
  Buf table;
  for (std::uint32_t p : {base, base, base + 4, base + 12, base + 24, base + 24}) fixture::put_u32(table, p);
  std::vector<std::uint64_t> out(5);
  EXPECT_TRUE(entry_ends_to_offsets_scalar(table.data(), 5, base, 24, 4, 5, out.data()));
  EXPECT_EQ(out, (std::vector<std::uint64_t>{5, 6, 8, 11, 11}));
  EXPECT_FALSE(entry_ends_to_offsets_scalar(table.data(), 5, base, 20, 4, 5, out.data()));
}

}  // namespace
}  // namespace qx::root
