#include "core/files.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace qx::core {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qx_files_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    files_testing::set_rename_for_testing(nullptr);
    fs::remove_all(dir_);
  }
  void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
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
  EXPECT_EQ(missing.error().to_string(),
            "I/O error: cannot read " + (dir_ / "nope.json").string() + ": No such file or directory (os error 2)");
  ASSERT_NE(missing.error().as_io(), nullptr);
  EXPECT_EQ(missing.error().as_io()->code, ENOENT);

  auto directory = read_file_bytes(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().as_io()->code, EISDIR);

  put(dir_ / "latin1.txt", "caf\xe9");
  auto bad = read_file_text(dir_ / "latin1.txt");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(),
            "I/O error: cannot read " + (dir_ / "latin1.txt").string() + ": stream did not contain valid UTF-8");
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

// A document written in pieces lands whole, in order, like one written at
// once; a producer that stops part-way (a refused piece) leaves the old file
// as it was and no temporary, and a device gets the pieces streamed in.
TEST_F(FilesTest, PiecesLandWholeOrNotAtAll) {
  const fs::path target = dir_ / "out.json";
  put(target, "old");
  const std::vector<std::string> pieces = {"{\n", "", std::string(70000, 'x'), "\n}"};
  auto all = [&pieces](const std::function<bool(std::string_view)>& emit) {
    for (const auto& p : pieces) {
      if (!emit(p)) return false;
    }
    return true;
  };
  ASSERT_TRUE(write_file_atomic_pieces(target, all).has_value());
  EXPECT_EQ(read_file_text(target).value(), pieces[0] + pieces[1] + pieces[2] + pieces[3]);
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.json"}));

  put(target, "old");
  auto stops = [](const std::function<bool(std::string_view)>& emit) { return emit("{\n") && false; };
  auto r = write_file_atomic_pieces(target, stops);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().as_io()->code, EIO);
  EXPECT_EQ(read_file_text(target).value(), "old");
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.json"}));

  if (::access("/dev/full", W_OK) == 0) {
    auto full = write_file_atomic_pieces("/dev/full", all);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().as_io()->code, ENOSPC);
  }
}

// A document large enough to be written from threads of its own (and made
// durable as it grows) lands whole and in order, across the hand-over and
// the writer's buffers, whatever the sizes of its pieces; a write that fails
// on the writer's thread (here the file size limit, EFBIG) fails the whole
// write, leaves the old file and no temporary, and stops the producer.
TEST_F(FilesTest, LargePiecesLandWholeOrNotAtAll) {
  const fs::path target = dir_ / "large.json";
  put(target, "old");
  // 64 MiB in pieces of 1 byte to 9 MiB, each piece's bytes telling its
  // place: more than a producer can hand over before a write that fails at
  // 24 MiB stops it, however far the writer's thread lags (at most the
  // written bytes, the buffers in flight and the one being filled).
  std::vector<std::string> pieces;
  std::size_t total = 0;
  for (std::size_t k = 0; total < (std::size_t{64} << 20); ++k) {
    const std::size_t size = k % 7 == 3 ? (std::size_t{9} << 20) : k % 5 == 0 ? 1 : 65536 + 17 * k;
    pieces.emplace_back(size, static_cast<char>('a' + k % 26));
    total += size;
  }
  std::size_t offered = 0;
  auto all = [&](const std::function<bool(std::string_view)>& emit) {
    for (const auto& p : pieces) {
      ++offered;
      if (!emit(p)) return false;
    }
    return true;
  };
  ASSERT_TRUE(write_file_atomic_pieces(target, all).has_value());
  std::string expected;
  for (const auto& p : pieces) expected += p;
  EXPECT_EQ(read_file_text(target).value(), expected);
  EXPECT_EQ(entries(), (std::vector<std::string>{"large.json"}));

  put(target, "old");
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit limited = before;
  limited.rlim_cur = std::size_t{24} << 20;
  auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  offered = 0;
  auto r = write_file_atomic_pieces(target, all);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().as_io()->code, EFBIG);
  EXPECT_LT(offered, pieces.size());
  EXPECT_EQ(read_file_text(target).value(), "old");
  EXPECT_EQ(entries(), (std::vector<std::string>{"large.json"}));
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

