// The HS3 import errors: display texts, causes, variant order and debug forms.
#include "translate/hs3/hs3_error.hpp"

#include <gtest/gtest.h>

namespace qx::translate::hs3 {
namespace {

// Each text is built by its factory and to_string() while the table is initialised, so the loop
// only compares strings. The last three cases go through Hs3Error, which puts its own prefix
// before the inner text: "analysis not found: main" becomes "HS3 resolve error: analysis not
// found: main".
TEST(Hs3Errors, DisplayTexts) {
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {Hs3ResolveError::analysis_not_found("ana").to_string(), "analysis not found: ana"},
      {Hs3ResolveError::likelihood_not_found("l").to_string(), "likelihood not found: l"},
      {Hs3ResolveError::distribution_not_found("d").to_string(), "distribution not found: d"},
      {Hs3ResolveError::data_not_found("o").to_string(), "data not found: o"},
      {Hs3ResolveError::domain_not_found("dom").to_string(), "domain not found: dom"},
      {Hs3ResolveError::param_point_set_not_found("p").to_string(), "parameter point set not found: p"},
      {Hs3ResolveError::not_histfactory_dist("g").to_string(), "distribution g is not a histfactory_dist"},
      {Hs3ResolveError::bin_count_mismatch("SR", 3, "bkg", 2).to_string(),
       "bin count mismatch in channel SR: observed has 3 bins but sample bkg has 2"},
      {Hs3ResolveError::duplicate_name("distributions", "x").to_string(), "duplicate name in distributions: x"},
      {Hs3Error::resolve(Hs3ResolveError::analysis_not_found("main")).to_string(),
       "HS3 resolve error: analysis not found: main"},
      {Hs3Error::json(JsonError{"expected value", 2, 5}).to_string(),
       "JSON parse error: expected value at line 2 column 5"},
      {Hs3Error::conversion("no POI").to_string(), "conversion error: no POI"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// cause() gives the wrapped error's text without the outer prefix. A resolve error by itself and a
// conversion error wrap nothing, so they have none.
TEST(Hs3Errors, CauseRules) {
  EXPECT_FALSE(Hs3ResolveError::data_not_found("x").cause());
  EXPECT_EQ(Hs3Error::json(JsonError{"eof", 1, 1}).cause(), "eof at line 1 column 1");
  EXPECT_EQ(Hs3Error::resolve(Hs3ResolveError::data_not_found("x")).cause(), "data not found: x");
  EXPECT_FALSE(Hs3Error::conversion("c").cause());
  EXPECT_TRUE(Hs3Error::conversion("c").cause_chain().empty());
}

TEST(Hs3Errors, KindsFollowVariantOrder) {
  EXPECT_EQ(Hs3ResolveError::duplicate_name("a", "b").kind(), Hs3ResolveError::Kind::DuplicateName);
  // The number itself is pinned: conversion counts as 2, so renumbering the kinds breaks this
  // check even if the names stay.
  EXPECT_EQ(static_cast<int>(Hs3Error::conversion("c").kind()), 2);
}

TEST(Hs3Errors, DebugForms) {
  // The quote inside the name comes out with a backslash before it; the further backslashes belong
  // to the C++ literal.
  EXPECT_EQ(Hs3ResolveError::analysis_not_found("a\"b").debug(), "AnalysisNotFound(\"a\\\"b\")");
  EXPECT_EQ(Hs3ResolveError::bin_count_mismatch("c", 3, "s", 2).debug(),
            "BinCountMismatch { channel: \"c\", obs_bins: 3, sample: \"s\", sample_bins: 2 }");
  EXPECT_EQ(Hs3Error::json(JsonError{"eof", 1, 2}).debug(), "Json(Error(\"eof\", line: 1, column: 2))");
}

}  // namespace
}  // namespace qx::translate::hs3
