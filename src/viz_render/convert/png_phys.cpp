/*
 * Sets the resolution stored in a PNG by editing its bytes, without decoding the image. It builds
 * a complete pHYs chunk, removes an earlier one if the walk finds it, and inserts the new one
 * behind IHDR.
 */
#include "viz_render/convert/png_phys.hpp"

#include <zlib.h>

#include <cmath>
#include <string_view>

namespace qx::viz_render {

namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 13 + 4;  // signature, length, type, data, CRC

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t get_u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

std::uint32_t pixels_per_metre(std::uint32_t dpi) {
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(dpi) / 0.0254));
}

std::string with_png_resolution(std::string png, std::uint32_t dpi) {
  // The size test comes first because the reads after it rely on those bytes being present.
  if (png.size() < kIhdrEnd || std::string_view(png).substr(0, 8) != kSignature ||
      std::string_view(png).substr(12, 4) != "IHDR" || get_u32(png, 8) != 13) {
    return png;
  }
  std::string chunk;
  put_u32(chunk, 9);
  chunk += "pHYs";
  put_u32(chunk, pixels_per_metre(dpi));
  put_u32(chunk, pixels_per_metre(dpi));
  chunk.push_back('\x01');  // unit: metre
  // The CRC covers type and data but not the length field: 4 + 9 = 13 bytes, starting at offset 4.
  const auto crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4), 13);
  put_u32(chunk, static_cast<std::uint32_t>(crc));

  // An existing pHYs chunk goes: there is one per file.
  std::size_t at = kIhdrEnd;
  // The 12 counts the length, type and CRC fields around a chunk's data.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = get_u32(png, at);
    if (at + 12 + std::size_t{length} > png.size()) break;
    if (std::string_view(png).substr(at + 4, 4) == "pHYs") {
      png.erase(at, 12 + std::size_t{length});
      break;
    }
    // pHYs has to come before the image data, so the search can end here.
    if (std::string_view(png).substr(at + 4, 4) == "IDAT") break;
    at += 12 + std::size_t{length};
  }
  // Any erasure happened at or behind this offset, so it still marks the end of IHDR.
  png.insert(kIhdrEnd, chunk);
  return png;
}

}  // namespace qx::viz_render
