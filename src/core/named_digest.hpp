// Digests chosen by the name a document gives them ("sha256", "md5", ...),
// as lower-case hexadecimal text. The names are those of Python's hashlib,
// which is how patch sets written by other tools name their digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::core {

// The names named_digest_hex computes, for messages.
inline constexpr std::string_view kNamedDigestAlgorithms =
    "md5, sha1, sha224, sha256, sha384, sha512, sha3_224, sha3_256, sha3_384, sha3_512, blake2b, blake2s";

// The digest of `bytes` by the algorithm named `algorithm` (one of
// kNamedDigestAlgorithms; blake2b and blake2s with hashlib's default sizes,
// 64 and 32 bytes, and no key), or none for another name.
std::optional<std::string> named_digest_hex(std::string_view algorithm, std::string_view bytes);

}  // namespace qx::core
