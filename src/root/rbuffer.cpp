// Composite reads of RBuffer and the ClassTagMap fall-back lookups.
#include "root/rbuffer.hpp"

#include <cstdio>

#include "core/text_utf8.hpp"
#include "core/try.hpp"

namespace qx::root {

namespace {

// The longest result, "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

}  // namespace

std::string utf8_lossy(const std::uint8_t* s, std::size_t len) {
  return core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(s), len));
}

// The pointer leads into offsets_, so a later add_offset can invalidate it; read_class_tag copies
// the name before it adds anything.
const std::string* ClassTagMap::find_offset(std::uint64_t offset) const {
  for (const auto& e : offsets_)
    if (e.offset == offset) return &e.name;
  return nullptr;
}

std::optional<std::string> ClassTagMap::enclosing_class_name(std::uint64_t offset) const {
  const RangeEntry* best = nullptr;
  for (const auto& r : ranges_) {
    if (r.start <= offset && offset <= r.end) {
      // The test above ensures start <= end, so the spans cannot wrap. For offset 50, the range
      // 40..60 (span 20) beats 10..100 (span 90).
      if (!best || r.end - r.start < best->end - best->start) best = &r;
    }
  }
  if (!best) return std::nullopt;
  return best->name;
}

std::optional<std::string> ClassTagMap::sole_class_name() const {
  if (offsets_.empty()) return std::nullopt;
  // Repeats of one name are expected, as read_class_tag registers a class at several offsets; a
  // second, different name makes the answer ambiguous.
  for (const auto& e : offsets_)
    if (e.name != offsets_.front().name) return std::nullopt;
  return offsets_.front().name;
}

RootResult<std::vector<float>> RBuffer::read_f32_array(std::uint64_t n) {
  // Dividing the bytes left avoids n * 4, which could overflow for a large n. The error names the
  // first element that does not fit: with 10 bytes left and n = 3, it is reported at pos_ + 8,
  // with 2 bytes left.
  std::uint64_t fit = remaining() / 4;
  if (n > fit) return fail(underflow_at(pos_ + fit * 4, 4));
  std::vector<float> out(n);
  const std::uint8_t* p = data_.data() + pos_;
  for (std::uint64_t i = 0; i < n; ++i) {
    out[i] = load_be_f32(p + 4 * i);
  }
  pos_ += n * 4;
  return out;
}

RootResult<std::vector<double>> RBuffer::read_f64_array(std::uint64_t n) {
  // As in read_f32_array with 8-byte elements: with 20 bytes left and n = 3, the error is at pos_
  // + 16.
  std::uint64_t fit = remaining() / 8;
  if (n > fit) return fail(underflow_at(pos_ + fit * 8, 8));
  std::vector<double> out(n);
  const std::uint8_t* p = data_.data() + pos_;
  for (std::uint64_t i = 0; i < n; ++i) {
    out[i] = load_be_f64(p + 8 * i);
  }
  pos_ += n * 8;
  return out;
}

RootResult<std::string> RBuffer::read_tstring() {
  QX_TRY_ASSIGN(l, read_u8());
  std::uint64_t len = l;
  if (len == 255) {
    QX_TRY_ASSIGN(l4, read_u32());
    len = l4;
  }
  if (len == 0) return std::string();
  // A failure here leaves the position after the length, not back at the string's start.
  if (remaining() < len) return fail(underflow(len));
  std::string s = utf8_lossy(data_.data() + pos_, len);
  pos_ += len;
  return s;
}

RootResult<void> RBuffer::skip_tstring() {
  QX_TRY_ASSIGN(l, read_u8());
  std::uint64_t len = l;
  if (len == 255) {
    QX_TRY_ASSIGN(l4, read_u32());
    len = l4;
  }
  if (remaining() < len) return fail(underflow(len));
  pos_ += len;
  return {};
}

RootResult<std::string> RBuffer::read_cstring() {
  // Checked first because the length given to memchr is an unsigned difference that would wrap for
  // a position past the end.
  if (pos_ >= data_.size()) return fail(RootError::deserialization("unterminated C string"));
  const std::uint8_t* start = data_.data() + pos_;
  const void* z = std::memchr(start, 0, data_.size() - pos_);
  if (!z) return fail(RootError::deserialization("unterminated C string"));
  std::size_t len = static_cast<const std::uint8_t*>(z) - start;
  std::string s = utf8_lossy(start, len);
  pos_ += len + 1;
  return s;
}

RootResult<VersionHeader> RBuffer::read_version() {
  // Four bytes are needed even for a plain 2-byte version, because the byte-count flag is tested
  // in a 32-bit word.
  if (remaining() < 4) return fail(underflow(4));
  std::uint64_t start = pos_;
  std::uint32_t w = load_be32(data_.data() + pos_);
  VersionHeader h;
  if (w & kByteCountMask) {
    if (remaining() < 6) return fail(underflow_at(start + 4, 2));
    std::uint64_t count = w & ~kByteCountMask;
    h.version = load_be16(data_.data() + pos_ + 4);
    pos_ += 6;
    // The count starts after its own four bytes: at start 100 the word 0x40000014 means 20 bytes,
    // so the end is 124, the version is at 104 and reading goes on at 106. The end is not compared
    // with the buffer's size.
    std::uint64_t end = start + 4 + count;
    h.end = end < start ? UINT64_MAX : end;
  } else {
    // Without a byte count the version is the upper half of the word, and the lower half belongs
    // to the next field: 0x00030001 gives version 3 and moves two bytes.
    h.version = static_cast<std::uint16_t>(w >> 16);
    pos_ += 2;
  }
  return h;
}

