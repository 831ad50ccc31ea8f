// Keys and directories of a ROOT file: the key header (TKey), key lists, the
// top directory record and subdirectory records, and the selection of a key
// by name and cycle.
//
// A key record is its header (key_len bytes) followed by the object data
// (n_bytes - key_len bytes), compressed exactly when its stored length
// differs from obj_len. Seeks are 8 bytes wide in large files and in keys
// whose version exceeds 1000, otherwise 4 bytes. A key list is one key
// header (the list's own), a 32-bit count and that many key headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "root/rbuffer.hpp"

namespace qx::root {

struct RootKey {
  std::uint32_t n_bytes = 0;  // length of the whole record as stored
  std::uint16_t version = 0;
  std::uint32_t obj_len = 0;  // object length once uncompressed
  std::uint32_t datime = 0;
  std::uint16_t key_len = 0;  // length of the key header
  std::uint16_t cycle = 0;
  std::uint64_t seek_key = 0;  // file offset of this record
  std::uint64_t seek_pdir = 0;
  std::string class_name;
  std::string name;
  std::string title;
};

// Reads one key header; the buffer then stands after the title.
RootResult<RootKey> read_key_header(RBuffer& buf, bool is_large);
// As read_key_header, with the same checks and errors, but the class name,
// name and title are stepped over and left empty: for basket keys, whose
// strings nothing reads.
RootResult<RootKey> read_key_numbers(RBuffer& buf, bool is_large);

// The keys of the list at `seek` (a seek past the end fails with
// BufferUnderflow at the end of the file).
RootResult<std::vector<RootKey>> read_key_list(std::span<const std::uint8_t> file, std::uint64_t seek, bool is_large);

// The top directory record at begin + n_bytes_name: (fSeekKeys, fNbytesKeys).
RootResult<std::pair<std::uint64_t, std::uint32_t>> read_top_directory(std::span<const std::uint8_t> file,
                                                                       std::uint32_t begin, std::uint32_t n_bytes_name);

// The keys of a subdirectory, given its key's object data; a fSeekKeys of 0
// is an empty directory.
RootResult<std::vector<RootKey>> read_subdirectory(std::span<const std::uint8_t> object_data, bool is_large,
                                                   std::span<const std::uint8_t> file);

// The key of that exact name with the highest cycle; among equal cycles the
// later one in the list. nullptr when none has the name.
const RootKey* select_key(const std::vector<RootKey>& keys, std::string_view name);

}  // namespace qx::root
