// Tree and branch metadata on streamed records built by the test writer:
// TTree versions, leaf types, TBranchElements, odd elements, traces, and the
// tree lookup and branch reads of RootFile.
#include "root/ttree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.hpp"
#include "fixture_tree.hpp"
#include "root/file.hpp"

namespace qx::root {
namespace {

using fixture::Buf;
using Kind = root::RootError::Kind;

// Two ways to a leaf type are checked: the leaf class combined with the title, then the C++ type
// name alone. In the title the code follows the slash and surrounding blanks are ignored, so "
// a[n]/ L " gives I64, while "x/" and "x" give nothing.
TEST(LeafTypes, FromTitleAndTypeName) {
  struct Case {
    std::optional<LeafType> leaves;
    const char* title;
    std::optional<LeafType> want;
  } cases[] = {
      {LeafType::F64, "x/D", LeafType::F64},
      {LeafType::I32, "x/i", LeafType::I32},  // the leaf class wins
      {std::nullopt, "x/i", LeafType::U32},
      // Unsigned 8 and 16-bit leaves: the lower-case letter marks them,
      // also over the (sign-blind) TLeafB and TLeafS classes.
      {std::nullopt, "x/b", LeafType::U8},
      {std::nullopt, "x/s", LeafType::U16},
      {LeafType::I8, "x/b", LeafType::U8},
      {LeafType::I16, "x/s", LeafType::U16},
      {LeafType::I8, "x/B", LeafType::I8},
      {LeafType::I16, "x/S", LeafType::I16},
      {std::nullopt, " a[n]/ L ", LeafType::I64},
      {std::nullopt, "x/", std::nullopt},
      {std::nullopt, "x/l", LeafType::U64},
      {std::nullopt, "vector<float>", LeafType::F32},
      {std::nullopt, "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leaf_type_from_title(c.leaves, c.title), c.want) << c.title;
  // Only a vector of one known element type is accepted, with or without std:: and inner blanks. A
  // bare float, a nested vector, a vector of strings and a set give no type, so they cannot be
  // mistaken for a numeric column.
  struct Name {
    const char* text;
    std::optional<LeafType> want;
  } names[] = {
      {"vector<float>", LeafType::F32},
      {"std::vector<Float_t>", LeafType::F32},
      {" vector< double > ", LeafType::F64},
      {"vector<Long64_t>", LeafType::I64},
      {"vector<unsigned int>", LeafType::U32},
      {"vector<unsigned long>", LeafType::U64},
      {"vector<Char_t>", LeafType::I8},
      {"vector<bool>", LeafType::Bool},
      {"vector<short>", LeafType::I16},
      {"float", std::nullopt},
      {"vector<UChar_t>", LeafType::U8},
      {"vector<unsigned short>", LeafType::U16},
      {"vector<vector<int> >", std::nullopt},
      {"vector<string>", std::nullopt},
      {"set<int>", std::nullopt},
  };
  for (const auto& n : names) EXPECT_EQ(leaf_type_from_type_name(n.text), n.want) << n.text;
}

// One-leaf branch; fields not set here keep the fixture's defaults. With a leaf class such as
// TLeafX, which gives no type, the title has to decide.
fixture::Branch simple(const std::string& name, const std::string& title, const std::string& leaf) {
  fixture::Branch b;
  b.name = name;
  b.title = title;
  b.leaves = {fixture::Leaf{leaf}};
  return b;
}

TEST(ParseTTree, EveryTreeVersion) {
  // The expected values are the same for every version, so a field read at the wrong place in one
  // version's layout shows up as a shifted value.
  for (std::uint16_t v : {16, 17, 18, 19, 20}) {
    fixture::Tree t;
    t.version = v;
    t.entries = 42;
    fixture::Branch b = simple("x", "x/F", "TLeafF");
    // The write basket, not the array length, decides how much of the basket arrays is kept. Three
    // baskets keep 3 sizes and 3 positions but 4 entry numbers, because basket i spans entry[i] to
    // entry[i+1]; the 99 and 999 slots after them must vanish.
    b.write_basket = 3;
    b.max_baskets = 10;
    b.entries = 42;
    // A negative length is expected to come out as 0, not wrapped round to a huge unsigned number.
    b.entry_offset_len = -5;
    b.basket_bytes = {10, 20, 30, 99};
    b.basket_entry = {0, 10, 20, 42, 99};
    b.basket_seek = {100, 200, 300, 999};
    t.branches = {b};
    auto tree = parse_ttree(fixture::ttree_payload(t));
    ASSERT_TRUE(tree) << v << ": " << tree.error().to_string();
    EXPECT_EQ(tree->name, "t");
    EXPECT_EQ(tree->entries, 42);
    ASSERT_EQ(tree->branches.size(), 1u) << v;
    const RootBranch& br = tree->branches[0];
    EXPECT_EQ(br.leaf_type, LeafType::F32);
    EXPECT_EQ(br.basket_bytes, (std::vector<std::int32_t>{10, 20, 30}));
    EXPECT_EQ(br.basket_entry, (std::vector<std::int64_t>{0, 10, 20, 42}));
    EXPECT_EQ(br.basket_seek, (std::vector<std::int64_t>{100, 200, 300}));
    EXPECT_EQ(br.entry_offset_len, 0u);
    EXPECT_EQ(br.write_basket, 3);
  }
}

TEST(ParseTTree, BranchTypesAndElements) {
  fixture::Tree t;
  fixture::Branch vec;
  vec.cls = "TBranchElement";
  vec.name = "v";
  vec.title = "v";
  vec.leaves = {fixture::Leaf{"TLeafElement"}};
  vec.element_class = "std::vector<Float_t>";
  // Starts as a copy of vec, so it is a TBranchElement too, but its class Event maps to no leaf
  // type. The parent is therefore absent from the result and its two sub-branches stand in its
  // place.
  fixture::Branch split = vec;
  split.name = "evt";
  split.element_class = "Event";
  // evt.a has no slash in its title and gets I32 from its element class vector<int>, set below;
  // evt.b gets I16 from the S in its title.
  split.subs = {simple("evt.a", "a", "TLeafElement"), simple("evt.b", "b/S", "TLeafElement")};
  split.subs[0].cls = "TBranchElement";
  split.subs[0].element_class = "vector<int>";
  fixture::Branch null_elem;
  null_elem.null = true;
  // An unknown class name costs one log line, yet the branch is still expected in the result,
  // typed from its leaf.
  fixture::Branch other = simple("o", "o/I", "TLeafI");
  other.cls = "TBranchObject";
  fixture::Branch bad = simple("bad", "bad/F", "TLeafF");
  bad.write_basket = 11;  // more than fMaxBaskets: dropped
  t.branches = {simple("d", "d/D", "TLeafD"),
                simple("i", "i/i", "TLeafI"),
                simple("u", "u/i", "TLeafX"),
                simple("b", "b/b", "TLeafX"),
                vec,
                split,
                null_elem,
                other,
                bad};

  std::vector<std::string> logged;
  // The callback refers to the local vector, so it is removed straight after the parse, before the
  // ASSERT that could leave the function and let the vector die first.
  core::log::set_capture([&](core::log::Level, std::string_view target, const std::string& line) {
    logged.push_back(std::string(target) + " " + line);
  });
  auto tree = parse_ttree(fixture::ttree_payload(t));
  core::log::set_capture(nullptr);
  ASSERT_TRUE(tree) << tree.error().to_string();
  std::vector<std::pair<std::string, LeafType>> got;
  for (const auto& b : tree->branches) got.emplace_back(b.name, b.leaf_type);
  std::vector<std::pair<std::string, LeafType>> want{
      {"d", LeafType::F64}, {"i", LeafType::I32},     {"u", LeafType::U32},     {"b", LeafType::U8},
      {"v", LeafType::F32}, {"evt.a", LeafType::I32}, {"evt.b", LeafType::I16}, {"o", LeafType::I32},
  };
  EXPECT_EQ(got, want);
  // The null element and the dropped branch leave no log line; only the unknown class does.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("qx_root::objects::ttree"), std::string::npos);
  EXPECT_NE(logged[0].find("skipping unknown branch class: TBranchObject"), std::string::npos);
}

TEST(ParseTTree, HeaderErrors) {
  // The byte count needs four bytes and only two are there.
  EXPECT_EQ(parse_ttree(Buf{0x40, 0}).error().to_string(),
            "unexpected end of buffer at offset 0, need 4 bytes, have 2");
  // Bit 0x40 of the first byte marks the word as a byte count; without it the record is refused.
  EXPECT_EQ(parse_ttree(Buf{0x00, 0, 0, 0, 0, 5}).error().to_string(),
            "deserialization error: TTree missing byte count");
  // The marked count of 9 exceeds what follows, but the error comes from the next read: the
  // two-byte version at offset 4, where one byte is left.
  EXPECT_EQ(parse_ttree(Buf{0x40, 0, 0, 9, 0}).error().to_string(),
            "unexpected end of buffer at offset 4, need 2 bytes, have 1");
}

class TraceSwitch : public ::testing::Test {
 protected:
  // Runs after a failed test too, so the variable cannot leak into later tests of the same
  // process.
  void TearDown() override { unsetenv("QX_ROOT_TTREE_DEBUG"); }

  // Parses one null element, one branch whose write basket exceeds its limit and one good branch,
  // and returns what the parse wrote to stderr. Only the good branch may survive, whether tracing
  // is on or off.
  std::string traces() {
    fixture::Tree t;
    fixture::Branch null_elem;
    null_elem.null = true;
    fixture::Branch bad = simple("bad", "bad/F", "TLeafF");
    bad.write_basket = 11;
    t.branches = {null_elem, bad, simple("x", "x/F", "TLeafF")};
    // Capture starts after the records are built, so the text can come only from the parse.
    testing::internal::CaptureStderr();
    auto tree = parse_ttree(fixture::ttree_payload(t));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tree);
    EXPECT_EQ(tree->branches.size(), 1u);
    return err;
  }
};

TEST_F(TraceSwitch, EmptyValueTurnsTracingOn) {
  // The last argument 1 replaces a value already present in the environment.
  setenv("QX_ROOT_TTREE_DEBUG", "", 1);
  std::string err = traces();
  EXPECT_NE(err.find("[ttree] branch elem[0] NULL at pos="), std::string::npos) << err;
  EXPECT_NE(err.find("[ttree] branch elem[1] TBranch parse failed at pos="), std::string::npos) << err;
  EXPECT_NE(err.find("fWriteBasket=11 fMaxBaskets=10\n"), std::string::npos) << err;
}

TEST_F(TraceSwitch, UnsetIsSilent) { EXPECT_EQ(traces(), ""); }

// A file holding tree "t" whose branches point at baskets in the same file.
RootFile tree_file() {
  fixture::Writer w;
  // Appends key header and payload back to back and returns the offset of the header, which is
  // what basket_seek must hold. The offset has to be taken before anything is appended.
  auto basket = [&](const Buf& payload) {
    std::uint64_t seek = w.bytes().size();
    Buf h = w.key_header("TBasket", "b", static_cast<std::uint32_t>(payload.size()), 1, 4, seek,
                         static_cast<std::uint32_t>(payload.size()));
    fixture::put_bytes(w.bytes(), h);
    fixture::put_bytes(w.bytes(), payload);
    return seek;
  };
  Buf scalars;
  for (float f : {1.f, 2.f, 3.f}) fixture::put_f32(scalars, f);
  // Offsets count from the start of the 40-byte key header: 40, 44 and 44 less 40 are bytes 0, 4
  // and 4, or floats 0, 1 and 1. The third entry ends with the data, at float 3. The leading 4
  // counts the table's slots, one more than the entries.
  Buf jag;  // entries {5}, {}, {6, 7}; ROOT's table
  for (float f : {5.f, 6.f, 7.f}) fixture::put_f32(jag, f);
  fixture::put_u32(jag, 4);
  for (std::uint32_t o : {40u, 44u, 44u, 0u}) fixture::put_u32(jag, o);
  std::uint64_t s1 = basket(scalars), s2 = basket(jag);
  fixture::Tree t;
  t.entries = 3;
  fixture::Branch a = simple("a", "a/F", "TLeafF");
  a.write_basket = 1;
  a.entries = 3;
  a.basket_entry = {0, 3};
  a.basket_seek = {s1};
  fixture::Branch j = simple("j", "j[n]/F", "TLeafF");
  j.write_basket = 1;
  j.entries = 3;
  // A nonzero length marks the branch as having an entry offset table, which makes it jagged for
  // the reader.
  j.entry_offset_len = 1000;
  j.basket_entry = {0, 3};
  j.basket_seek = {s2};
  // Shares the basket of a under a name that looks like an index. The lookup must try the full
  // name first, and three branches leave just two baskets to cache.
  fixture::Branch odd = a;
  odd.name = "a[2]";
  t.branches = {a, j, odd};
  // Written after the cycle 3 key with a different entry count, so a lookup that took the last key
  // would show 1 entry instead of 3.
  fixture::Tree older = t;
  older.entries = 1;
  w.add_key("TTree", "t", fixture::ttree_payload(t), 3);
  w.add_key("TTree", "t", fixture::ttree_payload(older), 1);
  w.add_key("TH1D", "h", fixture::th1_object({}));
  // The basket key headers were written with 40-byte headers: check.
  auto f = RootFile::from_mapped(MappedFile::from_bytes(w.finish()), "memory");
  EXPECT_TRUE(f) << f.error().to_string();
  return std::move(*f);
}

TEST(RootFileTrees, LookupAndBranchReads) {
  RootFile f = tree_file();
  EXPECT_EQ(f.get_tree("nope").error().to_string(), "tree not found: nope");
  EXPECT_EQ(f.get_tree("h").error().to_string(), "tree not found: 'h' is TH1D not TTree");
  auto tree = f.get_tree("t");
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(tree->entries, 3);  // cycle 3 wins over the later cycle 1

  // Folds values or the error text into one string. Values are cut to int, so it suits whole
  // numbers only.
  auto text = [&](const char* name) {
    auto r = f.read_branch_values(*tree, name);
    if (!r) return r.error().to_string();
    std::string s;
    for (double v : *r) s += std::to_string(static_cast<int>(v)) + ",";
    return s;
  };
  EXPECT_EQ(text("a"), "1,2,3,");
  EXPECT_EQ(text("a[2]"), "1,2,3,");  // a branch of that very name
  // Entries are {5}, {} and {6, 7}: the first two have no element 1 and read as 0, the third gives
  // 7. Each entry yields one value, so rows stay aligned with other branches.
  EXPECT_EQ(text("j[1]"), "0,0,7,");
  EXPECT_EQ(text("j[+1]"), "0,0,7,");
  EXPECT_EQ(text("j[0]"), "5,0,6,");
  // Text that is no valid index is taken as part of the name, so the error quotes it whole. The
  // last one is a number too large for 64 bits.
  for (const char* bad : {"j[-1]", "j[]", "j[x]", "j[ 1]", "[1]", "nothing", "j[99999999999999999999]"})
    EXPECT_EQ(text(bad), std::string("branch not found: ") + bad) << bad;
  // Here the index is valid, so the error names only the base.
  EXPECT_EQ(text("k[1]"), "branch not found: k");
  EXPECT_EQ(text("a[1]"), "type mismatch: indexed access [1] requested for scalar branch 'a'");

  auto col = f.read_jagged_branch(*tree, "j");
  ASSERT_TRUE(col) << col.error().to_string();
  EXPECT_EQ(col->values, (JaggedColumn::Values{5, 6, 7}));
  EXPECT_EQ(col->offsets, (JaggedColumn::Offsets{0, 1, 1, 3}));
  EXPECT_EQ(f.read_jagged_branch(*tree, "zz").error().to_string(), "branch not found: zz");

  // Ranges are half open: entries 1 and 2. Their offsets 1, 1, 3 are shifted to start at 0,
  // matching the shortened values.
  auto range = f.read_jagged_branch_range(*tree, "j", {1, 3});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->values, (JaggedColumn::Values{6, 7}));
  EXPECT_EQ(range->offsets, (JaggedColumn::Offsets{0, 0, 2}));
  EXPECT_EQ(*f.read_branch_values_range(*tree, "a", {1, 2}), (FlatColumn{2}));
  // The end 9 is cut to the 3 entries present. The range counts entries, not values, so entry 2
  // alone gives two numbers.
  EXPECT_EQ(*f.read_branch_values_range(*tree, "j", {2, 9}), (FlatColumn{6, 7}));
  EXPECT_EQ(*f.read_branch_values_range(*tree, "j[0]", {0, 2}), (FlatColumn{5, 0}));
  // A range wholly past the end is an empty result, not an error.
  EXPECT_TRUE(f.read_branch_values_range(*tree, "a", {5, 9})->empty());

  auto listed = RootFile::list_branches(*tree);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].name, "j");
  EXPECT_EQ(listed[1].type, LeafType::F32);
  EXPECT_TRUE(listed[1].has_entry_offsets);

  // The second read is served by the basket cache.
  EXPECT_EQ(f.basket_cache().size(), 2u);
}

}  // namespace
}  // namespace qx::root
