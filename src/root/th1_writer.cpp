// TH1D objects and the file container around them.
#include "root/th1_writer.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "root/key_path.hpp"
#include "root/streamer_info_writer.hpp"
#include "root/wbuffer.hpp"

namespace qx::root {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The constructor reserves this many zero bytes, so the first key lands at offset 100 and finish()
// can write the header in front of it without moving anything.
constexpr std::uint32_t kBegin = 100;
constexpr std::int32_t kFileVersion = 62406;  // small layout
// 1995-01-01 00:00:00 in TDatime packing: exports are byte-for-byte
// reproducible.
constexpr std::uint32_t kDatime = (1u << 22) | (1u << 17);
constexpr std::uint32_t kHistogramBits = 0x03000008u;
constexpr std::uint32_t kObjectBits = 0x03000000u;
// Equals what write_key_lists puts in a record: 2 bytes of version, 8 of dates, 20 for five 32-bit
// numbers, 18 from uuid() and 12 of zeros. A field added there must change this size too, or the
// patch would run into the key behind the record.
constexpr std::int32_t kDirectoryRecordSize = 60;
constexpr std::uint32_t kStartBigFile = 2000000000u;

void taxis(WBuffer& b, std::string_view name, std::int32_t n_bins, double x_min, double x_max,
           std::string_view title = {}) {
  const std::size_t axis = b.open(10);
  b.tnamed(name, title, kObjectBits);
  const std::size_t att = b.open(4);
  b.i32(510);  // fNdivisions
  b.i16(1);    // fAxisColor
  b.i16(1);    // fLabelColor
  b.i16(42);   // fLabelFont
  b.f32(0.005f);
  b.f32(0.035f);  // fLabelSize
  b.f32(0.03f);   // fTickLength
  b.f32(1.0f);    // fTitleOffset
  b.f32(0.035f);  // fTitleSize
  b.i16(1);       // fTitleColor
  b.i16(42);      // fTitleFont
  b.close(att);
  b.i32(n_bins);
  b.f64(x_min);
  b.f64(x_max);
  // With no edge array the edges follow from n_bins, x_min and x_max alone.
  b.i32(0);  // fXbins: uniform
  b.i32(0);  // fFirst
  b.i32(0);  // fLast
  b.u16(0);  // fBits2
  b.u8(0);   // fTimeDisplay
  b.tstring("");
  b.u32(0);  // fLabels: none
  b.u32(0);  // fModLabs: none
  b.close(axis);
}

}  // namespace

