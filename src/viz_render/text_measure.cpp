/*
 * Measures text by adding up glyph advances and kerning in font units scaled to the asked size.
 * Creating a measurer parses three faces with FreeType and keeps each one's Unicode maps, kerning
 * pairs and vertical metrics; text_width then decodes the UTF-8, finds each glyph through those
 * maps and looks up each neighbouring pair. FreeType's memory comes from an arena inside the
 * measurer, so the faces and the library have to be released before it.
 */
#include "viz_render/text_measure.hpp"

#include <ft2build.h>
#include FT_TRUETYPE_TAGS_H

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "viz_render/fonts/freetype_library.hpp"

namespace qx::viz_render {

namespace {

// FreeType's memory for one measurer. Parsing the three faces takes about
// 300 KiB in some 130 blocks, all released together when the measurer goes;
// taken from and given back to the general heap on every plot, that much
// makes the heap shrink and grow again each time (system calls and fresh
// pages). So a measurer carves its blocks out of one arena, which its
// thread keeps for the next measurer; blocks that do not fit come from the
// heap as usual.
class FaceArena {
 public:
  // 512 << 10 is 524,288 bytes, which leaves room above the 300 KiB for blocks that on_realloc
  // moves and leaves behind.
  static constexpr std::size_t kSize = std::size_t{512} << 10;

  FaceArena() : base_(take_spare()) {}
  ~FaceArena() { give_back(base_); }
  FaceArena(const FaceArena&) = delete;
  FaceArena& operator=(const FaceArena&) = delete;

  FT_Memory memory() { return &memory_; }

 private:
  // The thread's one spare block, null while a measurer has it; the destructor frees it when the
  // thread ends.
  static char*& spare() {
    thread_local struct Spare {
      char* block = nullptr;
      ~Spare() { std::free(block); }
    } s;
    return s.block;
  }
  static char* take_spare() {
    // Emptying the slot makes the block this arena's alone: a second measurer alive on the same
    // thread finds null and allocates its own.
    char* block = std::exchange(spare(), nullptr);
    return block != nullptr ? block : static_cast<char*>(std::malloc(kSize));
  }
  static void give_back(char* block) {
    if (block == nullptr) return;
    if (spare() == nullptr) {
      spare() = block;
    } else {
      // Another arena of this thread has already refilled the slot, and only one block is kept.
      std::free(block);
    }
  }

  // Decides who releases a pointer: std::free must not get one from inside the arena. Without a
  // base, every block is the heap's.
  bool owns(const void* p) const {
    const char* c = static_cast<const char*>(p);
    return base_ != nullptr && c >= base_ && c < base_ + kSize;
  }

  void* allocate(std::size_t size) {
    // Rounded up to a multiple of 16 so that the next block starts aligned: 1 and 16 take 16
    // bytes, 17 takes 32.
    const std::size_t rounded = (size + 15) & ~std::size_t{15};
    // used_ never passes kSize, so the subtraction cannot wrap.
    if (base_ != nullptr && rounded <= kSize - used_) {
      void* p = base_ + used_;
      used_ += rounded;
      return p;
    }
    return std::malloc(size);
  }

  static void* on_alloc(FT_Memory m, long size) {
    return static_cast<FaceArena*>(m->user)->allocate(static_cast<std::size_t>(size));
  }
  static void on_free(FT_Memory m, void* block) {
    // An arena block is not reclaimed on its own; its room returns when the next measurer starts
    // over with used_ at 0.
    if (!static_cast<FaceArena*>(m->user)->owns(block)) std::free(block);
  }
  static void* on_realloc(FT_Memory m, long cur_size, long new_size, void* block) {
    auto* arena = static_cast<FaceArena*>(m->user);
    if (!arena->owns(block)) return std::realloc(block, static_cast<std::size_t>(new_size));
    void* moved = arena->allocate(static_cast<std::size_t>(new_size));
    // An arena block is copied to a new place, shrinking or growing. The smaller size bounds the
    // copy: from 100 bytes to 40, 40 are copied. On failure the old block stays valid, as with
    // std::realloc.
    if (moved != nullptr) std::memcpy(moved, block, static_cast<std::size_t>(std::min(cur_size, new_size)));
    return moved;
  }

