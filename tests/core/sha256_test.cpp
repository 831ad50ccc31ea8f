/*
 * Checks the SHA-256 hex digests of one table of messages through three entries: a string, a byte
 * span and a file on disk, and then the failures of the file form.
 */
#include "core/sha256.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qx::core {
namespace {

// FIPS 180-2 example messages and the million-'a' vector.
struct Vector {
  // A std::string keeps the length, so the empty and the million-byte message need no special
  // handling.
  std::string message;
  const char* digest;
};
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, FipsVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(sha256_hex(v.message), v.digest) << v.message.size();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(v.message.data()),
                                              v.message.size());
    EXPECT_EQ(sha256_hex(bytes), v.digest);
  }
}

TEST(Sha256, FileDigestStreamsWholeFile) {
  // The process id keeps test processes running at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("qx_sha256_" + std::to_string(::getpid()));
  for (const auto& v : kVectors) {
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the digest reads it. Opening truncates, which removes the previous message.
    std::ofstream(path, std::ios::binary) << v.message;
    auto r = sha256_file_hex(path);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, v.digest) << v.message.size();
  }
  std::filesystem::remove(path);
  // The path was just removed, so opening it must fail.
  auto missing = sha256_file_hex(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");
  EXPECT_FALSE(sha256_file_hex(std::filesystem::temp_directory_path()).has_value());
}

}  // namespace
}  // namespace qx::core
