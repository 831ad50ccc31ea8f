// File stamps; see file_stamp.hpp.
#include "cli/support/file_stamp.hpp"

namespace qx::cli::support {

// A failed stat and a path that is no regular file give the same default stamp, which
// written_since rejects as `now`.
FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace qx::cli::support
