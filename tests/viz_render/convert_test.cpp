// PNG and PDF conversion: image sizes, the white background and drawn
// pixels (read back with cairo), refused sizes, parse failures, and PDF
// page size and fonts (pdfinfo, pdffonts).
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <regex>
#include <set>

#include "render_test_support.hpp"
#include "viz_render/convert/svg_convert.hpp"
#include "viz_render/dispatch.hpp"

namespace qx::viz_render {
namespace {

// Reads the size from the PNG header without decoding the image. After 8 signature bytes and 4
// length bytes comes the chunk name at 12, then the width at 16 and the height at 20.
std::pair<std::uint32_t, std::uint32_t> ihdr_size(const std::string& png) {
  // PNG stores numbers with the high byte first. Each byte goes through unsigned char, because a
  // char may be signed and a value such as 0xac would then spread its sign over the upper bits.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(png[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // The length is tested first, so that neither the name nor the eight size bytes are read past
  // the end. Data that is not a PNG gives a size of zero, which no expected size equals.
  if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

// Decoded pixels of a PNG.
struct Image {
  // The image owns this surface and releases it in its destructor, so an Image must not be copied.
  cairo_surface_t* surface = nullptr;
  explicit Image(const std::string& png) {
    // The read position for cairo's callback. It points at the caller's string, which has to live
    // only as long as the constructor runs.
    struct Reader {
      const std::string* bytes;
      std::size_t at = 0;
    } reader{&png};
    // Cairo asks for the data piece by piece through a plain C function pointer, so the lambda
    // captures nothing and gets its state through the closure argument.
    surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // A truncated file ends in a read error, and with it a surface in an error state,
          // instead of a read beyond the string.
          if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->bytes->data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
  }
  ~Image() { cairo_surface_destroy(surface); }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  // Opaque grey level 0..255 (the mean of the three channels).
  int grey(int x, int y) const {
    // Rows are stepped by the stride, not by four times the width, since cairo may pad them.
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t p = 0;
    // Cairo keeps a pixel as one 32-bit word in the machine's byte order, so it is copied out
    // whole and taken apart by shifts: red at bit 16, green at 8, blue at 0.
    std::memcpy(&p, row + 4 * x, 4);
    return static_cast<int>(((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) / 3);
  }
  std::uint32_t alpha(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t p = 0;
    std::memcpy(&p, row + 4 * x, 4);
    // The alpha is the top byte of the word, above the three colours.
    return p >> 24;
  }
  // Counts the pixels darker than 96 in a rectangle whose right and lower edges are excluded. The
  // tests compare the count with a floor, so small differences in antialiasing do not matter.
  int dark_pixels(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += grey(x, y) < 96 ? 1 : 0;
    }
    return n;
  }
};

const std::string kPlaceholder = placeholder_svg("No yields data");

TEST(SvgToPng, PixelSizes) {
  const auto profile = *render_artifact_svg(testing::fixture("profile.json"), "profile", testing::defaults());
  // Sizes are document units times dpi / 72, cut to whole pixels: the placeholder is 100 by 50, so
  // 220 dpi gives 305.6 by 152.8 and hence 305 by 152. At 1 dpi the height of 0.69 becomes 0, and
  // there is no image to make.
  const struct {
    const std::string* svg;
    std::uint32_t dpi;
    std::uint32_t w, h;
  } cases[] = {
      {&profile, 220, 1584, 924},                                    // 518.4 x 302.4 at 220/72 in single precision
      {&profile, 72, 518, 302},     {&kPlaceholder, 220, 305, 152},  // truncated, not rounded
      {&kPlaceholder, 72, 100, 50}, {&kPlaceholder, 1, 1, 0},
  };
  for (const auto& c : cases) {
    const auto png = svg_to_png(*c.svg, c.dpi);
    // A zero height in the table marks the case that must be refused.
    if (c.h == 0) {
      ASSERT_FALSE(png.has_value());
      EXPECT_EQ(png.error().to_string(), "PNG encoding error: failed to create pixmap");
      continue;
    }
    ASSERT_TRUE(png.has_value()) << png.error().to_string();
    EXPECT_EQ(ihdr_size(*png), std::make_pair(c.w, c.h)) << c.dpi;
  }
}

TEST(SvgToPng, WhiteBackgroundAndDrawnPixelsWhereThePlotIs) {
  const auto svg = *render_artifact_svg(testing::fixture("profile.json"), "profile", testing::defaults());
  // At 72 dpi one pixel is one document unit, so the coordinates below can be read as positions in
  // the SVG.
  const auto png = svg_to_png(svg, 72);
  ASSERT_TRUE(png.has_value());
  const Image image(*png);
  ASSERT_EQ(image.width(), 518);
  // Opaque white in the corners and the empty top margin.
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{517, 0}, std::pair{0, 301}, std::pair{517, 301}, std::pair{300, 5}}) {
    EXPECT_EQ(image.grey(x, y), 255) << x << "," << y;
    EXPECT_EQ(image.alpha(x, y), 255u) << x << "," << y;
  }
  // The frame and curve inside the plot area, and the bold experiment name
  // above it (drawn with the embedded faces).
  EXPECT_GT(image.dark_pixels(60, 40, 500, 250), 200);
  EXPECT_GT(image.dark_pixels(40, 10, 120, 30), 40);
  // The placeholder's message is drawn too.
  const Image small(*svg_to_png(kPlaceholder, 72));
  EXPECT_GT(small.dark_pixels(8, 15, 95, 35), 20);
  EXPECT_EQ(small.grey(99, 49), 255);
}

TEST(SvgToPng, RefusedSizesAndDocuments) {
  // The sizes are refused at both ends: zero, and more pixels than are allowed, such as 200000 *
  // 100 / 72 = 277777 in width. The gzip case states its length because its fourth byte is a NUL,
  // where a C string would stop.
  const struct {
    std::string svg;
    std::uint32_t dpi;
    const char* message;
  } cases[] = {
      {kPlaceholder, 0, "PNG encoding error: failed to create pixmap"},
      {kPlaceholder, 4294967295u, "PNG encoding error: failed to create pixmap"},
      {kPlaceholder, 200000, "PNG encoding error: failed to create pixmap"},  // 277777 pixels wide
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30000\" height=\"30000\"/>", 72,
       "PNG encoding error: failed to create pixmap"},  // 9e8 pixels: more than we let one image hold
      {"<svg", 72, "PNG encoding error: SVG data parsing failed cause "},
      {"not svg at all", 72, "PNG encoding error: SVG data parsing failed cause "},
      {std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">\xff</svg>"), 72,
       "PNG encoding error: provided data has not an UTF-8 encoding"},
      {std::string("\x1f\x8b\x08\x00garbage", 12), 72,
       "PNG encoding error: provided data has a malformed GZip content"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"10\"/>", 72,
       "PNG encoding error: SVG has an invalid size"},
  };
  for (const auto& c : cases) {
    const auto r = svg_to_png(c.svg, c.dpi);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().kind(), RenderError::Kind::PngEncoding);
    // rfind with position 0 tests for a prefix. After "cause " comes the parser's own wording,
    // which the test leaves open.
    EXPECT_EQ(r.error().to_string().rfind(c.message, 0), 0u) << r.error().to_string();
  }
  // The PDF path reports the same parse failure under its own prefix.
  const auto pdf = svg_to_pdf("<svg");
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().to_string().rfind("PDF conversion error: SVG data parsing failed cause ", 0), 0u);
}