  char* base_;
  std::size_t used_ = 0;
  // Holds this arena's address for the callbacks, so the arena must stay where it was built; hence
  // no copies.
  FT_MemoryRec_ memory_{this, on_alloc, on_free, on_realloc};
};

// Big-endian, as font tables are: 0x01 0x2C reads as 300. The caller makes sure the bytes are
// there, here and in be32.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// A format-0 subtable body starting at `at` (nPairs, three search fields,
// then the pairs), cut to the bytes that are there.
KernPairs format0_pairs(std::span<const std::uint8_t> table, std::size_t at, std::size_t end) {
  if (at + 8 > end) return {};
  const std::size_t n = be16(table, at);
  const std::size_t first = at + 8;
  // Whole pairs of 6 bytes: with 20 bytes left, 3 pairs are kept even if the table declares more.
  const std::size_t fit = (end - first) / 6;
  return KernPairs{table.subspan(first, 6 * std::min(n, fit))};
}

// Decodes the next scalar value of UTF-8 text; an ill-formed byte reads as
// U+FFFD and is skipped alone.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The number of continuation bytes the lead byte calls for; -1 marks a continuation byte
  // standing where a lead should.
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  if (extra < 0 || b0 > 0xF4 || i + static_cast<std::size_t>(extra) >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead's payload bits: 0xC3 0xA9 gives 3, then 3 << 6 | 0x29, which is U+00E9.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead is skipped, so what follows is read afresh: 0xE2 'A' 'B' gives U+FFFD, A, B.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += 1 + extra;
  return cp;
}

// Platform 0 is Unicode; platform 3 is Windows, where encoding 1 covers the basic plane and 10 the
// full range.
bool is_unicode_map(const FreeTypeLibrary& ft, FT_CharMap map) {
  if (map->platform_id == 0) return true;
  if (map->platform_id != 3) return false;
  if (map->encoding_id == 1) return true;
  if (map->encoding_id == 10) {
    const FT_Long format = ft.FT_Get_CMap_Format(map);
    return format == 12 || format == 13;
  }
  return false;
}

}  // namespace

// The result views `table` without copying, so the bytes must outlive it. A table that is too
// short or of another version gives no pairs.
std::vector<KernPairs> read_kern_subtables(std::span<const std::uint8_t> table) {
  std::vector<KernPairs> out;
  if (table.size() < 4) return out;
  if (be16(table, 0) == 0) {
    // Version 0: u16 count; subtables of version, length, coverage (format
    // in the high byte, bit 0 set for horizontal kerning).
    const std::size_t count = be16(table, 2);
    std::size_t at = 4;
    for (std::size_t k = 0; k < count && at + 6 <= table.size(); ++k) {
      const std::size_t length = be16(table, at + 2);
      const std::uint16_t coverage = be16(table, at + 4);
      const std::size_t end = std::min(table.size(), at + std::max<std::size_t>(length, 6));
      if ((coverage >> 8) == 0 && (coverage & 0x1) != 0) out.push_back(format0_pairs(table, at + 6, end));
      // A length below the header's own size cannot lead to the next subtable; a 0 would read this
      // one again.
      if (length < 6) break;
      at += length;
    }
    return out;
  }
  if (table.size() < 8 || be32(table, 0) != 0x00010000) return out;
  // Version 1: u32 count; subtables of u32 length, coverage byte (0x80
  // vertical, 0x20 variation), format byte, tuple index.
  const std::size_t count = be32(table, 4);
  std::size_t at = 8;
  for (std::size_t k = 0; k < count && at + 8 <= table.size(); ++k) {
    const std::size_t length = be32(table, at);
    const std::uint8_t coverage = table[at + 4];
    const std::uint8_t format = table[at + 5];
    const std::size_t end = std::min(table.size(), at + std::max<std::size_t>(length, 8));
    // Only horizontal, non-variation pairs in the format that kern_value can search.
    if (format == 0 && (coverage & 0x80) == 0 && (coverage & 0x20) == 0) {
      out.push_back(format0_pairs(table, at + 8, end));
    }
    if (length < 8) break;
    at += length;
  }
  return out;
}

int kern_value(const std::vector<KernPairs>& subtables, std::uint16_t left, std::uint16_t right) {
  // Both glyphs in one number, ordered as the pairs are sorted: left 5 and right 7 make
  // 0x00050007. The first subtable holding the pair decides; values are not added up.
  const std::uint32_t key = (std::uint32_t{left} << 16) | right;
  for (const KernPairs& sub : subtables) {
    std::size_t lo = 0;
    std::size_t hi = sub.pairs.size() / 6;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::uint32_t k = be32(sub.pairs, 6 * mid);
      // The value is signed: 0xFFCE is -50, which draws the glyphs together.
      if (k == key) return static_cast<std::int16_t>(be16(sub.pairs, 6 * mid + 4));
      if (k < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  return 0;
}

struct TextMeasurer::Impl {
  FaceArena arena;  // declared first: released after the library and faces

  struct Face {
    FT_Face face = nullptr;
    std::vector<FT_CharMap> unicode_maps;  // in the order of the character-map table
    std::vector<std::uint8_t> kern_table;
    std::vector<KernPairs> kern;  // views into kern_table
    float ascender = 0.0f;
    float descender = 0.0f;
    float cap_height = 0.0f;
    float units_per_em = 1.0f;
  };

  const FreeTypeLibrary& ft;
  FT_Library library = nullptr;
  std::array<Face, 3> faces;

  explicit Impl(const FreeTypeLibrary& functions) : ft(functions) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // This body runs before the members go, so the arena still takes the blocks that FreeType frees
  // here.
  ~Impl() {
    for (Face& f : faces) {
      if (f.face != nullptr) ft.FT_Done_Face(f.face);
    }
    if (library != nullptr) ft.FT_Done_Library(library);
  }

  bool load(std::size_t index, std::span<const std::uint8_t> bytes) {
    Face& f = faces[index];
    // FreeType reads from `bytes` without copying them, so they must stay in place as long as the
    // face.
    if (ft.FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &f.face) != 0) {
      f.face = nullptr;
      return false;
    }
    const auto* hhea = static_cast<const TT_HoriHeader*>(ft.FT_Get_Sfnt_Table(f.face, FT_SFNT_HHEA));
    const auto* os2 = static_cast<const TT_OS2*>(ft.FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
    // The face stays in `f`, so the destructor still releases it after this failure.
    if (hhea == nullptr) return false;
    // fsSelection bit 7 (USE_TYPO_METRICS) asks for the typographic values.
    if (os2 != nullptr && os2->version != 0xFFFF && (os2->fsSelection & 0x80) != 0) {
      f.ascender = static_cast<float>(os2->sTypoAscender);
      f.descender = static_cast<float>(os2->sTypoDescender);
    } else {
      f.ascender = static_cast<float>(hhea->Ascender);
      f.descender = static_cast<float>(hhea->Descender);
    }
    f.units_per_em = f.face->units_per_EM > 0 ? static_cast<float>(f.face->units_per_EM) : f.ascender - f.descender;
    // Faces without a capital height in OS/2 (version below 2) take 70 % of
    // the ascender, close to what most text faces have.
    f.cap_height = os2 != nullptr && os2->version != 0xFFFF && os2->version >= 2 && os2->sCapHeight > 0
                       ? static_cast<float>(os2->sCapHeight)
                       : 0.7f * f.ascender;
    for (FT_Int k = 0; k < f.face->num_charmaps; ++k) {
      if (is_unicode_map(ft, f.face->charmaps[k])) f.unicode_maps.push_back(f.face->charmaps[k]);
    }
    FT_ULong length = 0;
    // The first call, without a buffer, asks only for the length. A face without this table loads
    // all the same and is measured without kerning.
    if (ft.FT_Load_Sfnt_Table(f.face, TTAG_kern, 0, nullptr, &length) == 0 && length > 0) {
      f.kern_table.resize(length);
      if (ft.FT_Load_Sfnt_Table(f.face, TTAG_kern, 0, f.kern_table.data(), &length) == 0) {
        f.kern = read_kern_subtables(f.kern_table);
      }
    }
    return true;
  }

  FT_UInt glyph_of(const Face& f, char32_t c) const {
    for (FT_CharMap map : f.unicode_maps) {
      // This changes the shared face even in a const call, so one measurer must not be used by two
      // threads at once.
      if (f.face->charmap != map) ft.FT_Set_Charmap(f.face, map);
      if (const FT_UInt g = ft.FT_Get_Char_Index(f.face, c); g != 0) return g;
    }
    // Glyph 0 is the font's missing-glyph shape, whose advance is still counted.
    return 0;
  }
};

TextMeasurer::TextMeasurer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextMeasurer::TextMeasurer(TextMeasurer&&) noexcept = default;
TextMeasurer& TextMeasurer::operator=(TextMeasurer&&) noexcept = default;
TextMeasurer::~TextMeasurer() = default;

RenderResult<TextMeasurer> TextMeasurer::create() {
  // The order must follow FontFace's values, as text_width uses them as the index.
  return from_faces({embedded_face_bytes(FontFace::Regular), embedded_face_bytes(FontFace::Bold),
                     embedded_face_bytes(FontFace::Italic)});
}

RenderResult<TextMeasurer> TextMeasurer::from_faces(std::array<std::span<const std::uint8_t>, 3> faces) {
  const auto ft = freetype_library();
  if (!ft) return fail(RenderError::font(ft.error()));
  auto impl = std::make_unique<Impl>(**ft);
  // FT_New_Library takes the arena's memory but registers no modules, so they are added below
  // before a face is opened.
  if ((*ft)->FT_New_Library(impl->arena.memory(), &impl->library) != 0) {
    impl->library = nullptr;
    return fail(RenderError::font("InvalidFont"));
  }
  (*ft)->FT_Add_Default_Modules(impl->library);
  (*ft)->FT_Set_Default_Properties(impl->library);
  for (std::size_t k = 0; k < faces.size(); ++k) {
    if (!impl->load(k, faces[k])) return fail(RenderError::font("InvalidFont"));
  }
  return TextMeasurer(std::move(impl));
}

TextMetrics TextMeasurer::text_width(FontFace face, std::string_view text, double size) const {
  const Impl::Face& f = impl_->faces[static_cast<std::size_t>(face)];
  const float extent = f.ascender - f.descender;
  // At size 10 with 1000 units per em the scale is 0.01: an advance of 600 adds 6 and a kerning of
  // -50 takes off 0.5.
  const float scale = static_cast<float>(size) / f.units_per_em;
  float sum = 0.0f;
  bool have_previous = false;
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < text.size();) {
    const FT_UInt glyph = impl_->glyph_of(f, next_scalar(text, i));
    // The first glyph has no left neighbour, so kerning starts with the second.
    if (have_previous && !f.kern.empty()) {
      if (const int k = kern_value(f.kern, static_cast<std::uint16_t>(previous), static_cast<std::uint16_t>(glyph));
          k != 0) {
        sum += scale * static_cast<float>(k);
      }
    }
    FT_Fixed advance = 0;
    // FT_LOAD_NO_SCALE returns the advance in font units, the same as the kerning. A glyph whose
    // advance fails adds nothing but still counts as the next one's neighbour.
    if (impl_->ft.FT_Get_Advance(f.face, glyph, FT_LOAD_NO_SCALE, &advance) == 0) {
      sum += scale * static_cast<float>(advance);
    }
    previous = glyph;
    have_previous = true;
  }
  // The vertical metrics depend on face and size alone, so an empty text has width 0 and the usual
  // height.
  return TextMetrics{static_cast<double>(sum), static_cast<double>(extent * scale),
                     static_cast<double>(f.ascender * scale), static_cast<double>(f.cap_height * scale)};
}

}  // namespace qx::viz_render