TEST_F(FilesTest, ReadsAreBoundedAndRefuseDevices) {
  put(dir_ / "big.json", std::string(100, ' '));
  auto big = read_file_text(dir_ / "big.json", 64);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().to_string(), "I/O error: '" + (dir_ / "big.json").string() +
                                         "' is larger than the 64 bytes limit for a document read whole");
  EXPECT_TRUE(read_file_text(dir_ / "big.json", 100).has_value());

  // A sparse file is refused by its size, before anything is read.
  {
    std::ofstream(dir_ / "sparse.json").close();
    fs::resize_file(dir_ / "sparse.json", std::uintmax_t{3} << 30);
  }
  auto sparse = read_file_bytes(dir_ / "sparse.json");
  ASSERT_FALSE(sparse.has_value());
  EXPECT_NE(sparse.error().to_string().find("larger than the 2 GiB limit"), std::string::npos);

  // A character device is not a document (reading /dev/null changes nothing).
  auto device = read_file_text("/dev/null");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().to_string(), "I/O error: '/dev/null' is not a regular file");

  EXPECT_EQ(describe_byte_limit(std::uint64_t{2} << 30), "2 GiB");
  EXPECT_EQ(describe_byte_limit(1536), "1536 bytes");
  EXPECT_EQ(describe_byte_limit(512 * 1024), "512 KiB");
}

TEST_F(FilesTest, StreamsAreReadUpToTheLimit) {
  const fs::path fifo = dir_ / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << std::string(5000, 'x'); });
  auto text = read_file_text(fifo);
  writer.join();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 5000u);

  // An endless stream stops at the limit instead of growing. The writer sees
  // the reader go away: keep that from ending the test program.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  std::thread endless([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string block(4096, 'y');
    for (int i = 0; i < 64 && out; ++i) out << block << std::flush;
  });
  auto capped = read_file_bytes(fifo, 10000);
  endless.join();
  std::signal(SIGPIPE, old_handler);
  ASSERT_FALSE(capped.has_value());
  EXPECT_NE(capped.error().to_string().find("limit for a document read whole"), std::string::npos);
}

TEST_F(FilesTest, ReplacedFileKeepsItsMode) {
  const fs::path target = dir_ / "secret.json";
  put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new")).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file_text(target).value(), "new");
}

TEST_F(FilesTest, SymlinkIsFollowedAndKept) {
  fs::create_directory(dir_ / "real");
  put(dir_ / "real" / "target.json", "old");
  fs::create_symlink("real/target.json", dir_ / "link.json");
  fs::create_symlink("link.json", dir_ / "link2.json");
  ASSERT_TRUE(write_file_atomic(dir_ / "link2.json", std::string_view("new")).has_value());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2.json"));
  EXPECT_EQ(read_file_text(dir_ / "real" / "target.json").value(), "new");

  // A dangling link: its target is created.
  fs::create_symlink("real/fresh.json", dir_ / "dangling.json");
  ASSERT_TRUE(write_file_atomic(dir_ / "dangling.json", std::string_view("x")).has_value());
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_EQ(read_file_text(dir_ / "real" / "fresh.json").value(), "x");

  // A loop fails instead of spinning.
  fs::create_symlink("loop_b", dir_ / "loop_a");
  fs::create_symlink("loop_a", dir_ / "loop_b");
  auto loop = write_file_atomic(dir_ / "loop_a", std::string_view("x"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().as_io()->code, ELOOP);
}

TEST_F(FilesTest, FifoIsStreamedIntoNotReplaced) {
  const fs::path fifo = dir_ / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  auto r = write_file_atomic(fifo, std::string_view("{\"a\": 1}"));
  reader.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(received, "{\"a\": 1}");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.fifo"}));
}

// A file that cannot be replaced whole is never truncated in place: a full
// disk or a crash halfway would lose it.
TEST_F(FilesTest, FileInReadOnlyDirectoryIsRefusedAndKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind the superuser";
  fs::create_directory(dir_ / "ro");
  put(dir_ / "ro" / "result.json", "old");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = write_file_atomic(dir_ / "ro" / "result.json", std::string_view("new"));
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().as_io()->code, EACCES);
  EXPECT_EQ(read_file_text(dir_ / "ro" / "result.json").value(), "old");
}

bool never_writable(const char*) { return false; }

// A file its user may not write is left alone, as a shell redirect leaves it.
TEST_F(FilesTest, FileTheProcessMayNotWriteIsRefused) {
  put(dir_ / "result.json", "old");
  files_testing::set_writable_for_testing(&never_writable);
  auto r = write_file_atomic(dir_ / "result.json", std::string_view("new"));
  files_testing::set_writable_for_testing(nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().as_io()->message,
            "cannot write " + (dir_ / "result.json").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read_file_text(dir_ / "result.json").value(), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"result.json"});
  // A new file needs no such right.
  files_testing::set_writable_for_testing(&never_writable);
  EXPECT_TRUE(write_file_atomic(dir_ / "fresh.json", std::string_view("x")).has_value());
  files_testing::set_writable_for_testing(nullptr);
}

}  // namespace
}  // namespace qx::core
