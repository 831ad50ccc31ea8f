// SHA-256 digests as 64 lower-case hexadecimal characters (bundle manifests,
// provenance records). Backed by OpenSSL's SHA-256 functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qx::core {

std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Digest of a file's contents, read in chunks (the file is never held whole).
// Fails with CoreError::io carrying the system's message.
CoreResult<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace qx::core
