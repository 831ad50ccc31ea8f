// Binding functions of a system library at run time: a bound function is
// callable, and every failure names the library and what is missing, keeping
// the first one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/shared_library.hpp"

namespace qx::core {
namespace {

TEST(LibraryBinder, BindsAndCallsAFunction) {
  LibraryBinder lib("libm.so.6");
  decltype(&::cos) fn = nullptr;
  lib.bind(fn, "cos");
  ASSERT_FALSE(lib.error()) << *lib.error();
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(0.0), 1.0);
}

TEST(LibraryBinder, FailuresNameTheLibraryAndTheFunction) {
  decltype(&::cos) fn = &::cos;
  {
    LibraryBinder lib("libtarvelin-no-such-library.so.0");
    lib.bind(fn, "cos");
    ASSERT_TRUE(lib.error());
    EXPECT_TRUE(lib.error()->starts_with("cannot load libtarvelin-no-such-library.so.0: ")) << *lib.error();
    EXPECT_EQ(fn, nullptr);
  }
  {
    LibraryBinder lib("libm.so.6");
    decltype(&::cos) missing = &::cos;
    lib.bind(missing, "tarvelin_no_such_function");
    lib.bind(fn, "cos");
    lib.bind(missing, "another_missing_function");
    ASSERT_TRUE(lib.error());
    EXPECT_EQ(*lib.error(), "libm.so.6 has no function tarvelin_no_such_function");
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(fn, nullptr);
  }
}

}  // namespace
}  // namespace qx::core
