// A test-only writer of tiny ROOT files and streamed objects: a header, a
// top directory, key records (stored uncompressed unless given compressed
// bytes), subdirectories, and TH1D/TH1F objects. Enough to reach every
// branch of the container and histogram readers with exact bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qx::root::fixture {

using Buf = std::vector<std::uint8_t>;

inline void put_u8(Buf& b, std::uint8_t v) { b.push_back(v); }
// Numbers are stored with the high byte first, whatever the host's byte order: 0x0102 becomes 01
// 02. The wider put functions do the same by shifting from the top byte down.
inline void put_u16(Buf& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32(Buf& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_u64(Buf& b, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Copies the bit pattern into an integer of the same size, so that the shifts of put_u64 fix the
// byte order. A cast would convert the value instead.
inline void put_f64(Buf& b, double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  put_u64(b, v);
}
inline void put_f32(Buf& b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(b, v);
}
// Lengths up to 254 take one byte. From 255 on, the byte 255 is a marker and the real length
// follows in four bytes: 300 is written as 255, 0, 0, 1, 44.
inline void put_str(Buf& b, const std::string& s) {
  if (s.size() < 255) {
    put_u8(b, static_cast<std::uint8_t>(s.size()));
  } else {
    put_u8(b, 255);
    put_u32(b, static_cast<std::uint32_t>(s.size()));
  }
  b.insert(b.end(), s.begin(), s.end());
}
inline void put_bytes(Buf& b, const Buf& more) { b.insert(b.end(), more.begin(), more.end()); }
// Overwrites in place and never grows the buffer, so the four bytes from `at` on must already
// exist.
inline void set_u32(Buf& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A streamed object: byte count, version, body.
inline Buf object(std::uint16_t version, const Buf& body) {
  Buf b;
  // The count covers the 2-byte version and the body but not its own four bytes, so a 10-byte body
  // gives 12. The bit 0x40000000 marks the word as a byte count.
  put_u32(b, 0x40000000u | static_cast<std::uint32_t>(body.size() + 2));
  put_u16(b, version);
  put_bytes(b, body);
  return b;
}

// The TObject part is written bare, as a version and two words without a byte count, unlike the
// TNamed object around it.
inline Buf tnamed(const std::string& name, const std::string& title) {
  Buf body;
  put_u16(body, 1);  // TObject version
  put_u32(body, 0);
  put_u32(body, 0);
  put_str(body, name);
  put_str(body, title);
  return object(1, body);
}

// The defaults form a valid histogram: 3 bins, 5 cells with the flows, and 5 values in `cells`.
// Nothing ties these fields together, so a test can change one alone to produce an inconsistent
// object.
struct Hist {
  std::string name = "h";
  std::string title = "a histogram";
  bool is_float = false;  // TH1F
  // Version of the inner TH1 part, which decides the fields th1_object writes. `object_version`
  // below belongs to the outer TH1D or TH1F.
  std::uint16_t th1_version = 8;
  std::int32_t n_bins = 3;
  std::int32_t n_cells = 5;
  double x_min = 0, x_max = 3;
  // Empty means uniform bins between x_min and x_max; otherwise it holds n_bins + 1 edges.
  std::vector<double> x_bins;
  std::vector<double> cells{0.5, 1, 2, 3, 0.25};
  std::vector<double> sumw2;
  std::uint16_t object_version = 3;
};

inline Buf taxis(const Hist& h) {
  Buf body = tnamed("xaxis", "");
  put_bytes(body, object(4, Buf(10, 0)));  // TAttAxis
  put_u32(body, static_cast<std::uint32_t>(h.n_bins));
  put_f64(body, h.x_min);
  put_f64(body, h.x_max);
  put_u32(body, static_cast<std::uint32_t>(h.x_bins.size()));
  for (double x : h.x_bins) put_f64(body, x);
  put_u16(body, 0);  // first/last and the rest: skipped through the byte count
  put_u32(body, 0);
  return object(10, body);
}

// Builds the object from the inside out, because each byte count needs its finished body: the TH1
// part first, then the cell array behind it, then the outer TH1D or TH1F object around both.
inline Buf th1_object(const Hist& h) {
  const unsigned v = h.th1_version;
  Buf th1 = tnamed(h.name, h.title);
  for (int i = 0; i < 3; ++i) put_bytes(th1, object(2, Buf(6, 0)));  // TAttLine, TAttFill, TAttMarker
  put_u32(th1, static_cast<std::uint32_t>(h.n_cells));
  put_bytes(th1, taxis(h));
  // The y and z axes are written without stored edges, so variable bins appear on x alone.
  Hist other = h;
  other.x_bins.clear();
  put_bytes(th1, taxis(other));
  put_bytes(th1, taxis(other));
  put_u32(th1, 0);  // fBarOffset, fBarWidth
  for (int i = 0; i < 5; ++i) put_f64(th1, 1.0);
  // The fields have no tags, so a reader can place what follows only by applying the same version
  // limits. Version 5, for example, gets both groups here and, further down, the word for version
  // 4 but not those for 7 and 8.
  if (v >= 2) put_f64(th1, 0), put_f64(th1, 0);
  if (v >= 3) put_f64(th1, 0);
  put_u32(th1, 2);  // fContour: two values
  put_f64(th1, 0), put_f64(th1, 0);
  put_u32(th1, static_cast<std::uint32_t>(h.sumw2.size()));
  for (double s : h.sumw2) put_f64(th1, s);
  put_str(th1, "");
  put_bytes(th1, object(3, Buf(20, 0)));  // fFunctions
  if (v >= 4) put_u32(th1, 0);
  if (v >= 7) put_u32(th1, 0);
  if (v >= 8) put_u32(th1, 0);
  Buf body = object(static_cast<std::uint16_t>(v), th1);
  // The array carries its own count, taken from `cells` and not from n_cells, which lets a test
  // make the two disagree.
  put_u32(body, static_cast<std::uint32_t>(h.cells.size()));
  for (double c : h.cells) h.is_float ? put_f32(body, static_cast<float>(c)) : put_f64(body, c);
  return object(h.object_version, body);
}

// Builds a file: header, top directory, key records, the top key list.
class Writer {
 public:
  // Reserves the 100 header bytes as zeros, so the first record starts at 100 and an index into
  // bytes_ is already a file offset. finish() fills in the header.
  explicit Writer(std::int32_t version = 62000) : version_(version) { bytes_.resize(100, 0); }

  bool large() const { return version_ >= 1000000; }

  // Appends a key record; returns its seek. `stored` defaults to `data`
  // (uncompressed); obj_len is data's length unless given.
  std::uint64_t add_key(const std::string& cls, const std::string& name, const Buf& data, std::uint16_t cycle = 1,
                        std::uint16_t key_version = 4, bool to_top = true) {
    // The seek must be taken before anything is appended, as the header records its own position.
    std::uint64_t seek = bytes_.size();
    Buf h = key_header(cls, name, static_cast<std::uint32_t>(data.size()), cycle, key_version, seek,
                       static_cast<std::uint32_t>(data.size()));
    put_bytes(bytes_, h);
    put_bytes(bytes_, data);
    if (to_top) top_.push_back(h);
    return seek;
  }

  // A directory record whose key list holds `headers` (from add_key with
  // to_top = false); returns the object data of the directory's key.
  Buf directory(const std::vector<Buf>& headers) {
    // The list is written first because the directory record has to hold its seek.
    std::uint64_t list = write_list(headers);
    return directory_record(list);
  }

  // Every key_header call replaces this, including the one made for a key list, so read it right
  // after add_key.
  Buf last_header() const { return last_header_; }

  // Call it once, after all keys are added: it appends the top key list to bytes_, while the
  // header and directory record go only into the returned copy.
  Buf finish() {
    std::uint64_t list = write_list(top_);
    Buf dir = directory_record(list);
    Buf out = bytes_;
    std::memcpy(out.data(), "root", 4);
    set_u32(out, 4, static_cast<std::uint32_t>(version_));
    set_u32(out, 8, 100);  // fBEGIN
    const std::uint32_t dir_at = static_cast<std::uint32_t>(out.size());
    // The directory is found at fBEGIN + fNbytesName, so dir_at - 100 leads back to dir_at. The
    // field moves from 28 to 36 in a large file because two offsets before it grow from 4 to 8
    // bytes.
    set_u32(out, large() ? 36 : 28, dir_at - 100);  // fNbytesName: the record sits at the end
    put_bytes(out, dir);
    out.resize(out.size() + 64, 0);
    return out;
  }

  Buf key_header(const std::string& cls, const std::string& name, std::uint32_t stored, std::uint16_t cycle,
                 std::uint16_t key_version, std::uint64_t seek, std::uint32_t obj_len) {
    // A key version above 1000 selects 8-byte seeks for this key alone, even in a small file.
    const bool wide = large() || key_version > 1000;
    Buf tail;
    put_str(tail, cls);
    put_str(tail, name);
    put_str(tail, "title of " + name);
    // 18 is the size of the fixed fields (4 + 2 + 4 + 4 + 2 + 2), followed by two seeks of 4 or 8
    // bytes. A narrow key for TH1D "h" has a tail of 5 + 2 + 11 = 18 bytes, so key_len is 44.
    const std::uint16_t key_len = static_cast<std::uint16_t>(18 + (wide ? 16 : 8) + tail.size());
    Buf h;
    put_u32(h, key_len + stored);
    put_u16(h, key_version);
    put_u32(h, obj_len);
    put_u32(h, 0);
    put_u16(h, key_len);
    put_u16(h, cycle);
    if (wide) {
      put_u64(h, seek);
      put_u64(h, 0);
    } else {
      put_u32(h, static_cast<std::uint32_t>(seek));
      put_u32(h, 0);
    }
    put_bytes(h, tail);
    last_header_ = h;
    return h;
  }

  Buf& bytes() { return bytes_; }

 private:
  // Writes a key header, the number of entries and then copies of the children's headers. The seek
  // returned is that of the list's own key header, not of the count.
  std::uint64_t write_list(const std::vector<Buf>& headers) {
    std::uint64_t at = bytes_.size();
    Buf own = key_header("TDirectory", "keys", 0, 1, 4, at, 0);
    put_bytes(bytes_, own);
    put_u32(bytes_, static_cast<std::uint32_t>(headers.size()));
    for (const auto& h : headers) put_bytes(bytes_, h);
    return at;
  }

  Buf directory_record(std::uint64_t seek_keys) const {
    Buf d;
    const bool wide = large();
    // The version follows the same rule as for keys: above 1000 means that the three seeks below
    // are 8 bytes wide.
    put_u16(d, wide ? 1005 : 5);
    put_u32(d, 0);
    put_u32(d, 0);
    put_u32(d, 0);  // fNbytesKeys
    put_u32(d, 0);  // fNbytesName
    for (int i = 0; i < 3; ++i) {
      // Only the third seek, that of the key list, is filled in; the other two stay zero.
      std::uint64_t v = i == 2 ? seek_keys : 0;
      wide ? put_u64(d, v) : put_u32(d, static_cast<std::uint32_t>(v));
    }
    return d;
  }

  std::int32_t version_;
  // The header space and all records so far. Only append to it: seeks already written into keys
  // are indexes into this buffer.
  Buf bytes_;
  // Headers of the top-level keys in the order added, which finish() writes as the top key list.
  std::vector<Buf> top_;
  Buf last_header_;
};

}  // namespace qx::root::fixture
