// The SVG canvas: the document frame, every element's line, definitions,
// escaping and number forms, checked against texts written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/number_text.hpp"
#include "render_test_support.hpp"
#include "viz_render/canvas.hpp"

namespace qx::viz_render {
namespace {

using testing::kFontBlockMarker;
using testing::mask_font_block;

// The default size, 518.4 by 302.4, is the one the frame test expects in the width, the height and
// the viewBox.
SvgCanvas blank(double w = 518.4, double h = 302.4) { return SvgCanvas(*TextMeasurer::create(), w, h); }

// The element lines of a finished document: everything after the background.
std::string body(SvgCanvas canvas) {
  // finish() is called on an rvalue and uses the canvas up, so the helper takes it by value and
  // callers hand theirs over with std::move. value() throws on a refused document, which fails the
  // test at once.
  const std::string svg = std::move(canvas).finish().value();
  const std::string background_end = "fill=\"white\" />\n";
  // Definitions stand before the background in the document, so a search for the background's end
  // also skips them: a test that adds clips sees the references to them here, but not the clipPath
  // elements.
  const auto at = svg.find(background_end);
  // Dropping the closing tag with its newline leaves the newline of the last element in place, so
  // expected texts end in "\n".
  return svg.substr(at + background_end.size(),
                    svg.size() - at - background_end.size() - std::string("</svg>\n").size());
}

TEST(SvgCanvas, EmptyCanvasIsRootStyleBackgroundAndClose) {
  const std::string svg = blank().finish().value();
  // The embedded fonts are swapped for a marker, which keeps the comparison to the frame itself.
  // The frame's numbers are in their short form (518.4, 0), unlike the two decimals of element
  // positions.
  EXPECT_EQ(mask_font_block(svg),
            std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"518.4\" height=\"302.4\" "
                        "viewBox=\"0 0 518.4 302.4\">\n") +
                kFontBlockMarker +
                "\n<rect x=\"0\" y=\"0\" width=\"518.4\" height=\"302.4\" fill=\"white\" />\n</svg>\n");
  testing::expect_well_formed(svg, "empty canvas");
}

TEST(SvgCanvas, FontBlockEmbedsTheVendoredFacesAsBase64) {
  // The base64 here comes from coreutils, not from the renderer's encoder.
  std::string expected = "<style>";
  // The three arrays run in parallel: entry i of each describes one face, in the order in which
  // the faces must appear in the style block.
  const char* weights[] = {"400", "700", "400"};
  const char* styles[] = {"normal", "normal", "italic"};
  const char* files[] = {"Inter-Regular.otf", "Inter-Bold.otf", "Inter-Italic.otf"};
  for (int i = 0; i < 3; ++i) {
    const auto path = testing::source_path(std::string("third_party/inter/") + files[i]);
    int status = -1;
    // -w0 turns off line wrapping and with it the final newline, so the output can go straight
    // between the quotes of the url.
    const std::string b64 = testing::run_tool("base64 -w0 '" + path.string() + "'", &status);
    ASSERT_EQ(status, 0);
    expected += std::string("\n@font-face {\n  font-family: 'Inter';\n  font-weight: ") + weights[i] +
                ";\n  font-style: " + styles[i] + ";\n  src: url('data:font/ttf;base64," + b64 +
                "') format('truetype');\n}";
  }
  expected += "\n</style>";
  std::string style;
  // The function appends to its argument, so the string has to start empty for the comparison to
  // cover the block alone.
  append_font_face_style(style);
  EXPECT_EQ(style, expected);
}

TEST(SvgCanvas, ElementLines) {
  SvgCanvas c = blank();
  // An opaque colour is written as hex and one with an alpha as rgba with three decimals. Widths
  // get two decimals and the opacity three.
  c.add_rect(1, 2, 3, 4, ShapeStyle{rgb(0x11, 0x22, 0x33), Color{220, 38, 38, 0.5}, 0.5, 0.9});
  // Without a fill the attribute is still written, as "none", but without a stroke the width of
  // 7.0 leaves no trace. An opacity of 1.00005 counts as full and writes no attribute.
  c.add_rect(1, 2, 3, 4, ShapeStyle{std::nullopt, std::nullopt, 7.0, 1.00005});
  // Rounding follows the exact binary value: 0.005 is stored slightly above the half and gives
  // 0.01, 2.675 slightly below and gives 2.67. 1.125 is an exact tie and goes to the even digit,
  // 1.12. Negative zero keeps its sign.
  c.add_line(0.005, -0.0, 1.125, 2.675, StrokeStyle{"6 3", Color{17, 24, 39, 0.55}, 0.8});
  c.add_polyline({{1, 2}, {3.333, 4}}, StrokeStyle{std::nullopt, kBlack, 1.5});
  // A polyline without points is still written, with an empty points attribute, so the element is
  // not dropped.
  c.add_polyline({}, StrokeStyle{std::nullopt, kBlack, 1.0});
  c.add_polygon({{0, 0}, {1, 0}, {0, 1}}, ShapeStyle{rgb(1, 2, 3), std::nullopt, 1.0, 1.0});
  // The apostrophe comes out unescaped, since the attributes here are quoted with double quotes.
  // Bold, italic and the rotation each add an attribute that the plain text below does not have.
  c.add_text(10, 20, "a<&\"'b",
             TextStyle{8.5, rgb(0x50, 0x50, 0x50), TextAnchor::End, TextBaseline::Central, true, true, -45.0});
  c.add_text(1, 2, "x", TextStyle{10.0, kBlack, TextAnchor::Middle, TextBaseline::Hanging, false, false, {}});
  // The two flags choose between three looks: fill alone for the first circle, fill with a 0.50
  // outline in the same colour for the second, and a white face with a 1.00 outline in the
  // marker's colour for the third.
  c.add_circle(5, 6, MarkerStyle{rgb(255, 0, 0), 2.5, true, false});
  c.add_circle(5, 6, MarkerStyle{rgb(255, 0, 0), 2.5, false, true});
  c.add_circle(5, 6, MarkerStyle{rgb(255, 0, 0), 2.5, false, false});
  c.add_raw("<g/>");
  // Central and hanging texts are moved down their own frame by half the
  // capital height and the whole of it, and keep the auto baseline.
  const double bold_cap = c.measurer().text_width(FontFace::Bold, "", 8.5).cap_height;
  // The cap height depends on the face and the size, not on the text, so an empty string is enough
  // to measure it. It must be read before the canvas is moved into body().
  const double cap = c.measurer().text_width(FontFace::Regular, "", 10.0).cap_height;
  // A shift of s down the text's own frame, turned by the angle t, is (-s sin t, s cos t) on the
  // page. At -45 degrees the sine is negative, so 10 - dx lies to the right of 10 and 20 + dy
  // below 20.
  const double dx = 0.5 * bold_cap * std::sin(-45.0 * std::numbers::pi / 180.0);
  const double dy = 0.5 * bold_cap * std::cos(-45.0 * std::numbers::pi / 180.0);
  // The shifted point serves both as the text's position and as the centre of its rotation, so the
  // same two strings appear twice in the expected line.
  const std::string tx = core::format_fixed(10.0 - dx, 2);
  const std::string ty = core::format_fixed(20.0 + dy, 2);
  EXPECT_EQ(body(std::move(c)),
            "<rect x=\"1.00\" y=\"2.00\" width=\"3.00\" height=\"4.00\" fill=\"#112233\" "
            "stroke=\"rgba(220,38,38,0.500)\" stroke-width=\"0.50\" opacity=\"0.900\" />\n"
            "<rect x=\"1.00\" y=\"2.00\" width=\"3.00\" height=\"4.00\" fill=\"none\" />\n"
            "<line x1=\"0.01\" y1=\"-0.00\" x2=\"1.12\" y2=\"2.67\" stroke=\"rgba(17,24,39,0.550)\" "
            "stroke-width=\"0.80\" stroke-dasharray=\"6 3\" />\n"
            "<polyline points=\"1.00,2.00 3.33,4.00\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.50\" />\n"
            "<polyline points=\"\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.00\" />\n"
            "<polygon points=\"0.00,0.00 1.00,0.00 0.00,1.00\" fill=\"#010203\" />\n"
            "<text x=\"" + tx + "\" y=\"" + ty + "\" font-family=\"Inter, sans-serif\" font-size=\"8.5\" fill=\"#505050\" "
            "text-anchor=\"end\" dominant-baseline=\"auto\" font-weight=\"bold\" font-style=\"italic\" "
            "transform=\"rotate(-45.0," + tx + "," + ty + ")\">a&lt;&amp;&quot;'b</text>\n"
            "<text x=\"1.00\" y=\"" + core::format_fixed(2.0 + cap, 2) + "\" font-family=\"Inter, sans-serif\" font-size=\"10.0\" fill=\"#000000\" "
            "text-anchor=\"middle\" dominant-baseline=\"auto\">x</text>\n"
            "<circle cx=\"5.00\" cy=\"6.00\" r=\"2.50\" fill=\"#ff0000\" />\n"
            "<circle cx=\"5.00\" cy=\"6.00\" r=\"2.50\" fill=\"#ff0000\" stroke=\"#ff0000\" stroke-width=\"0.50\" />\n"
            "<circle cx=\"5.00\" cy=\"6.00\" r=\"2.50\" fill=\"#ffffff\" stroke=\"#ff0000\" stroke-width=\"1.00\" />\n"
            "<g/>\n");
}

// Elements pushed between add_clip_rect and pop_clip are clipped to that
// rectangle (nested clips: the innermost); a ready line gets the attribute
// before its closing "/>".
TEST(SvgCanvas, ElementsDrawnUnderAClipReferToIt) {
  SvgCanvas c = blank();
  // Drawn before a clip is opened, so its expected line has no clip-path.
  c.add_line(0, 0, 1, 1, StrokeStyle{});
  // The returned id is the next number in order, starting at 0; it is the name that the elements
  // refer to.
  EXPECT_EQ(c.add_clip_rect(1, 2, 3, 4), "clip0");
  c.add_polyline({{0, 0}, {9, 9}}, StrokeStyle{});
  EXPECT_EQ(c.add_clip_rect(0, 0, 1, 1), "clip1");
  // A hatched rectangle is written as two elements, one with no fill and one filled with the
  // pattern. Both must carry the clip, or the hatching would run past it.
  c.add_hatched_rect(0, 0, 1, 1, "h");
  c.pop_clip();
  // After the first pop the outer clip is in force again, so the text refers to clip0. A text
  // takes the attribute inside its opening tag, as it has no "/>".
  c.add_text(1, 1, "t", TextStyle{});
  c.pop_clip();
  // With both clips popped the circle is free of them, although their definitions stay in the
  // document.
  c.add_circle(1, 1, MarkerStyle{});
  EXPECT_EQ(body(std::move(c)),
            "<line x1=\"0.00\" y1=\"0.00\" x2=\"1.00\" y2=\"1.00\" stroke=\"#000000\" stroke-width=\"1.00\" />\n"
            "<polyline points=\"0.00,0.00 9.00,9.00\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.00\" "
            "clip-path=\"url(#clip0)\" />\n"
            "<rect x=\"0.00\" y=\"0.00\" width=\"1.00\" height=\"1.00\" fill=\"none\" clip-path=\"url(#clip1)\" />\n"
            "<rect x=\"0.00\" y=\"0.00\" width=\"1.00\" height=\"1.00\" fill=\"url(#h)\" clip-path=\"url(#clip1)\" />\n"
            "<text x=\"1.00\" y=\"1.00\" font-family=\"Inter, sans-serif\" font-size=\"10.0\" fill=\"#000000\" "
            "text-anchor=\"start\" dominant-baseline=\"auto\" clip-path=\"url(#clip0)\">t</text>\n"
            "<circle cx=\"1.00\" cy=\"1.00\" r=\"2.00\" fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"1.00\" />\n");
}

// Texts longer than kMaxTextChars characters are cut to that many, the
// last an ellipsis; fit_text cuts to a width, never inside a character.
TEST(SvgCanvas, LongTextsAreCut) {
  // A text of exactly the limit stays whole; one character more and the ellipsis takes the last of
  // the three places.
  EXPECT_EQ(bounded_text("abc", 3), "abc");
  EXPECT_EQ(bounded_text("abcd", 3), "ab\u2026");
  // Each of these letters takes two bytes in UTF-8, so a limit counted in bytes would keep fewer
  // of them or split one.
  EXPECT_EQ(bounded_text("\u00E9\u00E9\u00E9\u00E9", 3), "\u00E9\u00E9\u2026");
  SvgCanvas c = blank();
  c.add_text(0, 0, std::string(5000, 'x'), TextStyle{});
  // The cut is made when the text is added, so it can be seen in the stored element before the
  // document is written. std::get throws if the first element is of another type.
  const auto& text = std::get<element::Text>(c.elements().front()).text;
  EXPECT_EQ(text, std::string(kMaxTextChars - 1, 'x') + "\u2026");
  // This refers to the measurer inside the canvas, so the canvas must not be moved from while the
  // checks below use it.
  const TextMeasurer& m = c.measurer();
  EXPECT_EQ(fit_text(m, FontFace::Regular, "short", 10, 1000), "short");
  const std::string cut = fit_text(m, FontFace::Regular, "\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6\u03B7\u03B8", 10, 30);
  EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
  EXPECT_LE(m.text_width(FontFace::Regular, cut, 10).width, 30.0);
  // The lower bound guards against cutting too much: at size 10 the result must use more than 20
  // of the 30 units on offer.
  EXPECT_GT(m.text_width(FontFace::Regular, cut, 10).width, 20.0);
  // The ellipsis is the least that comes back. A width too small for a letter gives it alone, not
  // an empty string.
  EXPECT_EQ(fit_text(m, FontFace::Regular, "wide", 10, 1), "\u2026");
  EXPECT_EQ(fit_text(m, FontFace::Regular, std::string(200000, 'X'), 10, 60).size() < 40, true);
}

TEST(SvgCanvas, NumberAndColourForms) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // A position that is not a finite number is never written: the document
  // is refused, naming the element.
  SvgCanvas refused = blank(100, 50.5);
  // Adding the line reports nothing; the refusal comes from finish(), as an error value and not an
  // exception.
  refused.add_line(nan, std::numeric_limits<double>::infinity(), 0.125, 0.375, StrokeStyle{});
  const auto none = std::move(refused).finish();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(), "layout error: a value of the artifact gives a <line> a position that is not a finite number");

  SvgCanvas c = blank(100, 50.5);
  // This alpha differs from 1 by less than a millionth, so the colour is written in hex, as if
  // opaque.
  c.add_line(1, -2.5, 0.125, 0.375, StrokeStyle{{}, Color{1, 2, 3, 0.9999995}, 1});
  // Not a number is refused in positions only: in an alpha or an opacity it leaves the document
  // valid, which is why finish() succeeds here.
  c.add_rect(0, 0, 1, 1, ShapeStyle{Color{4, 5, 6, nan}, std::nullopt, 1.0, nan});
  const std::string svg = std::move(c).finish().value();
  EXPECT_NE(svg.find("width=\"100\" height=\"50.5\" viewBox=\"0 0 100 50.5\""), std::string::npos);
  // 0.125 and 0.375 are exact ties and go to the even digit.
  EXPECT_NE(svg.find("<line x1=\"1.00\" y1=\"-2.50\" x2=\"0.12\" y2=\"0.38\" stroke=\"#010203\""), std::string::npos);
  // A NaN alpha takes the rgba form; a NaN opacity writes no attribute.
  EXPECT_NE(svg.find("fill=\"rgba(4,5,6,NaN)\" />"), std::string::npos);
}

