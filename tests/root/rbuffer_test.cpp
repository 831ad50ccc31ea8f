// The streamed-object cursor: underflow reporting, strings, version headers,
// embedded objects and collection class tags.
#include "root/rbuffer.hpp"

#include <gtest/gtest.h>

namespace qx::root {
namespace {

using Kind = root::RootError::Kind;
using Bytes8 = std::vector<std::uint8_t>;

// Feeds hand-written byte arrays to the cursor and checks the decoded value, the position left
// behind and the exact error. This helper compares the three numbers of an underflow, and its
// ASSERT on the kind runs first so that as_underflow is not used on another kind of error. Later
// tests build on earlier ones: plain numbers, then strings and version headers, then whole objects
// and class tags. Class tags also need a ClassTagMap, which carries the names met so far from one
// read to the next.
void expect_underflow(const root::RootError& e, std::uint64_t offset, std::uint64_t need, std::uint64_t have) {
  ASSERT_EQ(e.kind(), Kind::BufferUnderflow) << e.to_string();
  EXPECT_EQ(e.as_underflow()->offset, offset);
  EXPECT_EQ(e.as_underflow()->need, need);
  EXPECT_EQ(e.as_underflow()->have, have);
}

TEST(RBuffer, UnderflowNamesOffsetNeedAndHave) {
  Bytes8 d(13, 0);
  RBuffer at10(d, 10);
  expect_underflow(at10.read_u32().error(), 10, 4, 3);
  // A start beyond the end must report 0 bytes left, not a wrapped-around unsigned difference.
  RBuffer at20(d, 20);
  expect_underflow(at20.read_u32().error(), 20, 4, 0);
  RBuffer b(d, 12);
  expect_underflow(b.read_u64().error(), 12, 8, 1);
  // The failed eight-byte read left the cursor at 12, so the last byte can still be read.
  EXPECT_EQ(*b.read_u8(), 0);
}

TEST(RBuffer, BigEndianNumbersAndArrays) {
  Bytes8 d{0x12, 0x34, 0x56, 0x78, 0x3f, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
  RBuffer b(d);
  EXPECT_EQ(*b.read_u16(), 0x1234);
  EXPECT_EQ(*b.read_u16(), 0x5678);
  auto f = b.read_f32_array(2);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 1.0f);
  EXPECT_EQ((*f)[1], 2.0f);
  // An array count beyond the data fails at the first element that does not
  // fit, without reserving the count.
  RBuffer c(d, 4);
  // Two floats fit in bytes 4 to 11 and the third fails at 12. Reserving the full count would ask
  // for 4 GiB.
  expect_underflow(c.read_f32_array(1u << 30).error(), 12, 4, 0);
  RBuffer e(d, 2);
  // The first double takes bytes 2 to 9, so the second starts at 10 with only 2 bytes left.
  expect_underflow(e.read_f64_array(2).error(), 10, 8, 2);
}

TEST(RBuffer, TStrings) {
  // One length byte comes first, and the value 255 means that a four-byte length follows. Bytes
  // that are not valid UTF-8 become U+FFFD, and the cut sequence E2 82 becomes just one of them.
  struct Case {
    Bytes8 bytes;
    std::string text;
  } cases[] = {
      {{0}, ""},
      {{255, 0, 0, 0, 0}, ""},
      {{3, 'a', 'b', 'c'}, "abc"},
      {{255, 0, 0, 0, 2, 'h', 'i'}, "hi"},
      {{2, 0xff, 'x'}, "\xEF\xBF\xBDx"},
      {{3, 0xE2, 0x82, 'y'}, "\xEF\xBF\xBDy"},
  };
  for (const auto& c : cases) {
    RBuffer b(c.bytes);
    auto s = b.read_tstring();
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(*s, c.text);
    // The position follows the stored bytes, not the decoded text: {2, 0xff, 'x'} uses 3 bytes but
    // yields 4 characters of UTF-8.
    EXPECT_EQ(b.pos(), c.bytes.size());
  }
  Bytes8 short_len{5, 'a'};
  RBuffer b(short_len);
  // The length byte has already been consumed, so the failure is reported at offset 1.
  expect_underflow(b.read_tstring().error(), 1, 5, 1);
  Bytes8 short_long{255, 0, 0};
  RBuffer c(short_long);
  expect_underflow(c.read_tstring().error(), 1, 4, 2);
}

TEST(RBuffer, CStrings) {
  Bytes8 d{'a', 'b', 0, 'c'};
  RBuffer b(d);
  EXPECT_EQ(*b.read_cstring(), "ab");
  // The terminating zero is consumed but not returned. The next read then finds 'c' with no zero
  // after it, which is a deserialization error and not an underflow.
  EXPECT_EQ(b.pos(), 3u);
  EXPECT_EQ(b.read_cstring().error().to_string(), "deserialization error: unterminated C string");
  RBuffer past(d, 9);
  EXPECT_EQ(past.read_cstring().error().kind(), Kind::Deserialization);
}

TEST(RBuffer, VersionHeaders) {
  Bytes8 counted{0x40, 0, 0, 10, 0, 5};
  RBuffer a(counted);
  auto h = a.read_version();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->version, 5);
  // The count runs from just after its own four bytes: 4 + 10 = 14. That lies beyond the six bytes
  // given, and read_version still reports it as it stands.
  EXPECT_EQ(h->end, std::optional<std::uint64_t>(14));
  EXPECT_EQ(a.pos(), 6u);

