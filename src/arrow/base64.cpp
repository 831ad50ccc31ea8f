// Base64 through EVP_EncodeBlock / EVP_DecodeBlock; see base64.hpp.
#include "arrow/base64.hpp"

#include <openssl/evp.h>

#include <limits>

namespace qx::arrow {

namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // EVP_EncodeBlock takes an int length; code in slices of a multiple of 3.
  constexpr std::size_t kSlice = 3u << 20;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kSlice) {
    const std::size_t n = std::min(kSlice, bytes.size() - pos);
    const std::size_t at = out.size();
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which the second resize
    // cuts off. Five bytes need 4 * 2 + 1 = 9, of which 8 are kept.
    out.resize(at + 4 * ((n + 2) / 3) + 1);
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), bytes.data() + pos, static_cast<int>(n));
    out.resize(at + static_cast<std::size_t>(written));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::size_t body = text.size();
  std::size_t padding = 0;
  // At most two '=' are taken off; a third stays in the body and fails the alphabet test.
  while (body > 0 && text[body - 1] == '=' && padding < 2) {
    --body;
    ++padding;
  }
  for (std::size_t i = 0; i < body; ++i) {
    if (!in_alphabet(text[i])) return std::nullopt;
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (body % 4 == 1) return std::nullopt;
  // Padding, if given, must complete the group: "QQ" and "QQ==" pass, "QQ=" does not.
  if (padding > 0 && (body + padding) % 4 != 0) return std::nullopt;
  if (body > static_cast<std::size_t>(std::numeric_limits<int>::max() - 4)) return std::nullopt;
  std::string padded(text.substr(0, body));
  padded.append((4 - body % 4) % 4, '=');
  const std::size_t trailing = padded.size() - body;  // '=' count, 0 to 2
  std::vector<std::uint8_t> out(padded.size() / 4 * 3);
  if (padded.empty()) return out;
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" returns 3, and taking off the 2
  // '=' leaves the one real byte.
  out.resize(static_cast<std::size_t>(n) - trailing);
  return out;
}

}  // namespace qx::arrow
