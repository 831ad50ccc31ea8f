// WBuffer: the big-endian write cursor with which the ROOT writer streams
// objects, the mirror of RBuffer: fixed-width numbers, TStrings, byte-count
// headers filled in when the object is closed, and the class tags of
// embedded objects (a class's first use writes its name, later uses refer to
// that spot).
//
// Positions inside a key's buffer count from the start of the key header,
// as ROOT's own writer does: `displacement` is the key header's length,
// which a class reference includes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qx::root {

class WBuffer {
 public:
  explicit WBuffer(std::uint32_t displacement = 0) : displacement_(displacement) {}

  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
  }
  void u64(std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
  }
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
  }
  // A TString: one length byte, or 255 and a 32-bit length from 255 bytes on.
  void tstring(std::string_view s) {
    if (s.size() < 255) {
      u8(static_cast<std::uint8_t>(s.size()));
    } else {
      u8(255);
      u32(static_cast<std::uint32_t>(s.size()));
    }
    bytes(s);
  }
  void bytes(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void bytes(const std::vector<std::uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  // Opens an object with a byte count and a version; close() fills the count.
  std::size_t open(std::uint16_t version) {
    const std::size_t at = bytes_.size();
    u32(0);
    u16(version);
    return at;
  }
  void close(std::size_t at) { patch_count(at); }

  // Opens an object written through a pointer: byte count, then the class
  // tag (the name at its first use in this buffer, a reference after).
  // close() fills the count, which covers the tag and the object.
  std::size_t open_tagged(const std::string& class_name) {
    const std::size_t at = bytes_.size();
    u32(0);
    if (auto it = tags_.find(class_name); it != tags_.end()) {
      u32(it->second | kClassMask);
    } else {
      tags_[class_name] = static_cast<std::uint32_t>(bytes_.size()) + displacement_ + kMapOffset;
      u32(kNewClassTag);
      bytes(class_name);
      u8(0);
    }
    return at;
  }

  // TObject as a base: version 1 without byte count, unique id, bits.
  void tobject(std::uint32_t bits) {
    u16(1);
    u32(0);
    u32(bits);
  }
  void tnamed(std::string_view name, std::string_view title, std::uint32_t bits) {
    const std::size_t at = open(1);
    tobject(bits);
    tstring(name);
    tstring(title);
    close(at);
  }

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& data() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  static constexpr std::uint32_t kByteCount = 0x40000000u;
  static constexpr std::uint32_t kClassMask = 0x80000000u;
  static constexpr std::uint32_t kNewClassTag = 0xFFFFFFFFu;
  static constexpr std::uint32_t kMapOffset = 2;

  void patch_count(std::size_t at) {
    const std::uint32_t count = kByteCount | static_cast<std::uint32_t>(bytes_.size() - at - 4);
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  }

  std::vector<std::uint8_t> bytes_;
  std::map<std::string, std::uint32_t> tags_;
  std::uint32_t displacement_;
};

}  // namespace qx::root
