// The decode budget of a Parquet file; see decode_budget.hpp.
#include "arrow/decode_budget.hpp"

#include <algorithm>
#include <limits>

namespace qx::arrow::parquet {

// Turns a file size into a byte limit, then charges decoded bytes against it through take();
// nothing hands bytes back.
DecodeBudget::DecodeBudget(std::uint64_t file_size) : file_size_(file_size) {
  // Capping the size before multiplying keeps the product from wrapping to a small limit. A 1 MiB
  // file gets the 256 MiB floor, a 10 MiB file 640 MiB.
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / kDecodeExpansionLimit;
  limit_ = std::max(kDecodeFloorBytes, std::min(file_size, most) * kDecodeExpansionLimit);
}

bool DecodeBudget::take(std::uint64_t bytes) {
  if (!fits(bytes)) return false;
  used_ += bytes;
  return true;
}

std::string DecodeBudget::refusal() const {
  return "more than the " + std::to_string(left()) + " bytes left of " + limit_text();
}

std::string DecodeBudget::limit_text() const {
  return "the " + std::to_string(limit_) + " bytes a file of " + std::to_string(file_size_) + " bytes may decode to (" +
         std::to_string(kDecodeExpansionLimit) + " times its size, at least " +
         std::to_string(kDecodeFloorBytes >> 20) + " MiB)";
}

}  // namespace qx::arrow::parquet