// Builds the payload only; add_object() puts the key header in front. The field order is the
// streamed order of the class, and every open() needs its close(), inner records before outer
// ones. The caller must pass at most INT32_MAX - 2 contents, since n + 2 is computed in 32 bits;
// th1d_file_bytes checks this beforehand.
Bytes th1d_object(std::string_view name, std::string_view title, std::span<const double> contents,
                  std::string_view x_title) {
  const auto n = static_cast<std::int32_t>(contents.size());
  double sumw = 0, sumw2 = 0, sumwx = 0, sumwx2 = 0;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // Bin i spans i to i + 1, so the moments use its centre. Contents {2, 4} give sumw 6, sumwx 2
    // * 0.5 + 4 * 1.5 = 7 and sumwx2 2 * 0.25 + 4 * 2.25 = 9.5.
    const double x = static_cast<double>(i) + 0.5;
    sumw += contents[i];
    // The absolute value matches the per-cell fSumw2 written below, so the total agrees with the
    // cells: a lone content of -3 gives sumw -3 but sumw2 3.
    sumw2 += std::fabs(contents[i]);
    sumwx += contents[i] * x;
    sumwx2 += contents[i] * x * x;
  }
  WBuffer b;
  const std::size_t th1d = b.open(3);
  const std::size_t th1 = b.open(8);
  b.tnamed(name, title, kHistogramBits);
  const std::size_t line = b.open(2);
  b.i16(602), b.i16(1), b.i16(1);  // colour, style, width
  b.close(line);
  const std::size_t fill = b.open(2);
  b.i16(0), b.i16(1001);
  b.close(fill);
  const std::size_t marker = b.open(2);
  b.i16(1), b.i16(1), b.f32(1.0f);
  b.close(marker);
  // The inner bins plus one underflow and one overflow cell. The same n + 2 must head both cell
  // arrays below; three bins make five cells.
  b.i32(n + 2);  // fNcells
  taxis(b, "xaxis", n, 0.0, static_cast<double>(n), x_title);
  taxis(b, "yaxis", 1, 0.0, 1.0);
  taxis(b, "zaxis", 1, 0.0, 1.0);
  b.i16(0);     // fBarOffset
  b.i16(1000);  // fBarWidth
  // The sum of the contents stands in for a count of fills: {2, 4} is stored as 6 entries, not 2.
  b.f64(sumw);  // fEntries
  b.f64(sumw);
  b.f64(sumw2);
  b.f64(sumwx);
  b.f64(sumwx2);
  // ROOT's default for both limits, meaning that none was set and the range follows from the
  // contents.
  b.f64(-1111.0);  // fMaximum
  b.f64(-1111.0);  // fMinimum
  b.f64(0.0);      // fNormFactor
  b.i32(0);        // fContour: empty
  b.i32(n + 2);    // fSumw2, flow cells included
  // The zero written before and after the loop is the flow cell on each side, so contents {2, 4}
  // become the four cells 0, 2, 4, 0.
  b.f64(0.0);
  for (double c : contents) b.f64(std::fabs(c));
  b.f64(0.0);
  b.tstring("");  // fOption
  const std::size_t functions = b.open(5);  // an empty TList, streamed in place
  b.tobject(kObjectBits);
  b.tstring("");
  b.i32(0);
  b.close(functions);
  b.i32(0);  // fBufferSize
  b.u8(0);   // fBuffer: absent
  b.i32(0);  // fBinStatErrOpt
  b.i32(2);  // fStatOverflows: kNeutral
  b.close(th1);
  // TArrayD is the second base of TH1D, so its cells come after the TH1 record is closed but still
  // inside the TH1D record.
  b.i32(n + 2);  // the TArrayD cells
  b.f64(0.0);
  for (double c : contents) b.f64(c);
  b.f64(0.0);
  b.close(th1d);
  return b.take();
}

namespace {

// The file as it grows: keys are appended, directory records and the
// header are patched when every offset is known.
class FileBuilder {
 public:
  explicit FileBuilder(std::string name) : name_(std::move(name)) { bytes_.resize(kBegin, 0); }

  // A node of the directory tree. Parents own their children through unique_ptr, so the raw
  // pointers in `order` and the references handed out by subdirectory() stay valid while more
  // entries are added. `order` exists beside the map because the map iterates by name.
  struct Directory {
    std::string name;
    std::uint32_t seek = 0;         // of its key (the top directory: kBegin)
    std::uint32_t record_at = 0;    // where its 60-byte record starts
    std::uint32_t nbytes_name = 0;  // record_at - seek
    // Copies of the headers of the keys placed in this directory, in writing order;
    // write_key_lists repeats them verbatim as the key list.
    std::vector<Bytes> key_headers;
    std::map<std::string, std::unique_ptr<Directory>> children;
    // Serves as a set: only the presence of a name is looked up.
    std::map<std::string, bool> histograms;
    std::vector<Directory*> order;  // children in creation order
  };

  Directory& top() { return top_; }

  // Must run once before any directory or object is added, because those keys store top_.seek as
  // their parent and have to follow the top key.
  void begin() {
    // The top key: header, the file's name and title, the directory record.
    WBuffer tail;
    tail.tstring(name_);
    tail.tstring("");
    const Bytes header = key_header("TFile", name_, "", kBegin, 0, static_cast<std::uint32_t>(tail.size()) +
                                                                       kDirectoryRecordSize);
    append(header);
    append(tail.data());
    top_.seek = kBegin;
    top_.record_at = size();
    // Covers the key header and the name and title strings, that is, everything between the start
    // of the key and its directory record.
    top_.nbytes_name = top_.record_at - kBegin;
    // Only reserves the space; write_key_lists fills it once the position and size of the key list
    // are known.
    bytes_.resize(bytes_.size() + kDirectoryRecordSize, 0);
  }

