// The help of the root, every group and every command, in both forms, is
// compared byte for byte with the files under golden/help/: "<path>.short.txt"
// holds the output of -h and "<path>.long.txt" that of --help, the path being
// the command words joined by "__" ("tarvelin" for the root).
#include <gtest/gtest.h>

#include <filesystem>

#include "run_binary.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

std::vector<std::string> split_path(const std::string& base) {
  std::vector<std::string> words;
  if (base == "tarvelin") return words;
  std::size_t start = 0;
  while (true) {
    auto pos = base.find("__", start);
    words.push_back(base.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 2;
  }
  return words;
}

TEST(GoldenHelp, EveryCommandInBothForms) {
  const std::filesystem::path dir = std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/help";
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    bool long_form = file.ends_with(".long.txt");
    if (!long_form && !file.ends_with(".short.txt")) continue;
    const std::string base = file.substr(0, file.size() - (long_form ? 9 : 10));
    auto args = split_path(base);
    args.push_back(long_form ? "--help" : "-h");
    auto r = testing::run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << file;
    EXPECT_EQ(r.err, "") << file;
    EXPECT_EQ(r.out, testing::slurp(entry.path().string())) << file;
    ++checked;
  }
  // Root, 55 top-level entries and the subcommands of the 11 groups, twice.
  EXPECT_EQ(checked, 2u * (1 + 55 + 52));
}

}  // namespace
}  // namespace qx::cli
