// Key paths: "dir/sub/name" names a key through its directories.
#pragma once

#include <string_view>
#include <vector>

namespace qx::root {

// The parts of a slash-separated key path, empty parts dropped; views into
// `path`.
std::vector<std::string_view> split_key_path(std::string_view path);

}  // namespace qx::root