  // Returns the existing child of that name or appends a new directory key, so "a/x" and "a/y"
  // share one directory a. It does not look at `histograms`; the caller rules out that clash
  // first.
  Directory& subdirectory(Directory& parent, const std::string& name) {
    if (auto it = parent.children.find(name); it != parent.children.end()) return *it->second;
    auto dir = std::make_unique<Directory>();
    dir->name = name;
    // Taken before the header is appended, as the key has to record the offset at which it will
    // itself begin.
    dir->seek = size();
    const Bytes header = key_header("TDirectory", name, "", dir->seek, parent.seek, kDirectoryRecordSize);
    append(header);
    dir->record_at = size();
    dir->nbytes_name = dir->record_at - dir->seek;
    bytes_.resize(bytes_.size() + kDirectoryRecordSize, 0);
    parent.key_headers.push_back(header);
    Directory& ref = *dir;
    parent.order.push_back(&ref);
    parent.children.emplace(name, std::move(dir));
    return ref;
  }

  // Appends header and data back to back. Duplicate names are not detected here; th1d_file_bytes
  // checks them before the call.
  void add_object(Directory& dir, std::string_view cls, const std::string& name, std::string_view title,
                  const Bytes& data) {
    const Bytes header = key_header(cls, name, title, size(), dir.seek, static_cast<std::uint32_t>(data.size()));
    append(header);
    append(data);
    dir.key_headers.push_back(header);
  }

  // Call once, after the last object: the streamer record, key lists and free segment are appended
  // in turn, and the header comes last because it stores offsets of these.
  void finish() {
    // The streamer record: its header length fixes the class references.
    const std::uint32_t info_seek = size();
    // Needed before the record exists, since the record's content depends on it; key_header()
    // derives its length from the same function, so both agree.
    const std::uint32_t info_key_len = key_len("TList", "StreamerInfo", "Doubly linked list");
    const Bytes info = th1d_streamer_info_record(info_key_len);
    const Bytes info_header = key_header("TList", "StreamerInfo", "Doubly linked list", info_seek, kBegin,
                                         static_cast<std::uint32_t>(info.size()));
    append(info_header);
    append(info);
    const std::uint32_t info_nbytes = size() - info_seek;

    write_key_lists(top_, 0);

    const std::uint32_t free_seek = size();
    WBuffer segment;
    segment.u16(1);
    // The 10 is the segment itself: a 16-bit version and two 32-bit offsets. With free_seek 5000
    // and a 40-byte key header the segment starts at 5050, which is also the value `end` takes
    // below.
    const std::uint32_t free_len = key_len("TFile", name_, "") + 10;
    segment.u32(free_seek + free_len);  // the free segment starts at the end of the file
    segment.u32(kStartBigFile);
    append(key_header("TFile", name_, "", free_seek, kBegin, static_cast<std::uint32_t>(segment.size())));
    append(segment.data());
    const std::uint32_t end = size();

    WBuffer h;
    h.bytes("root");
    h.i32(kFileVersion);
    h.u32(kBegin);
    h.u32(end);
    h.u32(free_seek);
    h.u32(end - free_seek);  // fNbytesFree
    h.u32(1);                // nfree
    h.u32(top_.nbytes_name);
    h.u8(4);   // fUnits
    h.u32(0);  // fCompress: stored uncompressed
    h.u32(info_seek);
    h.u32(info_nbytes);
    uuid(h);
    // These 63 bytes fit in the 100 reserved ones, so the top key is untouched and the rest stays
    // zero.
    std::copy(h.data().begin(), h.data().end(), bytes_.begin());
  }

  // Narrowed to the 32-bit offsets of the layout. The limit check uses size64() instead, as an
  // oversized object could make this value wrap to a small one.
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint64_t size64() const { return bytes_.size(); }
  Bytes take() { return std::move(bytes_); }

 private:
  static void uuid(WBuffer& b) {
    b.u16(1);
    for (int i = 0; i < 16; ++i) b.u8(0);
  }

  // The 26 bytes are the fixed fields of key_header(): 4 + 2 + 4 + 4 + 2 + 2 + 4 + 4. The strings
  // are written to a scratch buffer so that their length prefixes count: "TH1D", "h" and "" give
  // 26 + 5 + 2 + 1 = 34.
  static std::uint32_t key_len(std::string_view cls, std::string_view name, std::string_view title) {
    WBuffer t;
    t.tstring(cls);
    t.tstring(name);
    t.tstring(title);
    return 26 + static_cast<std::uint32_t>(t.size());
  }