TEST(SvgToPdf, PageSizeAndOnlyEmbeddedInterFonts) {
  const auto svg = *render_artifact_svg(testing::fixture("cls.json"), "cls", testing::defaults());
  const auto pdf = svg_to_pdf(svg);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().to_string();
  testing::TempDir dir;
  const auto file = dir / "plot.pdf";
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the tools open it.
  std::ofstream(file, std::ios::binary) << *pdf;
  int status = -1;
  const std::string info = testing::run_tool("pdfinfo '" + file.string() + "'", &status);
  ASSERT_EQ(status, 0) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("\nPages: +1\n"))) << info;
  // The page takes the document's size directly, one SVG unit to one point.
  EXPECT_TRUE(std::regex_search(info, std::regex("\nPage size: +518.4 x 302.4 pts\n"))) << info;
  const std::string fonts = testing::run_tool("pdffonts '" + file.string() + "'", &status);
  ASSERT_EQ(status, 0) << fonts;
  // Rows after the two header lines: "ABCDEF+Inter-Bold  Type 1C  WinAnsi  yes yes yes ...".
  // Every font is an embedded subset of one of the three faces, and all
  // three are used: regular (ticks, legend), bold (name), italic (status).
  std::istringstream rows(fonts);
  std::string line;
  // Two reads discard the heading and the dashes under it, which the row pattern would not match.
  std::getline(rows, line);
  std::getline(rows, line);
  std::set<std::string> faces;
  // Six capitals and a plus sign are the tag of a subset font. The three yes columns say embedded,
  // subset and with a Unicode map; the two numbers at the end are the object id.
  static const std::regex row("^[A-Z]{6}\\+(Inter-(Regular|Bold|Italic)) .* yes +yes +yes +[0-9]+ +[0-9]+$");
  while (std::getline(rows, line)) {
    if (line.empty()) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    // A set, because a face may be listed more than once and the order of the rows is of no
    // concern.
    faces.insert(m[1]);
  }
  EXPECT_EQ(faces, (std::set<std::string>{"Inter-Bold", "Inter-Italic", "Inter-Regular"})) << fonts;
}

}  // namespace
}  // namespace qx::viz_render
