// FlatBuffer reading and building; see flatbuffer.hpp.
#include "arrow/flatbuffer.hpp"

#include <algorithm>

namespace qx::arrow::fb {

// ---------------------------------------------------------------- reader

void FlatBufferReader::fail(std::string message) {
  // Reads FlatBuffers in place with bounds checks, and serialises object trees into new ones. In
  // the reader, root() yields a table position for the field accessors, which go through field()
  // and, for anything not inline, follow(). The first failure stays in error_, and both absent and
  // failed reads give 0, nullopt or the default, so callers need ok() to tell them apart. In the
  // builder, free functions make shared nodes that finish() writes out through a Serializer.
  if (error_.empty()) error_ = std::move(message);
}

// Does no bounds check: callers must have passed has(pos, 4). The memcpy allows unaligned
// positions and takes the bytes in host order, so it relies on a little-endian host.
std::uint32_t FlatBufferReader::u32(std::size_t pos) const {
  std::uint32_t v;
  std::memcpy(&v, bytes_.data() + pos, 4);
  return v;
}

std::uint16_t FlatBufferReader::u16(std::size_t pos) const {
  std::uint16_t v;
  std::memcpy(&v, bytes_.data() + pos, 2);
  return v;
}

std::size_t FlatBufferReader::follow(std::size_t slot) {
  if (!ok()) return 0;
  if (!has(slot, 4)) {
    fail("offset at byte " + std::to_string(slot) + " lies outside the buffer");
    return 0;
  }
  // The sum is 64-bit so it cannot wrap where size_t is 32 bits. A target of 0 arises only when
  // slot 0 holds 0, and is refused because 0 means absent.
  const std::uint64_t target = static_cast<std::uint64_t>(slot) + u32(slot);
  if (target == 0 || target >= bytes_.size()) {
    fail("offset at byte " + std::to_string(slot) + " points outside the buffer");
    return 0;
  }
  return static_cast<std::size_t>(target);
}

bool FlatBufferReader::check_table(std::size_t pos, std::size_t& vtable, std::uint16_t& vt_size,
                                   std::uint16_t& tbl_size) {
  if (!has(pos, 4)) {
    fail("table at byte " + std::to_string(pos) + " lies outside the buffer");
    return false;
  }
  std::int32_t soff;
  std::memcpy(&soff, bytes_.data() + pos, 4);
  // The stored offset is signed and subtracted, so a vtable may lie on either side of its table: a
  // table at 20 storing 12 has its vtable at 8.
  const std::int64_t vt = static_cast<std::int64_t>(pos) - soff;
  if (vt < 0 || !has(static_cast<std::size_t>(vt), 4)) {
    fail("vtable of the table at byte " + std::to_string(pos) + " lies outside the buffer");
    return false;
  }
  vtable = static_cast<std::size_t>(vt);
  vt_size = u16(vtable);
  tbl_size = u16(vtable + 2);
  // Each size counts its own 4-byte head, and an odd vtable size would split an entry. Passing
  // this check lets field() read any entry below vt_size unchecked.
  if (vt_size < 4 || (vt_size & 1) != 0 || !has(vtable, vt_size) || tbl_size < 4 || !has(pos, tbl_size)) {
    fail("malformed vtable of the table at byte " + std::to_string(pos));
    return false;
  }
  return true;
}

std::size_t FlatBufferReader::root() {
  const std::size_t pos = follow(0);
  std::size_t vt = 0;
  std::uint16_t vs = 0, ts = 0;
  if (pos == 0 || !check_table(pos, vt, vs, ts)) return 0;
  return pos;
}

std::size_t FlatBufferReader::field(std::size_t table, int index, std::size_t size) {
  if (!ok() || table == 0) return 0;
  std::size_t vt = 0;
  std::uint16_t vt_size = 0, tbl_size = 0;
  if (!check_table(table, vt, vt_size, tbl_size)) return 0;
  // Entries follow the two u16 sizes: field 3 sits at vtable byte 10 and needs a vtable of at
  // least 12 bytes. A shorter vtable means the field is absent, not that the buffer is corrupt.
  const std::size_t entry = 4 + 2 * static_cast<std::size_t>(index);
  if (entry + 2 > vt_size) return 0;
  const std::uint16_t off = u16(vt + entry);
  if (off == 0) return 0;
  // Offsets below 4 would overlap the table's own vtable offset.
  if (off < 4 || static_cast<std::size_t>(off) + size > tbl_size) {
    fail("field " + std::to_string(index) + " of the table at byte " + std::to_string(table) +
         " lies outside the table");
    return 0;
  }
  return table + off;
}

std::size_t FlatBufferReader::table(std::size_t table, int index) {
  const std::size_t slot = field(table, index, 4);
  if (slot == 0) return 0;
  return table_at(slot);
}

std::size_t FlatBufferReader::table_at(std::size_t slot) {
  const std::size_t pos = follow(slot);
  std::size_t vt = 0;
  std::uint16_t vs = 0, ts = 0;
  if (pos == 0 || !check_table(pos, vt, vs, ts)) return 0;
  return pos;
}

std::optional<std::string> FlatBufferReader::string(std::size_t table, int index) {
  const std::size_t slot = field(table, index, 4);
  if (slot == 0) return std::nullopt;
  const std::size_t pos = follow(slot);
  if (pos == 0) return std::nullopt;
  // The order matters: the length may be read only once its four bytes are known to exist. The
  // terminating zero is not required.
  if (!has(pos, 4) || !has(pos + 4, u32(pos))) {
    fail("string at byte " + std::to_string(pos) + " runs past the buffer");
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(bytes_.data() + pos + 4), u32(pos));
}

std::optional<std::pair<std::size_t, std::size_t>> FlatBufferReader::vector(std::size_t table, int index,
                                                                            std::size_t elem_size) {
  const std::size_t slot = field(table, index, 4);
  if (slot == 0) return std::nullopt;
  const std::size_t pos = follow(slot);
  if (pos == 0) return std::nullopt;
  if (!has(pos, 4)) {
    fail("vector at byte " + std::to_string(pos) + " runs past the buffer");
    return std::nullopt;
  }
  const std::uint64_t count = u32(pos);
  // The has() check above keeps this subtraction from going below zero. An empty vector passes
  // even when its element position equals the buffer's end.
  if (count * elem_size > bytes_.size() - pos - 4) {
    fail("vector of " + std::to_string(count) + " elements at byte " + std::to_string(pos) + " runs past the buffer");
    return std::nullopt;
  }
  return std::pair{static_cast<std::size_t>(count), pos + 4};
}

// ---------------------------------------------------------------- builder

Slot u8(std::uint8_t v) { return Slot{1, v, nullptr}; }
// Casting through the unsigned type of the same width keeps the upper bits zero: -1 is held as
// 0xFFFF.
Slot i16(std::int16_t v) { return Slot{2, static_cast<std::uint16_t>(v), nullptr}; }
Slot i32(std::int32_t v) { return Slot{4, static_cast<std::uint32_t>(v), nullptr}; }
Slot i64(std::int64_t v) { return Slot{8, static_cast<std::uint64_t>(v), nullptr}; }
Slot boolean(bool v) { return Slot{1, v ? 1u : 0u, nullptr}; }
// Size 0 marks a reference; the serializer gives it a 4-byte offset slot.
Slot ref(ObjectPtr object) { return Slot{0, 0, std::move(object)}; }

// A field's position in the list is its index, so absent fields must stay as nullopt to keep later
// ones in place.
ObjectPtr table(std::vector<std::optional<Slot>> fields) {
  auto o = std::make_shared<Object>();
  o->kind = Object::Kind::Table;
  o->fields = std::move(fields);
  return o;
}

ObjectPtr string(std::string text) {
  auto o = std::make_shared<Object>();
  o->kind = Object::Kind::String;
  o->text = std::move(text);
  return o;
}

ObjectPtr vector(std::vector<ObjectPtr> elements) {
  auto o = std::make_shared<Object>();
  o->kind = Object::Kind::Vector;
  o->elements = std::move(elements);
  return o;
}

namespace {

class Serializer {
 public:
  std::vector<std::uint8_t> buf;