  static Bytes key_header(std::string_view cls, std::string_view name, std::string_view title, std::uint32_t seek,
                          std::uint32_t seek_pdir, std::uint32_t obj_len) {
    const std::uint32_t len = key_len(cls, name, title);
    WBuffer h;
    h.u32(len + obj_len);  // fNbytes
    h.u16(4);              // key version: 32-bit seeks
    h.u32(obj_len);
    h.u32(kDatime);
    h.u16(static_cast<std::uint16_t>(len));
    h.u16(1);  // cycle
    h.u32(seek);
    h.u32(seek_pdir);
    h.tstring(cls);
    h.tstring(name);
    h.tstring(title);
    return h.take();
  }

  // Writes the key list of `dir` (children first) and fills its record.
  void write_key_lists(Directory& dir, std::uint32_t parent_seek) {
    // Handing down dir.seek gives each child record its parent's offset. The recursion adds no
    // entries here, as the children's headers joined key_headers when they were created.
    for (Directory* child : dir.order) write_key_lists(*child, dir.seek);
    const std::uint32_t seek = size();
    WBuffer list;
    list.i32(static_cast<std::int32_t>(dir.key_headers.size()));
    for (const Bytes& h : dir.key_headers) list.bytes(h);
    const bool is_top = &dir == &top_;
    // The top node's own name is never set, so the file name is used for it.
    const std::string& name = is_top ? name_ : dir.name;
    append(key_header(is_top ? "TFile" : "TDirectory", name, "", seek, dir.seek,
                      static_cast<std::uint32_t>(list.size())));
    append(list.data());
    const std::uint32_t nbytes_keys = size() - seek;

    WBuffer rec;
    rec.u16(5);
    rec.u32(kDatime);
    rec.u32(kDatime);
    rec.u32(nbytes_keys);
    rec.u32(dir.nbytes_name);
    rec.u32(dir.seek);
    rec.u32(parent_seek);
    rec.u32(seek);
    uuid(rec);
    for (int i = 0; i < 3; ++i) rec.u32(0);
    std::copy(rec.data().begin(), rec.data().end(), bytes_.begin() + dir.record_at);
  }

  void append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  std::string name_;
  Bytes bytes_;
  Directory top_;
};

core::CoreError path_error(std::string_view path, std::string_view rule) {
  return core::CoreError::validation("histogram `" + std::string(path) + "`: " + std::string(rule));
}

}  // namespace

// Every failure returns before finish(), so the caller gets either a complete file or an error,
// never partial bytes.
core::CoreResult<Bytes> th1d_file_bytes(std::string_view file_name, std::span<const HistogramToWrite> histograms) {
  FileBuilder file{std::string(file_name)};
  file.begin();
  for (const HistogramToWrite& h : histograms) {
    if (h.path.empty() || h.path.back() == '/') {
      return std::unexpected(path_error(h.path, "a key path must end in a name"));
    }
    std::vector<std::string> parts;
    for (std::string_view part : split_key_path(h.path)) parts.emplace_back(part);
    FileBuilder::Directory* dir = &file.top();
    // Walks all parts but the last: "a/b/h" enters a, then a/b, and leaves h as the leaf. A
    // histogram met on the way would have to be a directory as well, hence the check at each step.
    for (std::size_t p = 0; p + 1 < parts.size(); ++p) {
      if (dir->histograms.contains(parts[p])) {
        return std::unexpected(path_error(h.path, "`" + parts[p] + "` is already a histogram, not a directory"));
      }
      dir = &file.subdirectory(*dir, parts[p]);
    }
    const std::string& leaf = parts.back();
    // Names are compared within one directory, so "a/h" and "b/h" coexist. Writing "a/b" and then
    // "a" is caught by the second test; the reverse order is caught in the loop above.
    if (dir->histograms.contains(leaf)) return std::unexpected(path_error(h.path, "written twice"));
    if (dir->children.contains(leaf)) return std::unexpected(path_error(h.path, "already names a directory"));
    // Leaves room for the two flow cells in the signed 32-bit cell count.
    if (h.contents.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 2)) {
      return std::unexpected(path_error(h.path, "too many bins"));
    }
    dir->histograms.emplace(leaf, true);
    file.add_object(*dir, "TH1D", leaf, h.title, th1d_object(leaf, h.title, h.contents, h.x_title));
    // Tested after each object, so the loop stops at the first one that crosses the limit.
    if (file.size64() >= kStartBigFile) {
      return std::unexpected(core::CoreError::validation("ROOT file would exceed 2 GB; the writer only writes the "
                                                         "small layout"));
    }
  }
  file.finish();
  return file.take();
}

}  // namespace qx::root
