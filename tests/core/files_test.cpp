#include "core/files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qx::core {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qx_files_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    files_testing::set_rename_for_testing(nullptr);
    fs::remove_all(dir_);
  }
  void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(FilesTest, ReadsTextAndBytes) {
  put(dir_ / "a.txt", "h\xc3\xa9llo\n");
  auto text = read_file_text(dir_ / "a.txt");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "h\xc3\xa9llo\n");

  put(dir_ / "b.bin", std::string("\x00\xff\x80", 3));
  auto bytes = read_file_bytes(dir_ / "b.bin");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x00, 0xff, 0x80}));

  put(dir_ / "empty", "");
  EXPECT_EQ(read_file_text(dir_ / "empty").value(), "");
}

TEST_F(FilesTest, ReadFailuresCarryTheSystemMessage) {
  auto missing = read_file_text(dir_ / "nope.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");
  ASSERT_NE(missing.error().as_io(), nullptr);
  EXPECT_EQ(missing.error().as_io()->code, ENOENT);

  auto directory = read_file_bytes(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().as_io()->code, EISDIR);

  put(dir_ / "latin1.txt", "caf\xe9");
  auto bad = read_file_text(dir_ / "latin1.txt");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "I/O error: stream did not contain valid UTF-8");
  EXPECT_TRUE(read_file_bytes(dir_ / "latin1.txt").has_value());
}

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesWithoutLeftovers) {
  const fs::path target = dir_ / "out.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("{}")).has_value());
  EXPECT_EQ(read_file_text(target).value(), "{}");
  const std::vector<std::uint8_t> bytes = {'n', 'e', 'w', 0};
  ASSERT_TRUE(write_file_atomic(target, bytes).has_value());
  EXPECT_EQ(read_file_bytes(target).value(), bytes);
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.json"}));

  // A target name near the length limit still gets a valid temporary name.
  const std::string long_name(250, 'n');
  ASSERT_TRUE(write_file_atomic(dir_ / long_name, std::string_view("x")).has_value());
  EXPECT_EQ(read_file_text(dir_ / long_name).value(), "x");
}

TEST_F(FilesTest, FailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  const fs::path target = dir_ / "result.json";
  put(target, "old");
  files_testing::set_rename_for_testing([](const char*, const char*) {
    errno = EXDEV;
    return -1;
  });
  auto r = write_file_atomic(target, std::string_view("new"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().as_io()->code, EXDEV);
  EXPECT_EQ(read_file_text(target).value(), "old");
  EXPECT_EQ(entries(), (std::vector<std::string>{"result.json"}));
}

TEST_F(FilesTest, FailedWritesLeaveNothingBehind) {
  // Missing directory: fails at once.
  auto no_dir = write_file_atomic(dir_ / "missing" / "x.json", std::string_view("x"));
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().as_io()->code, ENOENT);

  // The target is a directory: the rename fails and the temporary goes.
  fs::create_directory(dir_ / "sub");
  auto onto_dir = write_file_atomic(dir_ / "sub", std::string_view("x"));
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"sub"}));
}

}  // namespace
}  // namespace qx::core