  void align(std::size_t n) {
    while (buf.size() % n != 0) buf.push_back(0);
  }
  // Overwrites space already reserved, copying the first `size` bytes of `bits`, which are its low
  // bytes on a little-endian host; `size` may be at most 8.
  void put(std::size_t pos, std::uint64_t bits, std::size_t size) { std::memcpy(buf.data() + pos, &bits, size); }
  // Returns a position rather than a pointer, because later growth may move the buffer.
  std::size_t reserve(std::size_t n) {
    const std::size_t at = buf.size();
    buf.resize(at + n, 0);
    return at;
  }
  // Writes the offset from `slot` to `target` (which lies after it).
  void link(std::size_t slot, std::size_t target) { put(slot, target - slot, 4); }

  std::size_t write(const Object& o) {
    switch (o.kind) {
      case Object::Kind::String: {
        align(4);
        const std::size_t at = reserve(4);
        // The length leaves out the terminator: "abc" stores 3, then four bytes.
        put(at, o.text.size(), 4);
        buf.insert(buf.end(), o.text.begin(), o.text.end());
        buf.push_back(0);
        return at;
      }
      case Object::Kind::Vector: {
        align(4);
        const std::size_t at = reserve(4 + 4 * o.elements.size());
        put(at, o.elements.size(), 4);
        // All slots are reserved before the first element is written, so every target lies after
        // its slot, as unsigned offsets need. Elements must not be null, and one referenced twice
        // is written twice.
        for (std::size_t i = 0; i < o.elements.size(); ++i) link(at + 4 + 4 * i, write(*o.elements[i]));
        return at;
      }
      case Object::Kind::Table:
        return write_table(o);
    }
    return 0;
  }