RootResult<void> RBuffer::skip_object() {
  if (remaining() < 4) return fail(underflow(4));
  std::uint64_t start = pos_;
  std::uint32_t w = load_be32(data_.data() + pos_);
  if (w & kByteCountMask) {
    if (remaining() < 6) return fail(underflow_at(start + 4, 2));
    // A count reaching past the data stops at its end without an error.
    seek_clamped(start + 4 + (w & ~kByteCountMask));
  } else {
    pos_ += 2;
  }
  return {};
}

RootResult<std::pair<std::uint32_t, std::uint32_t>> RBuffer::read_tobject() {
  QX_TRY(read_u16());
  QX_TRY_ASSIGN(id, read_u32());
  QX_TRY_ASSIGN(bits, read_u32());
  // With this bit set two more bytes follow; left unread, they would be taken for the start of the
  // next field.
  if (bits & 0x10u) {
    QX_TRY(read_u16());
  }
  return std::pair{id, bits | 0x01000000u};
}

RootResult<std::pair<std::string, std::string>> RBuffer::read_tnamed() {
  // The end from the version header is not used: the position finishes right after the title.
  QX_TRY(read_version());
  QX_TRY(read_tobject());
  QX_TRY_ASSIGN(name, read_tstring());
  QX_TRY_ASSIGN(title, read_tstring());
  return std::pair{std::move(name), std::move(title)};
}

RootResult<std::optional<ClassTag>> RBuffer::read_class_tag(ClassTagMap& map) {
  std::uint64_t start = pos_;
  QX_TRY_ASSIGN(w, read_u32());
  if (w == 0) return std::optional<ClassTag>{};
  if (!(w & kByteCountMask)) {
    return fail(
        RootError::deserialization("unexpected tag " + hex32(w) + " in TObjArray at pos " + std::to_string(start)));
  }
  // Like the end in read_version: start 200 with a count of 50 gives 254.
  std::uint64_t end = start + 4 + (w & ~kByteCountMask);
  QX_TRY_ASSIGN(t, read_u32());
  std::uint32_t tag = t;
  if (tag == 0xFFFFFFFFu) {
    QX_TRY_ASSIGN(name, read_cstring());
    // References are matched by exact offset, so the name is entered at several positions around
    // the tag. For start 200 and end 254 these are 204, 200, 208, 250 and 254, and the range
    // 200..254 serves the fall-back.
    map.add_offset(start + 4, name);
    map.add_offset(start, name);
    map.add_offset(start + 8, name);
    map.add_offset(end >= 4 ? end - 4 : 0, name);
    map.add_offset(end, name);
    map.add_range(start, end, name);
    // The parent counts in the writer's coordinates: with a key_len of 60 the displacement is 62,
    // so the tag at 204 is registered at 266.
    if (ClassTagMap* parent = map.parent()) parent->add_offset(start + 4 + parent->displacement(), name);
    return std::optional<ClassTag>{ClassTag{std::move(name), end}};
  }
  if (tag & 0x80000000u) {
    // The low 31 bits are the offset: 0x8000010A refers to 266. Exact matches come first, in this
    // map and then in the parent; the enclosing range and the sole known name are weaker evidence
    // and follow in that order.
    std::uint64_t o = tag & 0x7FFFFFFFu;
    if (const std::string* n = map.find_offset(o)) return std::optional<ClassTag>{ClassTag{*n, end}};
    std::optional<std::string> name;
    if (map.parent()) {
      if (const std::string* n = map.parent()->find_offset(o)) name = *n;
    }
    if (!name) name = map.enclosing_class_name(o);
    if (!name) name = map.sole_class_name();
    if (!name) {
      std::string known = "[";
      bool first = true;
      for (const auto& e : map.offsets()) {
        if (!first) known += ", ";
        first = false;
        known += "(" + std::to_string(e.offset) + ", \"" + e.name + "\")";
      }
      known += "]";
      return fail(RootError::deserialization("class ref offset " + std::to_string(o) + " not found (tag=" + hex32(tag) +
                                             ", known: " + known + ")"));
    }
    // Storing the answer lets the next reference to this offset match at once, and keeps it the
    // same when classes added later would change a fall-back's result.
    map.add_offset(o, *name);
    return std::optional<ClassTag>{ClassTag{std::move(*name), end}};
  }
  return fail(
      RootError::deserialization("unexpected class tag " + hex32(tag) + " at pos " + std::to_string(start + 4)));
}

}  // namespace qx::root
