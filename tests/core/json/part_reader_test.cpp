// A reader over part of a document: the nesting already open around it, the
// full check of skipped values, moving the document's reader past the part,
// and where an array places a failed element that more elements follow.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "core/json/value_reader.hpp"

namespace qx::core::json {
namespace {

TEST(PartReader, DepthAroundThePartTakesBudget) {
  const std::string text = std::string(10, '[') + std::string(10, ']');
  ReaderOptions options;
  options.depth = kNestingBudget - 11;  // room for exactly ten more levels
  Reader fits(text, options);
  EXPECT_TRUE(fits.skip_value());
  options.depth = kNestingBudget - 10;
  Reader too_deep(text, options);
  EXPECT_FALSE(too_deep.skip_value());
  EXPECT_EQ(too_deep.error().to_string(), "recursion limit exceeded at line 1 column 10");
}

TEST(PartReader, SkippedValuesCheckedInFull) {
  const std::string text = R"({"x": [1, 1e999]})";
  Reader grammar(text);
  EXPECT_TRUE(grammar.skip_value());
  ReaderOptions options;
  options.check_skipped = true;
  Reader full(text, options);
  EXPECT_FALSE(full.skip_value());
  EXPECT_EQ(full.error_message(), "number out of range");
}

TEST(PartReader, AdvanceOverAValueReadElsewhere) {
  const std::string text = R"([{"a": [1, 2]}, 3])";
  Reader doc(text);
  bool more = false;
  ASSERT_TRUE(doc.begin_array() && doc.next_element(more) && more);
  Token token;
  ASSERT_TRUE(doc.peek(token));
  Reader part(doc.input().substr(doc.offset()), ReaderOptions{.depth = doc.depth()});
  ASSERT_TRUE(part.skip_value());
  doc.advance_to(doc.offset() + part.offset());
  std::uint64_t three = 0;
  ASSERT_TRUE(doc.next_element(more) && more && doc.read_u64(three));
  EXPECT_EQ(three, 3u);
  EXPECT_TRUE(doc.next_element(more) && !more && doc.end_array() && doc.end_document());
}

// A buffered element that fails inside an array is placed where the array's
// closing check stops: behind "]", or behind a following "," and whitespace.
TEST(PartReader, FailedBufferedElementPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1 ]", "bad at line 1 column 4"},
      {"[1 , \n 2]", "bad at line 2 column 1"},
      {"[1 x", "bad at line 1 column 3"},
  };
  for (const auto& [text, expected] : cases) {
    Reader r(text);
    bool more = false;
    std::uint64_t n = 0;
    ASSERT_TRUE(r.begin_array() && r.next_element(more) && r.read_u64(n));
    r.fail_positionless("bad");
    r.fix_position(']');
    EXPECT_EQ(r.error().to_string(), expected) << text;
  }
}

}  // namespace
}  // namespace qx::core::json
