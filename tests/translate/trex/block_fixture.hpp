// Building one TREx block from text, for the block reader tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "translate/trex/text.hpp"

namespace qx::translate::trex::testing {

// The first block of `kind` in the tokenized text.
inline TrexBlock block_of(const std::string& text, TrexBlockKind kind) {
  auto doc = tokenize_trex_config(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
  if (doc) {
    for (TrexBlock& b : doc->blocks) {
      if (b.kind == kind) return b;
    }
  }
  ADD_FAILURE() << "no block of the kind in:\n" << text;
  return {};
}

}  // namespace qx::translate::trex::testing
