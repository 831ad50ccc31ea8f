// Where the tests find the checkout's files and the independent reference
// data. The directories are compiled into one small source of their own
// (test_paths.cpp), so that every other test source is the same text in any
// checkout and a compiler cache shared between checkouts serves it.
#pragma once

namespace tarvelin_test {

// The repository's root directory.
const char* source_dir();
// The directory of independent reference data (tests/reference unless the
// build names another; a test whose reference is missing fails).
const char* reference_dir();

}  // namespace tarvelin_test

// A benchmark program that shares a test's fixtures defines the directories
// on its own command line instead.
#ifndef TARVELIN_SOURCE_DIR
#define TARVELIN_SOURCE_DIR (::tarvelin_test::source_dir())
#endif
#ifndef TARVELIN_REFERENCE_DIR
#define TARVELIN_REFERENCE_DIR (::tarvelin_test::reference_dir())
#endif
