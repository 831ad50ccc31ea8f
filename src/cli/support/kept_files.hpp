// The files a helper process writes straight into, kept so that a helper
// that fails leaves what was there before: a helper that exits with an
// error, or with 0 having written half of what it was asked for, must not
// cost the user the earlier specification or export it was allowed to
// replace. Each existing regular file is copied aside (beside the file a
// link leads to, which is where the helper writes) before the helper runs;
// `restore` puts each copy back and removes what the helper made where
// nothing was, `release` drops the copies. A copy left by a run killed
// outright is a hidden file beside the original.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "cli/support/errors.hpp"

namespace qx::cli::support {

class KeptFiles {
 public:
  // Copies aside every one of `paths` that is a regular file now. Fails,
  // with nothing kept, when a copy cannot be made.
  static CmdResult<KeptFiles> keep(std::span<const std::filesystem::path> paths);

  KeptFiles() = default;
  KeptFiles(KeptFiles&&) = default;
  KeptFiles& operator=(KeptFiles&&) = default;
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;
  ~KeptFiles();  // releases

  // Every path as it was before the helper ran; best effort, so that the
  // helper's failure is what the user is told.
  void restore();
  // The helper succeeded: the copies are removed.
  void release();

 private:
  struct Entry {
    std::filesystem::path path;  // where the helper writes (a link's target)
    std::filesystem::path copy;  // empty: nothing was there
  };
  std::vector<Entry> entries_;
};

}  // namespace qx::cli::support
