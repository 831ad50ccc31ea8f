// SHA-256 over OpenSSL EVP; see sha256.hpp.
#include "core/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace qx::core {

namespace {

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// A fresh SHA-256 context. Allocation failure inside OpenSSL is treated like
// any other allocation failure: it ends the process.
Ctx new_ctx() {
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  return ctx;
}

void update(EVP_MD_CTX* ctx, const void* data, std::size_t n) {
  if (n > 0 && EVP_DigestUpdate(ctx, data, n) != 1) std::abort();
}

std::string finish_hex(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Ctx ctx = new_ctx();
  update(ctx.get(), bytes.data(), bytes.size());
  return finish_hex(ctx.get());
}

std::string sha256_hex(std::string_view bytes) {
  Ctx ctx = new_ctx();
  update(ctx.get(), bytes.data(), bytes.size());
  return finish_hex(ctx.get());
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

  Ctx ctx = new_ctx();
  std::unique_ptr<unsigned char[]> buf(new unsigned char[1 << 16]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), 1 << 16);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(IoError::from_errno(errno)));
    }
    if (n == 0) break;
    update(ctx.get(), buf.get(), static_cast<std::size_t>(n));
  }
  return finish_hex(ctx.get());
}

}  // namespace qx::core
