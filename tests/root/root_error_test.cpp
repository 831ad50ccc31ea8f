/*
 * Pins the texts and the optional cause that RootError reports. One table pairs an error from each
 * factory with its display and debug strings, and the row order also checks the numeric value of
 * each kind. Two smaller tests cover the cause, present for an I/O error and absent for the other
 * two tried, and the multi-line debug form.
 */
#include "root/root_error.hpp"

#include <gtest/gtest.h>

namespace qx::root {
namespace {

using core::IoError;

TEST(RootError, DisplayTextsOfEveryVariant) {
  const IoError io{"No such file or directory (os error 2)", 2};
  // Built from IoError's own debug(), so its format is not fixed here. The string must outlive the
  // table, which keeps only its c_str() pointer.
  const std::string io_debug = "Io(" + io.debug() + ")";
  struct Case {
    RootError err;
    const char* text;
    const char* debug;
  } cases[] = {
      {RootError::io(io), "I/O error: No such file or directory (os error 2)", io_debug.c_str()},
      {RootError::bad_magic(), "not a ROOT file (bad magic)", "BadMagic"},
      {RootError::unsupported_version(7), "unsupported ROOT version: 7", "UnsupportedVersion(7)"},
      {RootError::buffer_underflow(10, 4, 3), "unexpected end of buffer at offset 10, need 4 bytes, have 3",
       "BufferUnderflow { offset: 10, need: 4, have: 3 }"},
      {RootError::key_not_found("h"), "key not found: h", "KeyNotFound(\"h\")"},
      {RootError::unsupported_class("TH2D"), "unsupported class: TH2D", "UnsupportedClass(\"TH2D\")"},
      {RootError::decompression("x"), "decompression error: x", "Decompression(\"x\")"},
      {RootError::deserialization("say \"hi\""), "deserialization error: say \"hi\"",
       "Deserialization(\"say \\\"hi\\\"\")"},
      {RootError::branch_not_found("b"), "branch not found: b", "BranchNotFound(\"b\")"},
      {RootError::tree_not_found("t"), "tree not found: t", "TreeNotFound(\"t\")"},
      {RootError::expression("line 1, col 2: bad"), "expression error: line 1, col 2: bad",
       "Expression(\"line 1, col 2: bad\")"},
      {RootError::type_mismatch("m"), "type mismatch: m", "TypeMismatch(\"m\")"},
      {RootError::histogram_fill("f"), "histogram fill error: f", "HistogramFill(\"f\")"},
  };
  // Rows must stand in the order of the enumerators, counted from 0; a kind inserted in the middle
  // needs its row at the same place.
  int index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.err.kind()), index++) << c.text;
    EXPECT_EQ(c.err.to_string(), c.text);
    EXPECT_EQ(c.err.debug(), c.debug);
  }
}

TEST(RootError, CauseOnlyForIo) {
  // The cause is the bare message, without the "I/O error: " prefix or the code 13.
  EXPECT_EQ(RootError::io(IoError{"denied", 13}).cause(), std::optional<std::string>("denied"));
  EXPECT_FALSE(RootError::key_not_found("h").cause().has_value());
  EXPECT_FALSE(RootError::bad_magic().cause().has_value());
}

TEST(RootError, ExpandedDebugForm) {
  EXPECT_EQ(RootError::buffer_underflow(1, 2, 0).debug_expanded(),
            "BufferUnderflow {\n    offset: 1,\n    need: 2,\n    have: 0,\n}");
  EXPECT_EQ(RootError::key_not_found("h").debug_expanded(), "KeyNotFound(\n    \"h\",\n)");
  EXPECT_EQ(RootError::bad_magic().debug_expanded(), "BadMagic");
}

}  // namespace
}  // namespace qx::root
