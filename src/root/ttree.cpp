// Streamed TTree, TBranch, TBranchElement and TObjArray layouts, read field
// by field in the order they are written; everything not needed is skipped
// by byte counts.
#include "root/ttree.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"
#include "core/try.hpp"

namespace qx::root {

namespace {

constexpr const char* kLogTarget = "qx_root::objects::ttree";

// A string counts as valid when utf8_lossy returns it unchanged, since a replaced sequence would
// make the two differ.
bool valid_utf8(const char* s) {
  std::size_t n = std::strlen(s);
  return utf8_lossy(reinterpret_cast<const std::uint8_t*>(s), n) == std::string_view(s, n);
}

// Read on every array of branches or leaves, as the switch may change.
bool tracing() {
  const char* v = std::getenv("QX_ROOT_TTREE_DEBUG");
  return v != nullptr && valid_utf8(v);
}

void trace(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// Returns a view into the caller's characters, so it must not outlive them; a string of blanks
// gives an empty view.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// An attribute record or other embedded object, skipped by its byte count.
RootResult<void> skip_attribute(RBuffer& b) { return b.skip_object(); }

// The header of a TObjArray: returns the array's end (clamped) and its
// element count.
struct ArrayHeader {
  std::uint64_t end;
  // Signed, so a stored count with its top bit set turns negative and the element loops do not run
  // at all.
  std::int32_t count;
};

// On success the buffer stands at the first element. Callers finish by seeking to `end`, which
// also passes over elements they gave up on.
RootResult<ArrayHeader> read_array_header(RBuffer& b, const char* missing_text) {
  std::uint64_t start = b.pos();
  if (b.remaining() < 4) return fail(b.underflow(4));
  std::uint32_t w = load_be32(b.data().data() + start);
  // Without the flag these bytes are no byte count and the end of the array is unknown, so the
  // read fails, with the position left behind a bare 2-byte version.
  if (!(w & kByteCountMask)) {
    b.set_pos(start + 2);
    return fail(RootError::deserialization(missing_text));
  }
  if (b.remaining() < 6) return fail(b.underflow_at(start + 4, 2));
  b.set_pos(start + 6);
  // The count covers what follows its own four bytes: a start of 100 and a count of 80 end at 184.
  // It comes from the file, so it is clamped to the buffer size.
  std::uint64_t end = std::min<std::uint64_t>(b.size(), start + 4 + (w & ~kByteCountMask));
  QX_TRY(b.read_tobject());
  QX_TRY(b.read_tstring());
  QX_TRY_ASSIGN(n, b.read_u32());
  QX_TRY(b.read_u32());  // fLowerBound
  return ArrayHeader{end, static_cast<std::int32_t>(n)};
}

// The point where an undetermined type becomes F64; until then nullopt lets the callers try
// another source. The title, sub-branches and end are dropped here.
RootBranch finish(ParsedBranch&& p) {
  RootBranch out = std::move(p.branch);
  out.leaf_type = p.leaf_type.value_or(LeafType::F64);
  return out;
}

}  // namespace

unsigned leaf_type_width(LeafType t) {
  switch (t) {
    case LeafType::F32:
    case LeafType::I32:
    case LeafType::U32:
      return 4;
    case LeafType::F64:
    case LeafType::I64:
    case LeafType::U64:
      return 8;
    case LeafType::I16:
    case LeafType::U16:
      return 2;
    case LeafType::I8:
    case LeafType::U8:
    case LeafType::Bool:
      return 1;
  }
  // Reached only by a value outside the enumeration, as the switch covers each enumerator.
  return 8;
}

const char* leaf_type_name(LeafType t) {
  switch (t) {
    case LeafType::F32:
      return "F32";
    case LeafType::F64:
      return "F64";
    case LeafType::I32:
      return "I32";
    case LeafType::I64:
      return "I64";
    case LeafType::U32:
      return "U32";
    case LeafType::U64:
      return "U64";
    case LeafType::I16:
      return "I16";
    case LeafType::I8:
      return "I8";
    case LeafType::Bool:
      return "Bool";
    case LeafType::U16:
      return "U16";
    case LeafType::U8:
      return "U8";
  }
  return "?";
}

// Equal sizes are tested first, so once `name` is known not to be empty both back() calls are
// valid. The pointer refers into `branches` and is lost when that vector changes.
const RootBranch* RootTree::find_branch(std::string_view name) const {
  // Names of one tree often share length and prefix (Jet_Px, Jet_Py): the
  // last character settles most comparisons before the full one.
  for (const auto& b : branches)
    if (b.name.size() == name.size() && (name.empty() || b.name.back() == name.back()) && b.name == name) return &b;
  return nullptr;
}

// Recognises only a vector of one basic type, with or without "std::". A bare "float" or a nested
// vector gives nullopt.
std::optional<LeafType> leaf_type_from_type_name(std::string_view s) {
  s = trim(s);
  if (s.starts_with("std::")) s.remove_prefix(5);
  // Eight characters are "vector<" plus ">", so the subtraction below cannot wrap. "vector<>"
  // passes with an empty element, which then matches no row.
  if (s.size() < 8 || !s.starts_with("vector<") || !s.ends_with(">")) return std::nullopt;
  // "vector<float>" has 13 characters, so 5 are taken from position 7: "float".
  std::string_view e = trim(s.substr(7, s.size() - 8));
  struct Row {
    const char* a;
    const char* b;
    LeafType t;
  };
  static const Row rows[] = {
      {"float", "Float_t", LeafType::F32},
      {"double", "Double_t", LeafType::F64},
      {"int", "Int_t", LeafType::I32},
      {"long", "Long64_t", LeafType::I64},
      {"UInt_t", "unsigned int", LeafType::U32},
      {"ULong64_t", "unsigned long", LeafType::U64},
      {"short", "Short_t", LeafType::I16},
      {"char", "Char_t", LeafType::I8},
      {"bool", "Bool_t", LeafType::Bool},
      {"unsigned short", "UShort_t", LeafType::U16},
      {"unsigned char", "UChar_t", LeafType::U8},
  };
  // The match is exact and case-sensitive; a spelling missing from the table stays undetermined.
  for (const auto& r : rows)
    if (e == r.a || e == r.b) return r.t;
  return std::nullopt;
}

// Sources in falling priority: the leaf class, the letter after the last slash of the title, and,
// when there is no slash, the title read as a vector type name.
std::optional<LeafType> leaf_type_from_title(std::optional<LeafType> from_leaves, std::string_view title) {
  std::string_view t = trim(title);
  auto slash = t.rfind('/');
  // Only the text after the last slash counts, so "a/I:b/F" yields "F".
  std::string_view code = slash == std::string_view::npos ? std::string_view() : trim(t.substr(slash + 1));
  if (from_leaves) {
    // TLeafB and TLeafS hold signed and unsigned values alike; the leaf-list
    // letter tells them apart (b: UChar_t, s: UShort_t). Read as signed,
    // values above 127 or 32767 would come out negative.
    if (*from_leaves == LeafType::I8 && code.starts_with('b')) return LeafType::U8;
    if (*from_leaves == LeafType::I16 && code.starts_with('s')) return LeafType::U16;
    return from_leaves;
  }
  if (slash == std::string_view::npos) return leaf_type_from_type_name(t);
  // A title ending in a slash has no letter, and front() below needs a non-empty view.
  if (code.empty()) return std::nullopt;
  switch (code.front()) {
    case 'b':
      return LeafType::U8;
    case 's':
      return LeafType::U16;
    case 'B':
      return LeafType::I8;
    case 'D':
      return LeafType::F64;
    case 'F':
      return LeafType::F32;
    case 'I':
      return LeafType::I32;
    case 'L':
      return LeafType::I64;
    case 'O':
      return LeafType::Bool;
    case 'S':
      return LeafType::I16;
    case 'i':
      return LeafType::U32;
    case 'l':
      return LeafType::U64;
    default:
      return std::nullopt;
  }
}

// The first leaf of a recognised class decides the type: TLeafI followed by TLeafF gives I32. The
// leaves' own fields are not read, only their class names.
RootResult<std::optional<LeafType>> read_leaf_array(RBuffer& b, ClassTagMap* registry) {
  QX_TRY_ASSIGN(hdr, read_array_header(b, "TObjArray (leaves) missing byte count"));
  ClassTagMap map(registry);
  bool trace_on = tracing();
  std::optional<LeafType> found;
  for (std::int32_t i = 0; i < hdr.count; ++i) {
    auto tag = b.read_class_tag(map);
    if (!tag) {
      if (trace_on)
        trace("[ttree] leaf elem[" + std::to_string(i) + "] parse failed at pos=" + std::to_string(b.pos()) + ": " +
              tag.error().to_string());
      // Without a tag the end of this element is unknown, so the next one cannot be found. The
      // type found so far is kept and the final seek still leaves the array correctly.
      break;
    }
    if (!*tag) continue;
    const std::string& cls = (*tag)->class_name;
    std::optional<LeafType> t;
    // Exactly one letter must follow "TLeaf". Longer names such as TLeafElement add no type, and
    // the branch falls back on its title or class name.
    if (cls.size() == 6 && cls.starts_with("TLeaf")) {
      switch (cls[5]) {
        case 'F':
          t = LeafType::F32;
          break;
        case 'D':
          t = LeafType::F64;
          break;
        case 'I':
          t = LeafType::I32;
          break;
        case 'L':
          t = LeafType::I64;
          break;
        case 'S':
          t = LeafType::I16;
          break;
        case 'B':
          t = LeafType::I8;
          break;
        case 'O':
          t = LeafType::Bool;
          break;
        default:
          break;
      }
    }
    // An unrecognised leaf leaves `found` empty, so a later one can still supply the type.
    if (!found) found = t;
    b.seek_clamped((*tag)->end);
  }
  b.seek_clamped(hdr.end);
  return found;
}

// Reads the fields in stream order, so none can be dropped without skipping its bytes. It stops
// after the basket arrays, not necessarily at p.end; the callers seek there themselves.
RootResult<ParsedBranch> read_tbranch(RBuffer& b, bool with_sub_branches, ClassTagMap* registry) {
  std::uint64_t start = b.pos();
  if (b.remaining() < 4) return fail(b.underflow(4));
  std::uint32_t w = load_be32(b.data().data() + start);
  if (!(w & kByteCountMask)) {
    b.set_pos(start + 2);
    return fail(RootError::deserialization("TBranch missing byte count"));
  }
  if (b.remaining() < 6) return fail(b.underflow_at(start + 4, 2));
  // The version decides which optional fields are present: a version 12 record has fFirstEntry but
  // no fIOFeatures. Skipping the wrong set would shift every field after it.
  std::uint16_t v = load_be16(b.data().data() + start + 4);
  b.set_pos(start + 6);
  ParsedBranch p;
  p.end = std::min<std::uint64_t>(b.size(), start + 4 + (w & ~kByteCountMask));

  QX_TRY_ASSIGN(named, b.read_tnamed());
  p.branch.name = std::move(named.first);
  p.title = std::move(named.second);
  QX_TRY(skip_attribute(b));  // TAttFill
  QX_TRY(b.skip(4));          // fCompress
  QX_TRY(b.skip(4));          // fBasketSize
  QX_TRY_ASSIGN(eol, b.read_i32());
  QX_TRY_ASSIGN(write_basket, b.read_i32());
  QX_TRY(b.skip(8));                    // fEntryNumber
  if (v > 12) QX_TRY(b.skip_object());  // fIOFeatures
  QX_TRY(b.skip(4));                    // fOffset
  QX_TRY_ASSIGN(max_baskets, b.read_i32());
  QX_TRY(b.skip(4));  // fSplitLevel
  QX_TRY_ASSIGN(entries, b.read_u64());
  if (v > 10) QX_TRY(b.skip(8));  // fFirstEntry
  QX_TRY(b.skip(8));              // fTotBytes
  QX_TRY(b.skip(8));              // fZipBytes

  // Only the TBranchElement path asks for sub-branches; for a plain TBranch the whole array is
  // passed over by its byte count.
  if (with_sub_branches) {
    QX_TRY_ASSIGN(subs, read_branch_array(b, registry));
    p.sub_branches = std::move(subs);
  } else {
    QX_TRY(b.skip_object());
  }
  QX_TRY_ASSIGN(leaf, read_leaf_array(b, registry));
  // The title can refine the leaf class, turning I8 into U8 for a leaf list ending in "/b".
  p.leaf_type = leaf_type_from_title(leaf, p.title);
  QX_TRY(b.skip_object());  // fBaskets

  // A basket count outside [0, fMaxBaskets] cannot describe the arrays.
  if (write_basket < 0 || max_baskets < 0 || write_basket > max_baskets) {
    return fail(RootError::deserialization("inconsistent basket counts in branch '" + p.branch.name +
                                           "': fWriteBasket=" + std::to_string(write_basket) +
                                           " fMaxBaskets=" + std::to_string(max_baskets)));
  }
  // Both values are known to be non-negative here, so the casts keep them. At under 2^31 slots,
  // the byte sizes computed below cannot overflow 64 bits.
  const std::uint64_t max_n = static_cast<std::uint64_t>(max_baskets);
  const std::uint64_t wb = static_cast<std::uint64_t>(write_basket);
  // fBasketBytes: u32 values.
  QX_TRY(b.skip(1));
  // Checked for the whole array at once, as the loads in the loop do no checking of their own.
  if (b.remaining() < max_n * 4) return fail(b.underflow(max_n * 4));
  p.branch.basket_bytes.reserve(wb);
  // The file stores all max_n slots but only the first wb describe written baskets: with 10 slots
  // and 3 baskets, 40 bytes are passed and 3 values kept.
  for (std::uint64_t i = 0; i < max_n; ++i) {
    std::uint32_t x = load_be32(b.data().data() + b.pos() + 4 * i);
    if (i < wb) p.branch.basket_bytes.push_back(static_cast<std::int32_t>(x));
  }
  b.set_pos(b.pos() + max_n * 4);
  // fBasketEntry and fBasketSeek: u64 values.
  QX_TRY(b.skip(1));
  if (b.remaining() < max_n * 8) return fail(b.underflow(max_n * 8));
  // One value more than there are baskets, because basket i ends where entry i + 1 begins. With 3
  // baskets in 10 slots 4 values are kept; with 10 in 10 there is no extra slot and 10 are kept.
  p.branch.basket_entry.reserve(std::min(wb + 1, max_n));
  for (std::uint64_t i = 0; i < max_n; ++i) {
    std::uint64_t x = load_be64(b.data().data() + b.pos() + 8 * i);
    if (i < wb + 1) p.branch.basket_entry.push_back(static_cast<std::int64_t>(x));
  }
  b.set_pos(b.pos() + max_n * 8);
  QX_TRY(b.skip(1));
  if (b.remaining() < max_n * 8) return fail(b.underflow(max_n * 8));
  p.branch.basket_seek.reserve(wb);
  for (std::uint64_t i = 0; i < max_n; ++i) {
    std::uint64_t x = load_be64(b.data().data() + b.pos() + 8 * i);
    if (i < wb) p.branch.basket_seek.push_back(static_cast<std::int64_t>(x));
  }
  b.set_pos(b.pos() + max_n * 8);

  // A negative length is stored as 0, which means no entry-offset table.
  p.branch.entry_offset_len = eol < 0 ? 0 : static_cast<std::uint64_t>(eol);
  p.branch.entries = static_cast<std::int64_t>(entries);
  p.branch.write_basket = write_basket;
  return p;
}

// Damage inside one branch drops that branch only. The call fails when the array header or a class
// tag cannot be read, since the following elements can then no longer be located.
RootResult<std::vector<RootBranch>> read_branch_array(RBuffer& b, ClassTagMap* registry) {
  QX_TRY_ASSIGN(hdr, read_array_header(b, "TObjArray missing byte count"));
  ClassTagMap map(registry);
  bool trace_on = tracing();
  std::vector<RootBranch> out;
  for (std::int32_t k = 0; k < hdr.count; ++k) {
    std::uint64_t pos = b.pos();
    QX_TRY_ASSIGN(tag, b.read_class_tag(map));
    if (!tag) {
      if (trace_on) trace("[ttree] branch elem[" + std::to_string(k) + "] NULL at pos=" + std::to_string(pos));
      continue;
    }
    const std::string cls = tag->class_name;
    const std::uint64_t end = tag->end;
    auto dropped = [&](const RootError& e) {
      if (trace_on)
        trace("[ttree] branch elem[" + std::to_string(k) + "] " + cls + " parse failed at pos=" + std::to_string(pos) +
              " end=" + std::to_string(end) + ": " + e.to_string());
      // Moves to the end of the failed element, so that the next tag is read from the right place.
      b.seek_clamped(end);
    };
    if (cls == "TBranchElement") {
      // Own version header, then the TBranch base.
      RootResult<ParsedBranch> parsed = [&]() -> RootResult<ParsedBranch> {
        std::uint64_t s = b.pos();
        if (b.remaining() < 4) return fail(b.underflow(4));
        std::uint32_t w = load_be32(b.data().data() + s);
        // The element's own header is six bytes with a byte count and two without; either way the
        // TBranch base follows directly.
        if (w & kByteCountMask) {
          if (b.remaining() < 6) return fail(b.underflow_at(s + 4, 2));
          b.set_pos(s + 6);
        } else {
          b.set_pos(s + 2);
        }
        return read_tbranch(b, true, registry);
      }();
      if (!parsed) {
        dropped(parsed.error());
        continue;
      }
      // Moves forward only, to skip whatever the base record holds behind the basket arrays.
      if (b.pos() < parsed->end) b.seek_clamped(parsed->end);
      // The class name is the first field after the base, so this works only from the position set
      // above: "vector<float>" gives F32. If it cannot be read or is not recognised, finish()
      // falls back to F64.
      if (!parsed->leaf_type && b.pos() < end) {
        if (auto cn = b.read_tstring()) parsed->leaf_type = leaf_type_from_type_name(*cn);
      }
      b.seek_clamped(end);
      // A split element is replaced by its sub-branches. Those lists were flattened by the same
      // function, so deeper nesting also ends up as one flat list.
      if (!parsed->sub_branches.empty()) {
        for (auto& s : parsed->sub_branches) out.push_back(std::move(s));
      } else {
        out.push_back(finish(std::move(*parsed)));
      }
      continue;
    }
    // Other classes are only logged, then tried as a plain TBranch; if that fails the element is
    // dropped like any other.
    if (cls != "TBranch") core::log::debug(kLogTarget, "skipping unknown branch class: " + cls);
    auto parsed = read_tbranch(b, false, registry);
    if (!parsed) {
      dropped(parsed.error());
      continue;
    }
    if (b.pos() < parsed->end) b.seek_clamped(parsed->end);
    out.push_back(finish(std::move(*parsed)));
  }
  b.seek_clamped(hdr.end);
  return out;
}

// Reads just far enough to reach the branch list; whatever follows it in the record is not parsed.
RootResult<RootTree> parse_ttree(std::span<const std::uint8_t> payload, std::uint64_t key_len) {
  RBuffer b(payload);
  if (payload.size() < 4) return fail(RootError::buffer_underflow(0, 4, payload.size()));
  // The byte-count flag sits in the first byte because the word is big-endian.
  if (!(payload[0] & 0x40)) return fail(RootError::deserialization("TTree missing byte count"));
  if (payload.size() < 6) return fail(RootError::buffer_underflow(4, 2, payload.size() - 4));
  std::uint16_t v = load_be16(payload.data() + 4);
  b.set_pos(6);
  RootTree tree;
  QX_TRY_ASSIGN(named, b.read_tnamed());
  tree.name = std::move(named.first);
  for (int i = 0; i < 3; ++i) QX_TRY(skip_attribute(b));  // TAttLine, TAttFill, TAttMarker
  QX_TRY_ASSIGN(entries, b.read_u64());
  tree.entries = static_cast<std::int64_t>(entries);
  QX_TRY(b.skip(24));              // fTotBytes, fZipBytes, fSavedBytes
  if (v >= 18) QX_TRY(b.skip(8));  // fFlushedBytes
  QX_TRY(b.skip(8));               // fWeight
  QX_TRY(b.skip(12));              // fTimerInterval, fScanField, fUpdate
  if (v >= 18) QX_TRY(b.skip(4));  // fDefaultEntryOffsetLen
  // Declared outside the block because the arrays it sizes come several fields later in the
  // stream.
  std::int32_t n_cluster = 0;
  if (v >= 19) {
    QX_TRY_ASSIGN(n, b.read_i32());
    n_cluster = n;
  }
  QX_TRY(b.skip(32));              // fMaxEntries, fMaxEntryLoop, fMaxVirtualSize, fAutoSave
  if (v >= 18) QX_TRY(b.skip(8));  // fAutoFlush
  QX_TRY(b.skip(8));               // fEstimate
  if (v >= 19) {
    // A negative count is taken as zero, which keeps the skip below from becoming huge. With 3
    // ranges each array takes 1 + 24 bytes, 50 for the pair.
    std::uint64_t n = n_cluster > 0 ? static_cast<std::uint64_t>(n_cluster) : 0;
    for (int i = 0; i < 2; ++i) {  // fClusterRangeEnd, fClusterSize
      QX_TRY(b.skip(1));
      QX_TRY(b.skip(n * 8));
    }
  }
  if (v >= 20) QX_TRY(b.skip_object());  // fIOFeatures
  // One registry serves the whole tree and must outlive the call below, as nested branch and leaf
  // arrays all receive its address.
  ClassTagMap registry = ClassTagMap::registry(key_len);
  QX_TRY_ASSIGN(branches, read_branch_array(b, &registry));
  tree.branches = std::move(branches);
  return tree;
}

}  // namespace qx::root