  // The first word lacks the 0x40000000 bit, so only two bytes are the version and the cursor must
  // not stay after all four.
  Bytes8 plain{0, 3, 9, 9};
  RBuffer b(plain);
  h = b.read_version();
  EXPECT_EQ(h->version, 3);
  EXPECT_FALSE(h->end.has_value());
  EXPECT_EQ(b.pos(), 2u);

  // Four bytes are required even for a two-byte header.
  Bytes8 tail{9, 9, 0, 3};
  RBuffer c(tail, 2);
  expect_underflow(c.read_version().error(), 2, 4, 2);
  Bytes8 cut{0x40, 0, 0, 10, 0};
  RBuffer d(cut);
  // The count was read in full, so the version is what fails, at offset 4.
  expect_underflow(d.read_version().error(), 4, 2, 1);
}

TEST(RBuffer, SkipObjectStopsAtTheEndOfTheSlice) {
  // The count would end the object at 104, but the cursor stops at 8, the size of the data.
  Bytes8 d{0x40, 0, 0, 100, 0, 1, 7, 7};
  RBuffer b(d);
  ASSERT_TRUE(b.skip_object());
  EXPECT_EQ(b.pos(), d.size());
  Bytes8 plain{0, 1, 7, 7};
  RBuffer c(plain);
  ASSERT_TRUE(c.skip_object());
  // Without a count the length of the object is unknown, so only the two-byte version is skipped.
  EXPECT_EQ(c.pos(), 2u);
}

TEST(RBuffer, TObjectAndTNamed) {
  Bytes8 plain{0, 1, 0, 0, 0, 7, 0, 0, 0, 0};
  RBuffer a(plain);
  auto o = a.read_tobject();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->first, 7u);
  // The stored bits are all zero, and the reader adds this bit itself.
  EXPECT_EQ(o->second, 0x01000000u);
  EXPECT_EQ(a.pos(), 10u);
  // Bit 0x10 in the flags means that two more bytes follow, which moves the end from 10 to 12.
  Bytes8 referenced{0, 1, 0, 0, 0, 7, 0, 0, 0, 0x10, 0, 3};
  RBuffer b(referenced);
  ASSERT_TRUE(b.read_tobject());
  EXPECT_EQ(b.pos(), 12u);

  Bytes8 named{0x40, 0, 0, 18, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'n', 2, 't', 't'};
  RBuffer c(named);
  auto nt = c.read_tnamed();
  ASSERT_TRUE(nt) << nt.error().to_string();
  EXPECT_EQ(nt->first, "n");
  EXPECT_EQ(nt->second, "tt");
}

// The count is taken from the caller and not worked out from the name, so it has to match the
// bytes the test adds afterwards.
Bytes8 new_class_element(const std::string& name, std::uint32_t count) {
  Bytes8 d{static_cast<std::uint8_t>(0x40 | (count >> 24)),
           static_cast<std::uint8_t>(count >> 16),
           static_cast<std::uint8_t>(count >> 8),
           static_cast<std::uint8_t>(count),
           0xff,
           0xff,
           0xff,
           0xff};
  d.insert(d.end(), name.begin(), name.end());
  d.push_back(0);
  return d;
}