  std::size_t write_table(const Object& o) {
    // Inline layout: the vtable offset first, then the fields by decreasing
    // size so that each lands aligned once the table start is.
    std::vector<std::size_t> order;
    // Starts at 4 because the table begins with its 4-byte vtable offset.
    std::size_t max_align = 4;
    for (std::size_t i = 0; i < o.fields.size(); ++i) {
      if (!o.fields[i]) continue;
      order.push_back(i);
      max_align = std::max<std::size_t>(max_align, o.fields[i]->size == 0 ? 4 : o.fields[i]->size);
    }
    auto width = [&](std::size_t i) -> std::size_t { return o.fields[i]->size == 0 ? 4 : o.fields[i]->size; };
    // A stable sort keeps fields of equal width in index order, so the layout is predictable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return width(a) > width(b); });
    std::vector<std::uint16_t> offsets(o.fields.size(), 0);
    std::size_t size = 4;
    for (const std::size_t i : order) {
      const std::size_t w = width(i);
      // Rounds up to a multiple of the field's width. A boolean, an i64 and a reference are placed
      // as i64 at 8, reference at 16 and boolean at 20, for a table size of 21.
      size = (size + w - 1) / w * w;
      offsets[i] = static_cast<std::uint16_t>(size);
      size += w;
    }

    align(2);
    const std::size_t vtable = reserve(4 + 2 * o.fields.size());
    put(vtable, 4 + 2 * o.fields.size(), 2);
    put(vtable + 2, size, 2);
    // Absent fields keep the offset 0 they were initialised with, which field() reads as absent.
    for (std::size_t i = 0; i < o.fields.size(); ++i) put(vtable + 4 + 2 * i, offsets[i], 2);

    // Field offsets are aligned relative to the table start, so the start itself must be a
    // multiple of the widest field.
    align(max_align);
    const std::size_t at = reserve(size);
    // The vtable was written first, so the difference is positive, and check_table() gets back to
    // it by subtracting.
    put(at, static_cast<std::uint32_t>(at - vtable), 4);
    for (const std::size_t i : order) {
      if (o.fields[i]->size != 0) put(at + offsets[i], o.fields[i]->bits, o.fields[i]->size);
    }
    // Children are written only after the whole inline part is reserved, so the recursion appends
    // behind it and cannot land between fields.
    for (const std::size_t i : order) {
      if (o.fields[i]->size == 0) link(at + offsets[i], write(*o.fields[i]->ref));
    }
    return at;
  }
};

}  // namespace

std::vector<std::uint8_t> finish(const ObjectPtr& root) {
  Serializer s;
  // The root offset must occupy bytes 0 to 3 before anything is written; this also keeps every
  // object off position 0.
  s.reserve(4);
  s.link(0, s.write(*root));
  // Pads the end with zeros to a multiple of 8: 61 bytes become 64.
  s.align(8);
  return std::move(s.buf);
}

}  // namespace qx::arrow::fb
