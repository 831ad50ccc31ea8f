// Arrays, schemas and record batches: type names, construction checks,
// slicing, concatenation (with dictionary merging), mask filtering, dropping
// a column and lookups by name.
#include <gtest/gtest.h>

#include "arrow/record_batch.hpp"

namespace qx::arrow {
namespace {

// Small arrays and record batches are built by hand, passed through one operation, and compared
// with results worked out in the test. Arrays carry values and validity, a schema names and types
// the columns, and RecordBatch::make checks that the two agree before slicing, joining, filtering
// or removing a column is tried. Operations that can fail return a result holding either a value
// or an error with a message, so the tests dereference where success is expected and compare the
// message where it is not. This helper gives the schema the shared, constant form that the batches
// take.
std::shared_ptr<const Schema> schema_of(std::vector<Field> fields, Metadata metadata = {}) {
  return std::make_shared<const Schema>(std::move(fields), std::move(metadata));
}

TEST(DataTypeNames, AsArrowNamesThem) {
  const std::vector<std::pair<DataType, std::string>> cases = {
      {DataType::boolean(), "Boolean"},
      {DataType::int32(), "Int32"},
      {DataType::int64(), "Int64"},
      {DataType::uint8(), "UInt8"},
      {DataType::float32(), "Float32"},
      {DataType::float64(), "Float64"},
      {DataType::utf8(), "Utf8"},
      {DataType::large_utf8(), "LargeUtf8"},
      {DataType::dictionary(DataType::int32(), DataType::utf8()), "Dictionary(Int32, Utf8)"},
      {DataType::dictionary(DataType::opaque("Int16"), DataType::large_utf8()), "Dictionary(Int16, LargeUtf8)"},
      {DataType::opaque("Date32"), "Date32"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(type.name(), name);
  // The two types are built separately, so equality has to compare their contents and not their
  // identity.
  EXPECT_EQ(DataType::dictionary(DataType::int32(), DataType::utf8()),
            DataType::dictionary(DataType::int32(), DataType::utf8()));
  EXPECT_FALSE(DataType::dictionary(DataType::int32(), DataType::utf8()) ==
               DataType::dictionary(DataType::int32(), DataType::large_utf8()));
  // Opaque types are told apart by their name alone, since they have nothing else to compare.
  EXPECT_FALSE(DataType::opaque("Date32") == DataType::opaque("Date64"));
}

TEST(Array, TypedAccessRefusesOtherTypesAndOpaqueValues) {
  const Array f = Array::from_values<double>({1.5, 2.5});
  EXPECT_EQ((*f.values<double>())[1], 2.5);
  // No conversion takes place: asking a Float64 array for floats is an error, even though both are
  // floating-point types.
  ASSERT_FALSE(f.values<float>().has_value());
  EXPECT_EQ(f.values<float>().error().message, "cannot read Float32 values from an array of type Float64");
  // An opaque array is made from a type and a length only, so it can be counted while any request
  // for its values is refused.
  const Array d = Array::opaque(DataType::opaque("Date32"), 3);
  EXPECT_EQ(d.length(), 3u);
  ASSERT_FALSE(d.values<std::int32_t>().has_value());
  EXPECT_EQ(d.values<std::int32_t>().error().message, "values of type Date32 are not decoded");
  EXPECT_FALSE(d.strings().has_value());
}

TEST(Array, SlicesKeepValuesAndValidityAtUnalignedOffsets) {
  std::vector<std::string> text;
  std::vector<bool> valid;
  for (int i = 0; i < 20; ++i) {
    text.push_back("t" + std::to_string(i));
    valid.push_back(i % 3 != 0);
  }
  // Offset 5 and length 9 select rows 5 to 13. Since 5 is not a multiple of 8, validity kept as
  // packed bits would have to be read from the middle of a byte.
  const Array s = Array::from_strings(text, valid).slice(5, 9);
  EXPECT_EQ(s.length(), 9u);
  EXPECT_EQ(s.null_count(), 3u);  // rows 6, 9 and 12
  // Index 1 of the slice is row 6 of the source, and 6 % 3 == 0 makes it null.
  EXPECT_TRUE(s.is_null(1));
  EXPECT_EQ((*s.strings())[0], "t5");
  EXPECT_EQ((*s.strings())[8], "t13");
}

TEST(RecordBatch, MakeChecksColumnsAgainstTheSchema) {
  const auto schema = schema_of({{"a", DataType::float64(), false}, {"b", DataType::int32(), true}});
  const Array a = Array::from_values<double>({1, 2});
  const Array b = Array::from_values<std::int32_t>({1, 2});
  struct Case {
    std::vector<Array> columns;
    std::string message;
  };
  // Each case breaks one rule and keeps the others: a missing column, a wrong type, a short
  // column, and a null in a column declared non-nullable.
  const std::vector<Case> cases = {
      {{a}, "number of columns (1) must match number of fields (2) in schema"},
      {{a, a}, "column 'b' has type Float64 but its field has type Int32"},
      {{a, Array::from_values<std::int32_t>({1})},
       "all columns in a record batch must have the same length: column 'b' has 1 rows, expected 2"},
      {{Array::from_values<double>({1, 2}, {true, false}), b},
       "column 'a' is declared as non-nullable but contains 1 null values"},
  };
  for (const auto& c : cases) {
    auto r = RecordBatch::make(schema, c.columns);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The unchanged pair must be accepted, which shows that the schema itself is not what the cases
  // above fail on.
  EXPECT_TRUE(RecordBatch::make(schema, {a, b}).has_value());
}

TEST(RecordBatch, LookupByNameTakesTheFirstFieldAndRemoveColumnKeepsMetadata) {
  // Two fields share the name x on purpose, one on each side of the column that is removed later.
  const auto schema = schema_of(
      {{"x", DataType::float64(), false}, {"_channel", DataType::utf8(), false}, {"x", DataType::float64(), false}},
      Metadata{{"k2", "v2"}, {"k1", "v1"}});
  const std::vector<std::string> ch = {"A", "B"};
  auto batch = *RecordBatch::make(
      schema, {Array::from_values<double>({1, 2}), Array::from_strings(ch), Array::from_values<double>({3, 4})});
  EXPECT_EQ(schema->index_of("x"), 0u);
  // Names match by exact case, and an unknown name gives an empty optional.
  EXPECT_EQ(schema->index_of("X"), std::nullopt);
  // The first x begins with 1 and the second with 3, so the value shows which of them was found.
  EXPECT_EQ((*batch.column_by_name("x")->values<double>())[0], 1.0);

  auto dropped = batch.remove_column(*schema->index_of("_channel"));
  ASSERT_TRUE(dropped.has_value());
  ASSERT_EQ(dropped->num_columns(), 2u);
  EXPECT_EQ(dropped->schema().field(1).name, "x");
  // The second x moves from index 2 to index 1 and must bring its own values along: its second row
  // is 4, where the first x has 2.
  EXPECT_EQ((*dropped->column(1).values<double>())[1], 4.0);
  EXPECT_EQ(dropped->schema().metadata(), schema->metadata());
  // The keys were given as k2, k1 and are not sorted, so the original order has to survive the
  // removal.
  EXPECT_EQ(dropped->schema().metadata().entries().front().first, "k2");
  // Index 3 is one past the last of the batch's three columns.
  EXPECT_FALSE(batch.remove_column(3).has_value());
}

TEST(Metadata, KeepsFirstPositionAndLastValue) {
  Metadata m;
  m.set("b", "1");
  m.set("a", "2");
  // Setting an existing key replaces its value in place, so b keeps the first position with the
  // value 3.
  m.set("b", "3");
  // The key a already exists, so its value stays 2, while c in the next call is new and goes to
  // the end.
  m.set_if_absent("a", "ignored");
  m.set_if_absent("c", "4");
  const std::vector<std::pair<std::string, std::string>> want = {{"b", "3"}, {"a", "2"}, {"c", "4"}};
  EXPECT_EQ(m.entries(), want);
}

TEST(ConcatBatches, KeepsRowOrderNullsAndEveryType) {
  const auto dict_type = DataType::dictionary(DataType::int32(), DataType::utf8());
  const auto schema = schema_of({{"flag", DataType::boolean(), true},
                                 {"n", DataType::int64(), true},
                                 {"s", DataType::large_utf8(), true},
                                 {"c", dict_type, false},
                                 {"d", DataType::opaque("Date32"), true}});
  // Two batches whose dictionaries differ: the result merges them.
  const std::vector<std::string> dict1 = {"SR", "CR"};
  // SR is key 0 in the first dictionary and key 1 here, so copying the keys unchanged would give
  // wrong labels after the join.
  const std::vector<std::string> dict2 = {"VR", "SR"};
  // The empty string belongs to a null row, so the result has to mark it as null and not return an
  // empty text.
  const std::vector<std::string> s1 = {"a", "", "ccc"};
  const std::vector<std::string> s2 = {"dd", "e"};
  auto b1 =
      *RecordBatch::make(schema, {Array::from_booleans({true, false, true}, {true, true, false}),
                                  Array::from_values<std::int64_t>({1, 2, 3}, {false, true, true}),
                                  Array::from_strings(s1, {true, false, true}, DataType::large_utf8()),
                                  *Array::make_dictionary(DataType::int32(), {1, 0, 1}, Array::from_strings(dict1)),
                                  Array::opaque(DataType::opaque("Date32"), 3)});
  // This batch gives no validity, which means that all its rows are valid. The join has to line
  // them up with the nulls of the other batch.
  auto b2 = *RecordBatch::make(schema, {Array::from_booleans({false, true}), Array::from_values<std::int64_t>({4, 5}),
                                        Array::from_strings(s2, {}, DataType::large_utf8()),
                                        *Array::make_dictionary(DataType::int32(), {0, 1}, Array::from_strings(dict2)),
                                        Array::opaque(DataType::opaque("Date32"), 2)});
  // A slice starting inside a byte of the bitmaps.
  const std::vector<RecordBatch> parts = {b1.slice(1, 2), b2, b1};
  auto all = concat_batches(schema, parts);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  ASSERT_EQ(all->num_rows(), 7u);

  const auto flags = *all->column(0).booleans();
  const std::vector<int> want_flag = {0, -1, 0, 1, 1, 0, -1};  // -1: null
  const auto n = *all->column(1).values<std::int64_t>();
  const std::vector<std::int64_t> want_n = {2, 3, 4, 5, -1, 2, 3};
  const auto s = *all->column(2).strings();
  const std::vector<std::string> want_s = {"<null>", "ccc", "dd", "e", "a", "<null>", "ccc"};
  const auto keys = *all->column(3).dictionary_keys();
  const auto dict = *(*all->column(3).dictionary_values()).strings();
  // Traced by part: keys 0, 1 of the slice give SR, CR; keys 0, 1 of the second batch give VR, SR;
  // keys 1, 0, 1 of the whole first batch give CR, SR, CR.
  const std::vector<std::string> want_c = {"SR", "CR", "VR", "SR", "CR", "SR", "CR"};
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    // Validity is asked first, because the value stored under a null row has no meaning.
    EXPECT_EQ(all->column(0).is_null(i) ? -1 : static_cast<int>(flags[i]), want_flag[i]);
    EXPECT_EQ(all->column(1).is_null(i) ? -1 : n[i], want_n[i]);
    EXPECT_EQ(all->column(2).is_null(i) ? "<null>" : std::string(s[i]), want_s[i]);
    // The label is looked up through the key, so the test does not fix the order of entries in the
    // merged dictionary.
    EXPECT_EQ(dict[static_cast<std::size_t>(keys[i])], want_c[i]);
  }
  EXPECT_EQ(all->column(4).length(), 7u);
}

TEST(ConcatArrays, AllNullDictionaryRowsKeepKeysInRange) {
  // An empty dictionary under null rows: the result still has a value for key 0.
  const Array nulls =
      *Array::make_dictionary(DataType::int32(), {0, 0}, Array::from_strings({}), std::vector<bool>{false, false});
  // Two rows and a one-row slice give the three nulls expected below.
  const std::vector<Array> parts = {nulls, nulls.slice(1, 1)};
  const Array all = *concat_arrays(parts);
  EXPECT_EQ(all.null_count(), 3u);
  // Code that looks up a key without asking for validity would read past the end of an empty
  // dictionary.
  EXPECT_GE((*all.dictionary_values()).length(), 1u);
}

TEST(ConcatBatches, RefusesTypeMismatchAndGivesAnEmptyBatchForNone) {
  const auto schema = schema_of({{"x", DataType::float64(), false}});
  const auto other = schema_of({{"x", DataType::float32(), false}});
  // The column has the expected name and differs only in its type, so the type check is what has
  // to refuse it.
  const std::vector<RecordBatch> wrong = {*RecordBatch::make(other, {Array::from_values<float>({1})})};
  auto r = concat_batches(schema, wrong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "batch 0 column 'x' has type Float32, expected Float64");
  // With no batches to take columns from, the schema alone decides what the result looks like: one
  // column, no rows.
  auto empty = concat_batches(schema, std::vector<RecordBatch>{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->num_rows(), 0u);
  EXPECT_EQ(empty->num_columns(), 1u);
}

TEST(FilterRecordBatch, KeepsMaskedRowsInOrderAndDropsNullMaskRows) {
  const auto schema = schema_of({{"x", DataType::float64(), true}, {"s", DataType::utf8(), false}});
  std::vector<double> x;
  std::vector<std::string> s;
  std::vector<bool> keep, mask_valid, x_valid;
  for (int i = 0; i < 40; ++i) {
    x.push_back(i);
    // Lengths cycle through 0 to 3, so the kept strings differ in size and some are empty. Row 27
    // is "bbb": length 27 % 4 = 3 and letter 27 % 26 = 1.
    s.push_back(std::string(static_cast<std::size_t>(i % 4), 'a' + static_cast<char>(i % 26)));
    // The mask is sparse up to row 30 and solid after it, which covers both single rows and a long
    // run.
    keep.push_back(i % 3 == 0 || i > 30);
    // Row 33 has a true mask value under a null, so it would be kept if only the value were read.
    mask_valid.push_back(i != 33);
    x_valid.push_back(i % 5 != 0);
  }
  auto batch = *RecordBatch::make(schema, {Array::from_values(x, x_valid), Array::from_strings(s)});
  auto out = filter_record_batch(batch, Array::from_booleans(keep, mask_valid));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  std::vector<std::size_t> want;
  for (std::size_t i = 0; i < 40; ++i) {
    // Eleven multiples of 3 up to row 30 and the nine rows 31 to 39, without row 33, leave 19
    // rows.
    if (keep[i] && mask_valid[i]) want.push_back(i);
  }
  ASSERT_EQ(out->num_rows(), want.size());
  const auto xs = *out->column(0).values<double>();
  const auto ss = *out->column(1).strings();
  for (std::size_t k = 0; k < want.size(); ++k) {
    // Validity has to move with its row. Row 15 is kept and null, and it lands at position 5 after
    // rows 0, 3, 6, 9 and 12.
    EXPECT_EQ(out->column(0).is_null(k), !x_valid[want[k]]);
    if (x_valid[want[k]]) {
      EXPECT_EQ(xs[k], static_cast<double>(want[k]));
    }
    EXPECT_EQ(ss[k], s[want[k]]);
  }
  EXPECT_EQ(out->schema(), batch.schema());
}

TEST(FilterRecordBatch, RefusesAMaskOfTheWrongLengthOrType) {
  const auto schema = schema_of({{"x", DataType::float64(), false}});
  auto batch = *RecordBatch::make(schema, {Array::from_values<double>({1, 2, 3})});
  // This mask has the right type and one row for three, so only the length can be refused.
  auto short_mask = filter_record_batch(batch, Array::from_booleans({true}));
  ASSERT_FALSE(short_mask.has_value());
  EXPECT_EQ(short_mask.error().message, "filter mask has 1 rows, but the input has 3");
  // This mask has the right length, so only its type can be refused. Integers are not taken as
  // truth values.
  auto not_bool = filter_record_batch(batch, Array::from_values<std::int32_t>({1, 1, 1}));
  ASSERT_FALSE(not_bool.has_value());
  EXPECT_EQ(not_bool.error().message, "filter mask must be Boolean, got Int32");
}

}  // namespace
}  // namespace qx::arrow