TEST(RBuffer, ClassTagsOfCollectionElements) {
  ClassTagMap map;
  // The header takes 4 + 4 + 6 + 1 = 15 bytes. A count of 20 puts the end at 24, hence the resize.
  Bytes8 d = new_class_element("TLeafF", 20);
  d.resize(24, 0);
  // A reference to the class defined at offset 4 (the tag), then a null.
  Bytes8 ref{0x40, 0, 0, 8, 0x80, 0, 0, 4, 0, 0, 0, 0};
  d.insert(d.end(), ref.begin(), ref.end());
  d.insert(d.end(), {0, 0, 0, 0});
  RBuffer b(d);
  auto t1 = b.read_class_tag(map);
  ASSERT_TRUE(t1 && *t1);
  EXPECT_EQ((*t1)->class_name, "TLeafF");
  EXPECT_EQ((*t1)->end, 24u);
  ASSERT_EQ(map.offsets().size(), 5u);
  EXPECT_EQ(map.offsets()[0].offset, 4u);
  EXPECT_EQ(map.offsets()[3].offset, 20u);
  b.set_pos(24);
  auto t2 = b.read_class_tag(map);
  ASSERT_TRUE(t2 && *t2);
  EXPECT_EQ((*t2)->class_name, "TLeafF");
  EXPECT_EQ(map.offsets().size(), 5u);  // resolved directly: map unchanged
  b.set_pos(36);
  auto t3 = b.read_class_tag(map);
  ASSERT_TRUE(t3);
  // A null element is a successful read with an empty optional, so callers must check both levels.
  EXPECT_FALSE(t3->has_value());
  EXPECT_EQ(b.pos(), 40u);
}

TEST(RBuffer, ClassTagFallbacksAndErrors) {
  ClassTagMap map;
  map.add_range(0, 100, "Outer");
  map.add_range(10, 30, "Inner");
  map.add_offset(0, "A");
  map.add_offset(1, "B");
  // Offset 15 is not among the known offsets but lies in both ranges. Inner is chosen, and 15 is
  // then recorded in the map.
  Bytes8 ref{0x40, 0, 0, 4, 0x80, 0, 0, 15};
  RBuffer b(ref);
  auto t = b.read_class_tag(map);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->class_name, "Inner");
  EXPECT_EQ(map.offsets().back().offset, 15u);

  ClassTagMap empty;
  Bytes8 bad_ref{0x40, 0, 0, 4, 0x80, 0, 0x01, 0x15};
  RBuffer c(bad_ref);
  EXPECT_EQ(c.read_class_tag(empty).error().to_string(),
            "deserialization error: class ref offset 277 not found (tag=0x80000115, known: [])");
  ClassTagMap two;
  two.add_offset(3, "X");
  two.add_offset(5, "Y");
  RBuffer c2(bad_ref);
  EXPECT_EQ(c2.read_class_tag(two).error().to_string(),
            "deserialization error: class ref offset 277 not found (tag=0x80000115, known: [(3, \"X\"), (5, \"Y\")])");
  // With just one known class, an unresolved reference falls back to it. With two, as above, the
  // choice would be ambiguous and the read fails.
  ClassTagMap sole;
  sole.add_offset(3, "Z");
  RBuffer c3(bad_ref);
  EXPECT_EQ((*c3.read_class_tag(sole))->class_name, "Z");

  Bytes8 no_count{0x00, 0, 0, 4};
  RBuffer e(no_count);
  EXPECT_EQ(e.read_class_tag(empty).error().to_string(),
            "deserialization error: unexpected tag 0x4 in TObjArray at pos 0");
  // Tag 9 is neither the new-class marker nor a reference, and the error gives the position of the
  // tag, not of the count.
  Bytes8 odd_tag{0x40, 0, 0, 4, 0x00, 0, 0, 9};
  RBuffer f(odd_tag);
  EXPECT_EQ(f.read_class_tag(empty).error().to_string(), "deserialization error: unexpected class tag 0x9 at pos 4");
}

}  // namespace
}  // namespace qx::root
