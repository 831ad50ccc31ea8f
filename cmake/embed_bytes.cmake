# Writes a C++ source that holds the bytes of one file as a constant array.
# Run in script mode: cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name>
#   -DNAMESPACE=<ns> -P embed_bytes.cmake
# The array is initialised from one string literal of \x escapes (fast to
# compile even for large files); it carries one trailing zero byte that the
# size constant leaves out.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
# One source line per 64 bytes (256 characters of escapes).
string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){64})" "\\1\"\n    \"" escaped "${escaped}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${name}; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const unsigned char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}_size;

alignas(16) const unsigned char ${SYMBOL}[] =
    \"${escaped}\";
const std::size_t ${SYMBOL}_size = ${size};

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
