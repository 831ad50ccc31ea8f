// A test-only writer of streamed TTree records: the tree header of any
// class version, TObjArrays of branches and leaves, TBranch and
// TBranchElement records, null and unknown-class elements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fixture_file.hpp"

namespace qx::root::fixture {

// Builds byte buffers that imitate streamed ROOT trees, so a reader can be tested without real
// files. Plain structs describe the tree, and ttree_payload turns them into bytes by recursing
// through branch_element, branch_object and tbranch_record. Each level finishes its children
// first, because every element starts with a byte count that depends on the finished size. The
// field order and the version checks together define the layout, so moving one put call shifts
// everything after it.
struct Leaf {
  std::string cls = "TLeafF";
};

struct Branch {
  std::string cls = "TBranch";  // or "TBranchElement", or any other name
  std::string name = "x";
  std::string title = "x/F";
  std::vector<Leaf> leaves{Leaf{}};
  // A vector of the type being defined is legal here because std::vector accepts an incomplete
  // element type until its members are used.
  std::vector<Branch> subs;   // TBranchElement only
  std::string element_class;  // TBranchElement's fClassName
  std::int32_t entry_offset_len = 0;
  std::int32_t write_basket = 0;
  // Sets the length of all three basket arrays, whatever the sizes of the vectors below. With the
  // defaults, basket_entry {0} is written as ten zeros.
  std::int32_t max_baskets = 10;
  std::uint64_t entries = 0;
  std::vector<std::uint32_t> basket_bytes;
  std::vector<std::uint64_t> basket_entry{0};
  std::vector<std::uint64_t> basket_seek;
  bool null = false;  // a null element instead
  std::uint16_t version = 13;
};

inline Buf tobject() {
  Buf b;
  put_u16(b, 1);
  put_u32(b, 0);
  put_u32(b, 0);
  return b;
}

// One collection element: byte count, new-class tag, class name, object.
inline Buf element(const std::string& cls, const Buf& obj) {
  Buf b;
  // The count covers everything after itself: tag, name, terminating zero and object. For "TLeafF"
  // and an object of n bytes that is 4 + 6 + 1 + n.
  put_u32(b, 0x40000000u | static_cast<std::uint32_t>(4 + cls.size() + 1 + obj.size()));
  put_u32(b, 0xFFFFFFFFu);
  b.insert(b.end(), cls.begin(), cls.end());
  b.push_back(0);
  put_bytes(b, obj);
  return b;
}

inline Buf obj_array(const std::vector<Buf>& elements) {
  Buf body = tobject();
  put_str(body, "");
  // Null elements are counted too, since each one still takes four bytes in the list.
  put_u32(body, static_cast<std::uint32_t>(elements.size()));
  put_u32(body, 0);
  for (const auto& e : elements) put_bytes(body, e);
  return object(3, body);
}

// Declared early because branch_element, tbranch_record and branch_object call one another for
// nested branches.
Buf branch_object(const Branch& br);

inline Buf branch_element(const Branch& br) {
  // A null element is a single zero word, with no tag, class name or object after it.
  if (br.null) return Buf(4, 0);
  return element(br.cls, branch_object(br));
}

inline Buf tbranch_record(const Branch& br) {
  const unsigned v = br.version;
  Buf body = tnamed(br.name, br.title);
  put_bytes(body, object(2, Buf(6, 0)));  // TAttFill
  put_u32(body, 101);                     // fCompress
  put_u32(body, 32000);                   // fBasketSize
  put_u32(body, static_cast<std::uint32_t>(br.entry_offset_len));
  put_u32(body, static_cast<std::uint32_t>(br.write_basket));
  put_u64(body, br.entries);  // fEntryNumber
  // This object exists only from version 13 on, and the word at the end of this group only from
  // version 11 on.
  if (v > 12) put_bytes(body, object(1, Buf(3, 0)));
  put_u32(body, 0);  // fOffset
  put_u32(body, static_cast<std::uint32_t>(br.max_baskets));
  put_u32(body, 99);  // fSplitLevel
  put_u64(body, br.entries);
  if (v > 10) put_u64(body, 0);
  put_u64(body, 0);
  put_u64(body, 0);
  std::vector<Buf> subs;
  for (const auto& s : br.subs) subs.push_back(branch_element(s));
  put_bytes(body, obj_array(subs));
  std::vector<Buf> leaves;
  for (const auto& l : br.leaves) leaves.push_back(element(l.cls, object(2, Buf(12, 0))));
  put_bytes(body, obj_array(leaves));
  put_bytes(body, obj_array({}));  // fBaskets
  // A negative max_baskets gives empty arrays instead of a huge unsigned length. Each array has a
  // marker byte in front, is padded with zeros up to max_n, and drops values beyond it.
  const std::size_t max_n = br.max_baskets > 0 ? static_cast<std::size_t>(br.max_baskets) : 0;
  put_u8(body, 1);
  for (std::size_t i = 0; i < max_n; ++i) put_u32(body, i < br.basket_bytes.size() ? br.basket_bytes[i] : 0);
  put_u8(body, 1);
  for (std::size_t i = 0; i < max_n; ++i) put_u64(body, i < br.basket_entry.size() ? br.basket_entry[i] : 0);
  put_u8(body, 1);
  for (std::size_t i = 0; i < max_n; ++i) put_u64(body, i < br.basket_seek.size() ? br.basket_seek[i] : 0);
  put_str(body, "");  // fFileName
  return object(static_cast<std::uint16_t>(v), body);
}

inline Buf branch_object(const Branch& br) {
  // Any other class name, including an unknown one, gets the plain TBranch body, so only the name
  // in the element differs.
  if (br.cls != "TBranchElement") return tbranch_record(br);
  Buf body = tbranch_record(br);
  put_str(body, br.element_class);
  put_u32(body, 0);  // further TBranchElement members, skipped
  return object(10, body);
}

struct Tree {
  std::string name = "t";
  std::uint16_t version = 20;
  std::uint64_t entries = 0;
  std::int32_t n_cluster = 2;
  std::vector<Branch> branches;
};

inline Buf ttree_payload(const Tree& t) {
  const unsigned v = t.version;
  Buf body = tnamed(t.name, "a tree");
  for (int i = 0; i < 3; ++i) put_bytes(body, object(2, Buf(6, 0)));
  put_u64(body, t.entries);
  for (int i = 0; i < 3; ++i) put_u64(body, 0);
  if (v >= 18) put_u64(body, 0);
  put_f64(body, 1.0);
  for (int i = 0; i < 3; ++i) put_u32(body, 0);
  if (v >= 18) put_u32(body, 1000);
  if (v >= 19) put_u32(body, static_cast<std::uint32_t>(t.n_cluster));
  for (int i = 0; i < 4; ++i) put_u64(body, 0);
  if (v >= 18) put_u64(body, 0);
  put_u64(body, 0);
  // The two cluster arrays must agree with the count written above. With n_cluster 2 they take 2 *
  // (1 + 2 * 8) = 34 bytes.
  if (v >= 19) {
    for (int a = 0; a < 2; ++a) {
      put_u8(body, 1);
      for (int i = 0; i < t.n_cluster; ++i) put_u64(body, 0);
    }
  }
  if (v >= 20) put_bytes(body, object(1, Buf(4, 0)));
  std::vector<Buf> elems;
  for (const auto& b : t.branches) elems.push_back(branch_element(b));
  put_bytes(body, obj_array(elems));
  put_u32(body, 0);  // fLeaves and the rest: not read
  return object(static_cast<std::uint16_t>(v), body);
}

}  // namespace qx::root::fixture
