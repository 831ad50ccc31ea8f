// A digest of what an unbinned model is made from: the specification's text
// and the bytes of every data file it names (each channel's observed events
// and each density's training source), in document order. Toy shards record
// it so that shards of different models are never merged as one study.
// Paths do not enter it: the same specification and files copied elsewhere
// (another machine of a farmed study) give the same digest.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "unbinned/spec/compile_context.hpp"
#include "unbinned/spec/records.hpp"

namespace qx::unbinned::spec {

// SHA-256, as 64 lower-case hexadecimal digits, of the text "spec {d}\n"
// followed by "data {d}\n" per named file, where each {d} is the SHA-256 of
// the specification text or of the file's bytes; relative file names are
// taken from the directory of `spec_path`, as the compiler takes them. A file
// that cannot be read fails with "failed to read {path}" and the system's
// error below.
CompileResult<std::string> spec_inputs_sha256(std::string_view spec_text, const UnbinnedSpecV0& spec,
                                              const std::filesystem::path& spec_path);

}  // namespace qx::unbinned::spec