TEST(SvgCanvas, TextEscapingReplacesCharactersXmlCannotHold) {
  // Tab, line feed and carriage return stay as they are. The other control characters, NUL, U+FFFE
  // and U+FFFF become U+FFFD, one for one, while an existing U+FFFD and other multi-byte
  // characters pass through. The literals are split because a hex escape would take in a following
  // b or c as a further digit.
  const struct {
    // Held as std::string because one text contains a NUL, at which a plain C string would end.
    // That NUL is appended as a character for the same reason.
    std::string text;
    std::string written;
  } cases[] = {
      {"<&\"", "&lt;&amp;&quot;"},
      {">'", "&gt;'"},
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {std::string("a\x01"
                   "b\x1f"
                   "c") +
           '\0',
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
      {"\xCE\xBC\xE2\x88\x9A\xEF\xBF\xBD", "\xCE\xBC\xE2\x88\x9A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_escaped_text(out, c.text);
    EXPECT_EQ(out, c.written) << c.text;
  }
  // The same replacement has to take place on the way through the canvas, where an XML parser
  // would reject the raw characters.
  SvgCanvas canvas = blank();
  canvas.add_text(0, 0, std::string("bell\x07 nul") + '\0', TextStyle{});
  testing::expect_well_formed(std::move(canvas).finish().value(), "control characters");
}

TEST(SvgCanvas, DefinitionsClipsAndHatches) {
  SvgCanvas c = blank();
  EXPECT_EQ(c.add_clip_rect(1, 2, 3, 4), "clip0");
  EXPECT_EQ(c.add_clip_rect(5, 6, 7, 8), "clip1");
  // A pop takes the innermost id off the list of open clips but leaves its definition: clip1 is
  // still expected in the document below.
  c.pop_clip();
  EXPECT_EQ(c.clip_ids(), std::vector<std::string>{"clip0"});
  c.pop_clip();
  c.pop_clip();  // nothing left: no effect
  EXPECT_TRUE(c.clip_ids().empty());
  // One call does two things: it defines the pattern and draws the 14 by 8 area with it.
  c.add_hatch_pattern(1, 2, 14, 8, "h", rgb(100, 100, 100), 4);
  // The spacing gives the tile's width and height and the end of its line, in short form: 4 is
  // written "4" and 0.5 is written "0.5". The stroke width stays at 0.8 for both.
  c.add_hatch_pattern(1, 2, 14, 8, "h", rgb(100, 100, 100), 0.5);
  const std::string svg = std::move(c).finish().value();
  // The definitions sit between the style block and the background, in the order in which they
  // were added.
  EXPECT_NE(svg.find("\n<defs>\n"
                     "<clipPath id=\"clip0\"><rect x=\"1.00\" y=\"2.00\" width=\"3.00\" height=\"4.00\" /></clipPath>\n"
                     "<clipPath id=\"clip1\"><rect x=\"5.00\" y=\"6.00\" width=\"7.00\" height=\"8.00\" /></clipPath>\n"
                     "<pattern id=\"h\" patternUnits=\"userSpaceOnUse\" width=\"4\" height=\"4\" "
                     "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"4\" stroke=\"#646464\" "
                     "stroke-width=\"0.8\"/></pattern>\n"
                     "<pattern id=\"h\" patternUnits=\"userSpaceOnUse\" width=\"0.5\" height=\"0.5\" "
                     "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"0.5\" stroke=\"#646464\" "
                     "stroke-width=\"0.8\"/></pattern>\n"
                     "</defs>\n<rect x=\"0\""),
            std::string::npos);
  // Both clips were popped before the hatching was drawn, so these rectangles carry no clip-path.
  EXPECT_NE(svg.find("fill=\"white\" />\n"
                     "<rect x=\"1.00\" y=\"2.00\" width=\"14.00\" height=\"8.00\" fill=\"none\" />\n"
                     "<rect x=\"1.00\" y=\"2.00\" width=\"14.00\" height=\"8.00\" fill=\"url(#h)\" />\n"),
            std::string::npos);
  testing::expect_well_formed(svg, "definitions");
}

TEST(SvgCanvas, ErrorBarsAndBands) {
  SvgCanvas c = blank();
  const StrokeStyle s{std::nullopt, kBlack, 1.0};
  // The bar runs from x = 1 to 3 at y = 5. The cap size of 2 is the full length, half on each
  // side, so the caps go from 4 to 6.
  c.add_horizontal_error_bar(1, 3, 5, 2, s);
  // A cap size that is not above zero leaves the caps out and keeps the bar. Not a number fails
  // that comparison too, so these three calls give the same single line.
  c.add_vertical_error_bar(7, 1, 3, 0, s);
  c.add_vertical_error_bar(7, 1, 3, -1, s);
  c.add_vertical_error_bar(7, 1, 3, std::numeric_limits<double>::quiet_NaN(), s);
  const std::vector<double> one{1.0};
  // A band needs two points to enclose an area; with one, nothing is written.
  c.add_band(one, one, one, ShapeStyle{});
  const std::vector<double> xs{1, 2, 3};
  const std::vector<double> a{10, 11, 12};
  const std::vector<double> b{20, 21, 22};
  // The outline goes forward along the second list (20, 21, 22), back along the first (12, 11, 10)
  // and is then closed, which makes one simple shape.
  c.add_band(xs, a, b, ShapeStyle{Color{1, 2, 3, 0.5}, std::nullopt, 1.0, 1.0});
  const std::string line = " stroke=\"#000000\" stroke-width=\"1.00\" />\n";
  EXPECT_EQ(body(std::move(c)),
            "<line x1=\"1.00\" y1=\"5.00\" x2=\"3.00\" y2=\"5.00\"" + line +
                "<line x1=\"1.00\" y1=\"4.00\" x2=\"1.00\" y2=\"6.00\"" + line +
                "<line x1=\"3.00\" y1=\"4.00\" x2=\"3.00\" y2=\"6.00\"" + line +
                "<line x1=\"7.00\" y1=\"1.00\" x2=\"7.00\" y2=\"3.00\"" + line +
                "<line x1=\"7.00\" y1=\"1.00\" x2=\"7.00\" y2=\"3.00\"" + line +
                "<line x1=\"7.00\" y1=\"1.00\" x2=\"7.00\" y2=\"3.00\"" + line +
                "<path d=\"M1.00,20.00 L2.00,21.00 L3.00,22.00 L3.00,12.00 L2.00,11.00 L1.00,10.00Z\" "
                "fill=\"rgba(1,2,3,0.500)\" />\n");
}

TEST(SvgCanvas, PlaceholderDocument) {
  // The placeholder is a text of its own, not a finished canvas: no viewBox, style block,
  // background or final newline. Comparisons with it elsewhere are therefore exact.
  const std::string svg = placeholder_svg("No yields data");
  EXPECT_EQ(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\"><text x=\"10\" "
            "y=\"30\">No yields data</text></svg>");
  EXPECT_EQ(svg.size(), 111u);
  testing::expect_well_formed(svg, "placeholder");
}

}  // namespace
}  // namespace qx::viz_render
