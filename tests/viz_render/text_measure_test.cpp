// Text widths of the embedded faces against the independent fontTools
// reference of tools/inter_widths.py (data/inter_widths.tsv), and the legacy
// kern table reader against hand-built tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "render_test_support.hpp"
#include "viz_render/text_measure.hpp"

namespace qx::viz_render {
namespace {

FontFace face_named(const std::string& name) {
  if (name == "bold") return FontFace::Bold;
  if (name == "italic") return FontFace::Italic;
  return FontFace::Regular;
}

TEST(TextMeasurer, AgreesWithTheFontToolsReference) {
  auto measurer = TextMeasurer::create();
  ASSERT_TRUE(measurer.has_value());
  std::istringstream lines(testing::fixture("inter_widths.tsv"));
  std::string line;
  std::size_t rows = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream row(line);
    std::string face;
    std::string size;
    std::string width;
    std::string height;
    std::string ascent;
    std::getline(row, face, '\t');
    std::getline(row, size, '\t');
    std::getline(row, width, '\t');
    std::getline(row, height, '\t');
    std::getline(row, ascent, '\t');
    std::string cap_height;
    std::getline(row, cap_height, '\t');
    std::string text_json;
    std::getline(row, text_json);
    const std::string text = nlohmann::json::parse(text_json).get<std::string>();
    const TextMetrics m = measurer->text_width(face_named(face), text, std::stod(size));
    // Both sides sum in single precision: the widths agree exactly.
    EXPECT_EQ(static_cast<float>(m.width), std::stof(width)) << face << " " << size << " " << text_json;
    EXPECT_FLOAT_EQ(static_cast<float>(m.height), std::stof(height)) << face << " " << size;
    EXPECT_FLOAT_EQ(static_cast<float>(m.ascent), std::stof(ascent)) << face << " " << size;
    EXPECT_FLOAT_EQ(static_cast<float>(m.cap_height), std::stof(cap_height)) << face << " " << size;
    ++rows;
  }
  EXPECT_GT(rows, 100u);
}

TEST(TextMeasurer, EdgeCases) {
  auto measurer = TextMeasurer::create();
  ASSERT_TRUE(measurer.has_value());
  EXPECT_EQ(measurer->text_width(FontFace::Regular, "", 10).width, 0.0);
  // The scale divides by the units per em, as text renderers do: the line
  // (ascender to descender) is taller than the size, in proportion to it,
  // and the capitals are shorter.
  const TextMetrics at12 = measurer->text_width(FontFace::Bold, "x", 12);
  EXPECT_GT(at12.height, 1.1 * 12.0);
  EXPECT_NEAR(at12.height / 12.0, measurer->text_width(FontFace::Bold, "x", 10).height / 10.0, 1e-6);
  EXPECT_GT(at12.cap_height, 0.6 * 12.0);
  EXPECT_LT(at12.cap_height, 0.8 * 12.0);
  // A private-use character takes the missing glyph's advance, not 0; two
  // different unmapped characters measure the same.
  // (U+E001 and U+10FFFD are in no character map of the faces.)
  const double missing = measurer->text_width(FontFace::Regular, "\uE001", 10).width;
  EXPECT_GT(missing, 0.0);
  EXPECT_EQ(measurer->text_width(FontFace::Regular, "\U0010FFFD", 10).width, missing);
  // Widths add glyph by glyph (no kerning in these faces).
  const float ab = static_cast<float>(measurer->text_width(FontFace::Regular, "AV", 10).width);
  const float a = static_cast<float>(measurer->text_width(FontFace::Regular, "A", 10).width);
  const float v = static_cast<float>(measurer->text_width(FontFace::Regular, "V", 10).width);
  EXPECT_FLOAT_EQ(ab, a + v);
  // Faces differ.
  EXPECT_NE(measurer->text_width(FontFace::Bold, "TARVELIN", 10).width,
            measurer->text_width(FontFace::Regular, "TARVELIN", 10).width);
}

TEST(TextMeasurer, UnreadableFaceIsAFontError) {
  const std::vector<std::uint8_t> junk(64, 0x5a);
  const auto good = embedded_face_bytes(FontFace::Regular);
  for (int broken = 0; broken < 3; ++broken) {
    std::array<std::span<const std::uint8_t>, 3> faces{good, good, good};
    faces[broken] = junk;
    const auto measurer = TextMeasurer::from_faces(faces);
    ASSERT_FALSE(measurer.has_value()) << broken;
    EXPECT_EQ(measurer.error().kind(), RenderError::Kind::Font);
    EXPECT_EQ(measurer.error().to_string(), "font error: InvalidFont");
  }
}

// Big-endian writers for hand-made kern tables.
void u16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  u16(b, v >> 16);
  u16(b, v & 0xffff);
}

// A format-0 body: count, three search fields, then the (sorted) pairs.
void pairs(std::vector<std::uint8_t>& b, std::initializer_list<std::array<int, 3>> list) {
  u16(b, static_cast<unsigned>(list.size()));
  u16(b, 0);
  u16(b, 0);
  u16(b, 0);
  for (const auto& p : list) {
    u16(b, static_cast<unsigned>(p[0]));
    u16(b, static_cast<unsigned>(p[1]));
    u16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(p[2])));
  }
}

TEST(KernTable, Version0FirstHorizontalSubtableWithThePairWins) {
  std::vector<std::uint8_t> t;
  u16(t, 0);  // version
  u16(t, 3);  // subtables
  // 1: vertical (coverage bit 0 clear): skipped.
  u16(t, 0);
  u16(t, 6 + 8 + 6);
  u16(t, 0x0000);
  pairs(t, {{1, 2, -99}});
  // 2: horizontal, format 0.
  u16(t, 0);
  u16(t, 6 + 8 + 12);
  u16(t, 0x0001);
  pairs(t, {{1, 2, -40}, {3, 4, 25}});
  // 3: horizontal, lists (1, 2) again: the earlier subtable already gave it.
  u16(t, 0);
  u16(t, 6 + 8 + 12);
  u16(t, 0x0001);
  pairs(t, {{1, 2, 7}, {5, 6, 11}});
  const auto subs = read_kern_subtables(t);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(kern_value(subs, 1, 2), -40);
  EXPECT_EQ(kern_value(subs, 3, 4), 25);
  EXPECT_EQ(kern_value(subs, 5, 6), 11);
  EXPECT_EQ(kern_value(subs, 2, 1), 0);
  // Every truncation reads without running past the end.
  for (std::size_t n = 0; n < t.size(); ++n) {
    const std::vector<std::uint8_t> cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
    const auto partial = read_kern_subtables(cut);
    (void)kern_value(partial, 5, 6);
  }
}

TEST(KernTable, Version1SkipsVerticalAndVariationSubtables) {
  std::vector<std::uint8_t> t;
  u32(t, 0x00010000);
  u32(t, 3);
  for (const std::uint8_t coverage : {std::uint8_t{0x80}, std::uint8_t{0x20}, std::uint8_t{0x00}}) {
    u32(t, 8 + 8 + 6);
    t.push_back(coverage);
    t.push_back(0);  // format 0
    u16(t, 0);       // tuple index
    pairs(t, {{7, 8, coverage == 0 ? 13 : -1}});
  }
  const auto subs = read_kern_subtables(t);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(kern_value(subs, 7, 8), 13);
}

}  // namespace
}  // namespace qx::viz_render
