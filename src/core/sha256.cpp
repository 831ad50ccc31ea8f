// SHA-256 with OpenSSL's SHA-256 block functions; see sha256.hpp.
//
// The block functions (SHA256_Init/Update/Final) are used rather than the EVP
// interface: linked from libcrypto's static archive they bring the SHA-256
// code alone, while EVP brings OpenSSL's whole provider machinery, whose
// tables cost some eighteen thousand relocations at every start of the
// program. OpenSSL 3 marks them deprecated in favour of EVP; the digest is
// the same.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "core/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <openssl/sha.h>

namespace qx::core {

namespace {

// A fresh SHA-256 state; the block functions fail only on a null argument.
class Digest {
 public:
  Digest() {
    if (SHA256_Init(&ctx_) != 1) std::abort();
  }
  void update(const void* data, std::size_t n) {
    if (n > 0 && SHA256_Update(&ctx_, data, n) != 1) std::abort();
  }
  std::string finish_hex() {
    unsigned char md[SHA256_DIGEST_LENGTH];
    if (SHA256_Final(md, &ctx_) != 1) std::abort();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char b : md) {
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
    return out;
  }

 private:
  SHA256_CTX ctx_;
};

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Digest d;
  d.update(bytes.data(), bytes.size());
  return d.finish_hex();
}

std::string sha256_hex(std::string_view bytes) {
  Digest d;
  d.update(bytes.data(), bytes.size());
  return d.finish_hex();
}

CoreResult<std::string> sha256_file_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io(IoError::from_errno(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(CoreError::io(IoError::from_errno(errno)));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io(IoError::from_errno(EISDIR)));

  Digest d;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[1 << 16]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), 1 << 16);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(IoError::from_errno(errno)));
    }
    if (n == 0) break;
    d.update(buf.get(), static_cast<std::size_t>(n));
  }
  return d.finish_hex();
}

}  // namespace qx::core
