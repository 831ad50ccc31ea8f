// Byte buffers of the ROOT reader: `Bytes`, a vector of bytes whose resize
// leaves new bytes uninitialised (decoders overwrite them at once), and
// `Payload`, an immutable reference-counted buffer shared between the basket
// cache and the readers that fetched it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::root {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
using Payload = std::shared_ptr<const Bytes>;

}  // namespace qx::root
