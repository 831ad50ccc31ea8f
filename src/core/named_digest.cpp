// Named digests over OpenSSL; see named_digest.hpp. MD5 and the SHA-1/SHA-2
// family use the block functions for the reason given in sha256.cpp; SHA-3
// and BLAKE2, which have none, go through EVP.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "core/named_digest.hpp"

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "core/sha256.hpp"

namespace qx::core {

namespace {

// Each byte gives two characters, high half first, so 0xAF becomes "af". The length is passed in
// because a digest may contain zero bytes.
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

// EVP_Digest sets n to the number of bytes it wrote, so only that part of the buffer is turned
// into text. A null method or a failed call gives none, which callers of named_digest_hex cannot
// tell from an unknown name.
std::optional<std::string> evp_hex(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr) != 1) return std::nullopt;
  return hex(out, n);
}

}  // namespace

// Names are compared exactly, so "SHA256" or "sha-256" falls through every test and gives none.
std::optional<std::string> named_digest_hex(std::string_view algorithm, std::string_view bytes) {
  // Sized for the longest digest written into it, 64 bytes. Shorter ones fill only the front, so
  // each branch must pass its own length to hex: with SHA512_DIGEST_LENGTH after MD5, 48
  // uninitialised bytes would reach the text.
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
  if (algorithm == "sha3_224") return evp_hex(EVP_sha3_224(), bytes);
  if (algorithm == "sha3_256") return evp_hex(EVP_sha3_256(), bytes);
  if (algorithm == "sha3_384") return evp_hex(EVP_sha3_384(), bytes);
  if (algorithm == "sha3_512") return evp_hex(EVP_sha3_512(), bytes);
  if (algorithm == "blake2b") return evp_hex(EVP_blake2b512(), bytes);
  if (algorithm == "blake2s") return evp_hex(EVP_blake2s256(), bytes);
  return std::nullopt;
}

}  // namespace qx::core
