// Digests chosen by the name a document gives them ("sha256", "md5", ...),
// as lower-case hexadecimal text. The names are those of Python's hashlib,
// which is how patch sets written by other tools name their digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::core {

// The digest of `bytes` by the algorithm named `algorithm` (md5, sha1,
// sha224, sha256, sha384, sha512), or none for a name outside that list.
std::optional<std::string> named_digest_hex(std::string_view algorithm, std::string_view bytes);

}  // namespace qx::core
