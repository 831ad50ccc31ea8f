// DecodeBudget: how many bytes the decoded columns of one Parquet file may
// take, so that a small file cannot claim memory far beyond what its bytes
// can honestly hold (a run-length page of 2^31 - 1 values is 3 bytes long).
//
// The limit is 64 times the file's size, and never less than 256 MiB: real
// columns compress a few times at most, and the floor leaves room for small
// files of constant or repeated columns. What counts: every decoded row of
// every column at its width in memory (a text row as its 4-byte index into
// the column's shared texts), each distinct text stored once with its 8-byte
// offset, and, for as long as a page is decoded, the page's stated
// uncompressed size. Sizes are checked against the budget before anything is
// allocated from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qx::arrow::parquet {

inline constexpr std::uint64_t kDecodeExpansionLimit = 64;
inline constexpr std::uint64_t kDecodeFloorBytes = std::uint64_t{256} << 20;

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t file_size);

  std::uint64_t limit() const { return limit_; }
  std::uint64_t used() const { return used_; }
  std::uint64_t left() const { return limit_ - used_; }

  // Takes `bytes` for good; false (and nothing taken) when they do not fit.
  bool take(std::uint64_t bytes);
  // Whether `bytes` fit beside what is taken, without taking them.
  bool fits(std::uint64_t bytes) const { return bytes <= left(); }

  // "the {limit} bytes a file of {size} bytes may decode to (64 times its
  // size, at least 256 MiB)"
  std::string limit_text() const;
  // "more than the {left} bytes left of " and limit_text()
  std::string refusal() const;

 private:
  std::uint64_t file_size_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

}  // namespace qx::arrow::parquet
