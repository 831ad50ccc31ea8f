// Compilation of a loaded specification into an UnbinnedModel: parameters
// numbered in document order, the POI resolved, each channel's observed
// events read from its ROOT tree or Parquet event file, each process's
// density and yield built, and the model validated by UnbinnedModel::create.
// All or nothing: the first failed check ends it with an error chain and no
// model. Files are opened only while they are read.
#pragma once

#include <filesystem>

#include "unbinned/model.hpp"
#include "unbinned/spec/compile_context.hpp"
#include "unbinned/spec/records.hpp"

namespace qx::unbinned::spec {

// `spec_path` is the path the document was read from; relative data paths
// are taken from its directory.
CompileResult<UnbinnedModel> compile_unbinned_spec(const UnbinnedSpecV0& spec, const std::filesystem::path& spec_path);

}  // namespace qx::unbinned::spec
