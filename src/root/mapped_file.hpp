// MappedFile: the read-only bytes of a whole file, either memory-mapped
// (released with munmap) or held in memory (for callers that already have
// the bytes). Move-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "root/root_error.hpp"

namespace qx::root {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole file read-only; the descriptor is closed once mapped.
  static RootResult<MappedFile> map(const std::string& path);
  // Holds `bytes` in memory.
  static MappedFile from_bytes(std::vector<std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void release();

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::vector<std::uint8_t> owned_;
};

}  // namespace qx::root
