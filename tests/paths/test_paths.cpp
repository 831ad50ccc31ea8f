/*
 * Hands out two directory strings that the build defines as macros.
 */
#include "test_paths.hpp"

namespace tarvelin_test {

const char* source_dir() { return TARVELIN_SOURCE_DIR_VALUE; }
const char* reference_dir() { return TARVELIN_REFERENCE_DIR_VALUE; }

}  // namespace tarvelin_test
