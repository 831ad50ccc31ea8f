// Named digests over OpenSSL's block functions; see named_digest.hpp. The
// block functions rather than EVP for the reason given in sha256.cpp.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "core/named_digest.hpp"

#include <openssl/md5.h>
#include <openssl/sha.h>

#include "core/sha256.hpp"

namespace qx::core {

namespace {

std::string hex(const unsigned char* md, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

const unsigned char* data_of(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

}  // namespace

std::optional<std::string> named_digest_hex(std::string_view algorithm, std::string_view bytes) {
  unsigned char md[SHA512_DIGEST_LENGTH];
  if (algorithm == "sha256") return sha256_hex(bytes);
  if (algorithm == "md5") {
    MD5(data_of(bytes), bytes.size(), md);
    return hex(md, MD5_DIGEST_LENGTH);
  }
  if (algorithm == "sha1") {
    SHA1(data_of(bytes), bytes.size(), md);
    return hex(md, SHA_DIGEST_LENGTH);
  }
  if (algorithm == "sha224") {
    SHA224(data_of(bytes), bytes.size(), md);
    return hex(md, SHA224_DIGEST_LENGTH);
  }
  if (algorithm == "sha384") {
    SHA384(data_of(bytes), bytes.size(), md);
    return hex(md, SHA384_DIGEST_LENGTH);
  }
  if (algorithm == "sha512") {
    SHA512(data_of(bytes), bytes.size(), md);
    return hex(md, SHA512_DIGEST_LENGTH);
  }
  return std::nullopt;
}

}  // namespace qx::core
