// Base64 (standard alphabet, RFC 4648) of the embedded Arrow schema, through
// OpenSSL's EVP block coder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::arrow {

// Padded text of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of padded or unpadded base64 text; none when the text holds a
// character outside the alphabet, padding anywhere but at the end, or a
// length no encoding gives.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qx::arrow
