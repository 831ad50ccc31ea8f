// The bounds of the HEPData import: what one download and one dataset's
// extraction may take, and the HTTP client's waiting rules. A published
// likelihood bundle is a few hundred megabytes at most; the bounds leave room
// for that many times over while stopping a runaway server or an archive
// bomb with a clear error.
#pragma once

#include <cstdint>

namespace qx::hepdata {

// Largest response body accepted as an archive.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{4} << 30;  // 4 GiB

// Extraction of one dataset, nested archives included.
inline constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{4} << 30;      // one member
inline constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{16} << 30;  // all members
inline constexpr std::uint64_t kMaxArchiveMembers = 100'000;                  // entries of every kind

// HTTP client.
inline constexpr int kMaxRedirects = 5;
inline constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than kStallBytesPerSecond for kStallSeconds fails.
inline constexpr long kStallSeconds = 60;
inline constexpr long kStallBytesPerSecond = 1;
// Once kAverageAfterSeconds have passed since the request, a transfer whose
// body has come in slower than kMinAverageBytesPerSecond on average fails:
// a server that trickles a few bytes a second never ends otherwise.
inline constexpr long kAverageAfterSeconds = 120;
inline constexpr long kMinAverageBytesPerSecond = 8 * 1024;

}  // namespace qx::hepdata
