// POSIX memory mapping of a whole file.
#include "root/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/input_open.hpp"

namespace qx::root {

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(o.data_), size_(o.size_), mapped_(o.mapped_), owned_(std::move(o.owned_)) {
  if (!mapped_) data_ = owned_.data();
  o.data_ = nullptr;
  o.size_ = 0;
  o.mapped_ = false;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    release();
    data_ = o.data_;
    size_ = o.size_;
    mapped_ = o.mapped_;
    owned_ = std::move(o.owned_);
    if (!mapped_) data_ = owned_.data();
    o.data_ = nullptr;
    o.size_ = 0;
    o.mapped_ = false;
  }
  return *this;
}

void MappedFile::release() {
  if (mapped_ && data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  owned_.clear();
}

RootResult<MappedFile> MappedFile::map(const std::string& path) {
  // A ROOT file is a regular file: a FIFO or device is refused before it is
  // opened (a FIFO nobody writes to would block the open).
  auto opened = core::open_for_reading(path, core::ReadSource::RegularFileOnly);
  if (!opened) {
    const core::IoError* io = opened.error().as_io();
    return fail(RootError::io(io != nullptr ? *io : core::IoError{opened.error().payload_text(), 0}));
  }
  const int fd = opened->get();
  const struct stat& st = opened->status();
  if (static_cast<std::uint64_t>(st.st_size) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(RootError::io(core::IoError{"memory map length overflows the signed size type", 0}));
  }
  MappedFile m;
  if (st.st_size == 0) {
    // Nothing to map; the empty file is refused by the header check.
    return m;
  }
  void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  const int err = errno;
  if (p == MAP_FAILED) return fail(RootError::io(core::IoError::from_errno(err)));
  m.data_ = static_cast<const std::uint8_t*>(p);
  m.size_ = static_cast<std::size_t>(st.st_size);
  m.mapped_ = true;
  return m;
}

MappedFile MappedFile::from_bytes(std::vector<std::uint8_t> bytes) {
  MappedFile m;
  m.owned_ = std::move(bytes);
  m.data_ = m.owned_.data();
  m.size_ = m.owned_.size();
  return m;
}

}  // namespace qx::root
